// Files the stand-in makes at start: TLS certificates, minisign keys, flyer images, table and
// ROM files, NVRAM images, engine update archives and launcher update bundles.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildZip } from './zip.mjs';
import { formatNvram } from './nvram.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const ENGINE_DIR = path.resolve(HERE, '../../engine');
const INSTALLER_TEMPLATE = path.resolve(HERE, '../fixtures/installer.sh');

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  if (r.error) {
    const hint = r.error.code === 'ENOENT' ? ` (is "${cmd}" installed? scripts/setup installs it)` : '';
    throw new Error(`${cmd}: ${r.error.message}${hint}`);
  }
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr.toString().trim()}`);
  return r.stdout;
}

export function writeAtomic(file, data) {
  const tmp = `${file}.tmp-${process.pid}`;
  fs.writeFileSync(tmp, data);
  fs.renameSync(tmp, file);
}

/** The test CA is kept in the folder, so a launcher built against it keeps working after a restart. */
export function ensureCa(dir) {
  const caPem = path.join(dir, 'ca.pem');
  const caKey = path.join(dir, 'ca.key');
  const valid =
    fs.existsSync(caPem) &&
    fs.existsSync(caKey) &&
    spawnSync('openssl', ['x509', '-in', caPem, '-noout', '-checkend', '86400'], { stdio: 'ignore' }).status === 0;
  if (!valid) {
    const tmpKey = `${caKey}.tmp-${process.pid}`;
    const tmpPem = `${caPem}.tmp-${process.pid}`;
    run('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', tmpKey, '-out', tmpPem, '-days', '3650', '-subj', '/CN=Tilvex stand-in test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    ]);
    fs.chmodSync(tmpKey, 0o600);
    fs.renameSync(tmpKey, caKey);
    fs.renameSync(tmpPem, caPem);
  }
  return { caPem, caKey };
}

/** A fresh server certificate for 127.0.0.1 and localhost, signed by the test CA. */
export function makeServerCert(dir, { caPem, caKey }) {
  const key = path.join(dir, 'server.key');
  const csr = path.join(dir, 'server.csr');
  const cert = path.join(dir, 'server.pem');
  const ext = path.join(dir, 'server.ext');
  fs.writeFileSync(
    ext,
    'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n' +
      'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n',
  );
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', csr, '-subj', '/CN=127.0.0.1']);
  fs.chmodSync(key, 0o600);
  run('openssl', ['x509', '-req', '-in', csr, '-CA', caPem, '-CAkey', caKey, '-set_serial',
    String(Date.now()), '-out', cert, '-days', '30', '-extfile', ext]);
  fs.rmSync(csr, { force: true });
  fs.rmSync(ext, { force: true });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

/**
 * A minisign key pair without a password, kept in the folder like the CA. Returns the paths and
 * the public key in the launcher configuration's form: base64 of the two-line public key file.
 */
export function ensureMinisignKey(dir, name) {
  const pub = path.join(dir, `${name}.pub`);
  const sec = path.join(dir, `${name}.key`);
  if (!fs.existsSync(pub) || !fs.existsSync(sec)) {
    fs.rmSync(pub, { force: true });
    fs.rmSync(sec, { force: true });
    run('minisign', ['-G', '-W', '-p', pub, '-s', sec]);
    fs.chmodSync(sec, 0o600);
  }
  return { pub, sec, pubB64: fs.readFileSync(pub).toString('base64') };
}

/** minisign signature of a file (prehashed, default trusted comment), as base64 of the .minisig text. */
export function signFile(secKey, file) {
  const sig = `${file}.minisig`;
  fs.rmSync(sig, { force: true });
  run('minisign', ['-S', '-s', secKey, '-m', file, '-x', sig]);
  return fs.readFileSync(sig).toString('base64');
}

/** A portrait flyer: a gradient between the table's colours with a ball, encoded by cwebp. */
export function makeFlyer(dir, id, [top, bottom]) {
  const w = 300;
  const h = 450;
  const header = Buffer.from(`P6\n${w} ${h}\n255\n`, 'ascii');
  const px = Buffer.alloc(w * h * 3);
  const cx = w * 0.62;
  const cy = h * 0.68;
  const r = w * 0.16;
  for (let y = 0; y < h; y++) {
    const t = y / (h - 1);
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 3;
      const d = Math.hypot(x - cx, y - cy);
      const stripe = Math.floor((x + y) / 24) % 2 === 0 ? 1 : 0.85;
      for (let c = 0; c < 3; c++) {
        let v = (top[c] * (1 - t) + bottom[c] * t) * stripe;
        if (d < r) v = 235 - (d / r) * 90; // a silver ball
        px[i + c] = Math.max(0, Math.min(255, Math.round(v)));
      }
    }
  }
  const ppm = path.join(dir, `flyer-${id}.ppm`);
  const webp = path.join(dir, `flyer-${id}.webp`);
  fs.writeFileSync(ppm, Buffer.concat([header, px]));
  run('cwebp', ['-quiet', '-q', '80', ppm, '-o', webp]);
  fs.rmSync(ppm, { force: true });
  return fs.readFileSync(webp);
}

/** Deterministic filler, so downloads are large enough to report progress in several chunks. */
export function filler(size, seed) {
  const out = Buffer.alloc(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    out[i] = x & 0xff;
  }
  return out;
}

/**
 * The stand-in's table file: a text header that the fake engine reads ("rom=" names the ROM),
 * followed by padding comment lines.
 */
export function buildTableFile(table) {
  const head =
    'TILVEX-FAKE-VPX 1\n' +
    `name=${table.name}\n` +
    `rom=${table.release.romName}\n` +
    `release=${table.release.version}\n`;
  const pad = filler(192 * 1024, table.id * 7919).toString('base64').replace(/(.{76})/g, '# $1\n');
  return Buffer.from(head + pad + '\n', 'utf8');
}

export function buildRomZip(table) {
  return buildZip([
    { name: `${table.release.romName}.bin`, data: filler(64 * 1024, table.id * 104729), method: 'store' },
    { name: 'readme.txt', data: `Stand-in ROM image for ${table.name}\n` },
  ]);
}

export function buildDefaultNvram(table) {
  return formatNvram(table.release.romName, table.scores.map(([initials, score]) => ({ initials, score })));
}

function withVersionLine(script, variable, value) {
  return script.replace(new RegExp(`^${variable}=.*$`, 'm'), `${variable}=${value}`);
}

/** The file that a "cp437" engine archive adds, under its decoded name. */
export const CP437_ENTRY_NAME = 'framework/Café Flipper Ä½.txt';

/**
 * An engine update archive: the framework tree with the fake engine, a patch script (shell here,
 * named patch.bat as on Windows) and a patch folder. With `wrap`, everything lies in one top folder.
 * `archive` "cp437" stores every name in code page 437 without the UTF-8 flag and adds
 * CP437_ENTRY_NAME; "bad-entry" ends the archive with an entry whose checksum does not match.
 */
export function buildFrameworkArchive(update) {
  const engine = withVersionLine(fs.readFileSync(path.join(ENGINE_DIR, 'vpinballx.sh'), 'utf8'), 'engine_version', update.version);
  const setup = fs.readFileSync(path.join(ENGINE_DIR, 'setup64.sh'), 'utf8');
  const patch = withVersionLine(fs.readFileSync(path.join(ENGINE_DIR, 'patch.sh'), 'utf8'), 'update_version', update.version);
  const entries = [
    { name: 'framework/', dir: true },
    { name: 'framework/VPinballX64.exe', data: engine, mode: 0o755 },
    { name: 'framework/VPinballX.exe', data: engine, mode: 0o755 },
    { name: 'framework/version.txt', data: `${update.version}\n` },
    { name: 'framework/tables/', dir: true },
    { name: 'framework/VPinMame/', dir: true },
    { name: 'framework/VPinMame/Setup64.exe', data: setup, mode: 0o755 },
    { name: 'framework/VPinMame/VPinMAME64.dll', data: filler(512 * 1024, update.version * 31337), method: 'store' },
    { name: 'framework/VPinMame/roms/', dir: true },
    { name: 'framework/VPinMame/nvram/', dir: true },
    { name: 'patch.bat', data: patch, mode: 0o755 },
    { name: 'patch/', dir: true },
    { name: 'patch/release-notes.txt', data: `Framework ${update.version}: ${update.notes}\n` },
  ];
  if (update.archive === 'cp437') {
    entries.push({ name: CP437_ENTRY_NAME, data: `Framework ${update.version}, a name from a Windows zip tool\n` });
    for (const e of entries) e.cp437 = true;
  } else if (update.archive === 'bad-entry') {
    entries.push({ name: 'framework/broken.bin', data: filler(4096, update.version), method: 'store', badCrc: true });
  } else if (update.archive !== undefined && update.archive !== 'plain') {
    throw new Error(`unknown engine archive kind "${update.archive}" (plain, cp437, bad-entry)`);
  }
  if (update.wrap) {
    return buildZip([{ name: `${update.wrap}/`, dir: true }, ...entries.map((e) => ({ ...e, name: `${update.wrap}/${e.name}` }))]);
  }
  return buildZip(entries);
}

const MSI_MAGIC = Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);

/**
 * A launcher update bundle. The installer stand-in is a shell script that records its start:
 * inside a zip ("zip", default) it has a shebang; as a bare "exe" its first line starts with MZ,
 * the mark of a Windows executable, and is a harmless shell assignment.
 */
export function buildLauncherBundle(kind, version, installerLog) {
  const product = 'Tilvex Pinball';
  const template = fs.readFileSync(INSTALLER_TEMPLATE, 'utf8')
    .replace(/^installer_version=.*$/m, `installer_version=${version}`)
    .replace(/^default_log=.*$/m, `default_log='${installerLog.replace(/'/g, "'\\''")}'`);
  const exeName = `${product}_${version}_x64-setup.exe`;
  switch (kind) {
    case 'zip':
      return {
        name: `${product}_${version}_x64-setup.nsis.zip`,
        data: buildZip([{ name: exeName, data: template, mode: 0o755 }]),
      };
    case 'exe':
      return { name: exeName, data: Buffer.from(template.replace(/^#!.*\n/, 'MZ=0 # a Windows executable starts with MZ\n')) };
    case 'msi':
      return { name: `${product}_${version}_x64_en-US.msi`, data: Buffer.concat([MSI_MAGIC, filler(4096, 7)]) };
    case 'invalid':
      return { name: `${product}_${version}.bin`, data: Buffer.from('this is not an installer\n') };
    default:
      throw new Error(`unknown bundle kind "${kind}" (zip, exe, msi, invalid)`);
  }
}
