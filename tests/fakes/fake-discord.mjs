#!/usr/bin/env node
// A stand-in for the Discord desktop client's local IPC socket, for end-to-end tests and the demo.
//
//   node fake-discord.mjs RECORD_FILE [SOCKET_PATH]
//
// Listens on SOCKET_PATH, by default discord-ipc-0 in the first set of $XDG_RUNTIME_DIR, $TMPDIR,
// $TMP, $TEMP (else /tmp), the folder the launcher searches first. Every frame received is appended
// to RECORD_FILE as one JSON line {"opcode": n, "payload": parsed JSON} (a payload that is not JSON
// is recorded as null, with its text under "raw"). The handshake is answered with a READY frame,
// commands with a response carrying their nonce. Prints "ready" once listening; SIGTERM or SIGINT
// removes the socket and ends with code 0.
import { appendFileSync, lstatSync, unlinkSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

const OP_HANDSHAKE = 0;
const OP_FRAME = 1;
const OP_CLOSE = 2;
const OP_PING = 3;
const OP_PONG = 4;

const [recordFile, socketArg] = process.argv.slice(2);
if (!recordFile) {
  process.stderr.write('usage: fake-discord.mjs RECORD_FILE [SOCKET_PATH]\n');
  process.exit(2);
}

function defaultSocketPath() {
  for (const name of ['XDG_RUNTIME_DIR', 'TMPDIR', 'TMP', 'TEMP']) {
    const value = process.env[name];
    if (value) return join(value, 'discord-ipc-0');
  }
  return '/tmp/discord-ipc-0';
}

const socketPath = socketArg || defaultSocketPath();

function encode(opcode, value) {
  const payload = Buffer.from(JSON.stringify(value), 'utf8');
  const header = Buffer.alloc(8);
  header.writeUInt32LE(opcode, 0);
  header.writeUInt32LE(payload.length, 4);
  return Buffer.concat([header, payload]);
}

function record(opcode, payloadBytes) {
  const text = payloadBytes.toString('utf8');
  let entry;
  try {
    entry = { opcode, payload: JSON.parse(text) };
  } catch {
    entry = { opcode, payload: null, raw: text };
  }
  // Written before any answer goes out, so a peer that has its answer knows the line is there.
  appendFileSync(recordFile, JSON.stringify(entry) + '\n');
  return entry.payload;
}

function answer(connection, opcode, payload) {
  if (opcode === OP_HANDSHAKE) {
    connection.write(encode(OP_FRAME, {
      cmd: 'DISPATCH',
      data: {
        v: 1,
        config: { cdn_host: 'cdn.discordapp.com', api_endpoint: '//discord.com/api', environment: 'production' },
        user: { id: '100000000000000001', username: 'fake-discord', discriminator: '0', avatar: null },
      },
      evt: 'READY',
      nonce: null,
    }));
  } else if (opcode === OP_FRAME) {
    const cmd = payload && typeof payload.cmd === 'string' ? payload.cmd : null;
    const activity = payload && payload.args ? payload.args.activity ?? null : null;
    connection.write(encode(OP_FRAME, { cmd, data: activity, evt: null, nonce: payload ? payload.nonce ?? null : null }));
  } else if (opcode === OP_PING) {
    connection.write(encode(OP_PONG, payload));
  } else if (opcode === OP_CLOSE) {
    connection.end();
  }
}

const server = createServer((connection) => {
  let pending = Buffer.alloc(0);
  connection.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 8) {
      const opcode = pending.readUInt32LE(0);
      const length = pending.readUInt32LE(4);
      if (pending.length < 8 + length) break;
      const payloadBytes = pending.subarray(8, 8 + length);
      pending = pending.subarray(8 + length);
      answer(connection, opcode, record(opcode, payloadBytes));
    }
  });
  // The launcher never closes its end on purpose; a reset or a broken pipe just ends this peer.
  connection.on('error', () => {});
});

function removeStaleSocket() {
  try {
    if (!lstatSync(socketPath).isSocket()) {
      process.stderr.write(`fake-discord: ${socketPath} exists and is not a socket\n`);
      process.exit(1);
    }
    unlinkSync(socketPath);
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
}

function shutdown() {
  server.close();
  try {
    unlinkSync(socketPath);
  } catch {
    // already gone
  }
  process.exit(0);
}

removeStaleSocket();
server.on('error', (error) => {
  process.stderr.write(`fake-discord: ${error.message}\n`);
  process.exit(1);
});
server.listen(socketPath, () => {
  process.stdout.write('ready\n');
});
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
