#!/usr/bin/env node
// Starts the stand-in of Tilvex's online service on loopback (tests/service/README.md).
//   node tests/service/server.mjs            start and serve until SIGINT/SIGTERM
//   node tests/service/server.mjs --prepare  only make the CA and the update keys, print the public key
import fs from 'node:fs';
import path from 'node:path';
import { prepareStandinDir, startStandin } from './lib/app.mjs';
import { writeAtomic } from './lib/artifacts.mjs';

const dir = path.resolve(process.env.TILVEX_STANDIN_DIR || '/tmp/tilvex-standin');

function port(name, fallback) {
  const raw = process.env[name];
  if (raw === undefined || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 0 || n > 65535) {
    console.error(`${name} must be a port number, not "${raw}"`);
    process.exit(2);
  }
  return n;
}

if (process.argv.includes('--prepare')) {
  const { key, ca } = prepareStandinDir(dir);
  console.log(`CA certificate: ${ca.caPem}`);
  console.log(`Update public key (${path.join(dir, 'pubkey.b64')}):`);
  console.log(key.pubB64);
  process.exit(0);
}

const readyFile = path.join(dir, 'ready.json');
fs.mkdirSync(dir, { recursive: true });
fs.rmSync(readyFile, { force: true });

let standin;
try {
  standin = await startStandin({
    dir,
    apiPort: port('TILVEX_SERVICE_PORT', 8787),
    updatePort: port('TILVEX_UPDATE_PORT', 8788),
  });
} catch (e) {
  console.error(`Tilvex stand-in service could not start: ${e.message}`);
  process.exit(1);
}

const { info } = standin;
writeAtomic(readyFile, JSON.stringify(info, null, 2) + '\n');
console.log(
  [
    'Tilvex stand-in service',
    `  API:               ${info.api}`,
    `  Launcher updates:  ${info.updateEndpoint}`,
    `  Control API:       ${info.api}/__control/`,
    `  Test CA:           ${info.ca}`,
    `  Update public key: ${info.pubkeyFile}`,
    '  Demo users (e-mail / password):',
    ...info.users.map((u) => `    ${u.email} / ${u.password}   (${u.username})`),
    `ready (pid ${process.pid})`,
  ].join('\n'),
);

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  fs.rmSync(readyFile, { force: true });
  await standin.stop();
  process.exit(0);
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
