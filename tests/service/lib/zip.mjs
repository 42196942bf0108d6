// Minimal zip writer: stored and Deflate entries, Unix mode bits in the external
// attributes (the launcher's extractor applies them, so the fake engine stays executable).
import zlib from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The upper half of code page 437 (0x80-0xFF); the lower half is ASCII.
const CP437_HIGH =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
  'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

export function cp437Bytes(text) {
  return Buffer.from([...text].map((ch) => {
    const code = ch.codePointAt(0);
    if (code < 0x80) return code;
    const at = CP437_HIGH.indexOf(ch);
    if (at < 0) throw new Error(`"${ch}" has no code page 437 form`);
    return 0x80 + at;
  }));
}

const S_IFDIR = 0o040000;
const S_IFREG = 0o100000;
// A fixed timestamp keeps the archives byte-identical from one start to the next.
const DOS_TIME = (12 << 11) | (0 << 5) | 0;
const DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;

/**
 * Builds a zip archive.
 * entries: [{ name, data?: Buffer|string, dir?: boolean, mode?: number, method?: 'deflate'|'store',
 *   cp437?: boolean, badCrc?: boolean }]
 * A folder's name must end with "/". With `cp437` the name is stored in code page 437 without the
 * UTF-8 flag, as Windows zip tools write it; `badCrc` stores a checksum that does not match.
 * Returns a Buffer.
 */
export function buildZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const entry of entries) {
    const isDir = Boolean(entry.dir);
    if (isDir && !entry.name.endsWith('/')) throw new Error(`folder entry must end with "/": ${entry.name}`);
    const name = entry.cp437 ? cp437Bytes(entry.name) : Buffer.from(entry.name, 'utf8');
    const flags = entry.cp437 ? 0 : 0x0800; // UTF-8 names
    const data = isDir ? Buffer.alloc(0) : Buffer.from(entry.data ?? '');
    const method = isDir || entry.method === 'store' ? 0 : 8;
    const packed = method === 8 ? zlib.deflateRawSync(data, { level: 9 }) : data;
    const crc = (crc32(data) ^ (entry.badCrc ? 1 : 0)) >>> 0;
    const perm = entry.mode ?? (isDir ? 0o755 : 0o644);
    const external = ((((isDir ? S_IFDIR : S_IFREG) | perm) << 16) | (isDir ? 0x10 : 0)) >>> 0;

    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4); // version needed
    local.writeUInt16LE(flags, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt16LE(DOS_TIME, 10);
    local.writeUInt16LE(DOS_DATE, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, name, packed);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4); // made by Unix, so the mode bits count
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(flags, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt16LE(DOS_TIME, 12);
    central.writeUInt16LE(DOS_DATE, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt16LE(0, 30); // extra
    central.writeUInt16LE(0, 32); // comment
    central.writeUInt16LE(0, 34); // disk
    central.writeUInt16LE(0, 36); // internal attributes
    central.writeUInt32LE(external, 38);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);

    offset += local.length + name.length + packed.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}
