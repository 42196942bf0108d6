// Helpers for the stand-in's own tests: start the service on free ports, make HTTPS requests
// against its test CA, run programs.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const SERVER = path.join(HERE, 'server.mjs');
export const ENGINE_DIR = path.resolve(HERE, '../engine');

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/** Starts server.mjs on free ports in its own folder; resolves once it printed "ready". */
export function startService() {
  const dir = tempDir('tilvex-standin-test-');
  const child = spawn(process.execPath, [SERVER], {
    env: { ...process.env, TILVEX_STANDIN_DIR: dir, TILVEX_SERVICE_PORT: '0', TILVEX_UPDATE_PORT: '0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdout.on('data', (d) => {
      stdout += d;
      if (/^ready/m.test(stdout)) {
        const info = JSON.parse(fs.readFileSync(path.join(dir, 'ready.json'), 'utf8'));
        resolve({
          info,
          dir,
          stdout,
          async stop() {
            child.kill('SIGTERM');
            await exited;
            fs.rmSync(dir, { recursive: true, force: true });
          },
        });
      }
    });
    exited.then((code) => reject(new Error(`stand-in exited with ${code}: ${stderr}`)));
  });
}

export function httpsRequest(url, ca, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, ca }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

/** Runs a program; throws with its output when it fails unless `allowFail`. */
export function run(cmd, args, { allowFail = false, ...options } = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...options });
  if (r.error) throw r.error;
  if (!allowFail && r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.status}\n${r.stdout}\n${r.stderr}`);
  return r;
}

export function readJsonLines(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}
