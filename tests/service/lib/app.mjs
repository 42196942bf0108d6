// The stand-in of the product's online service: the HTTP API, the files it links to, the
// launcher update endpoint, the analytics tracker and the control API for tests.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import {
  buildDefaultNvram, buildFrameworkArchive, buildLauncherBundle, buildRomZip, buildTableFile,
  ensureCa, ensureMinisignKey, makeFlyer, makeServerCert, signFile, writeAtomic,
} from './artifacts.mjs';
import { BRANDS, DEMO_USERS, FRAMEWORK_UPDATES, QUESTIONS, SEED_UPLOADS, TABLES, buildNews } from './data.mjs';
import { formatNvram, mergeScores, parseNvram } from './nvram.mjs';
import { TRACKER_SCRIPT, registrationPage } from './pages.mjs';

const BODY_LIMIT = 64 * 1024 * 1024;
const LOG_LIMIT = 2000;

class HttpError extends Error {
  constructor(status, ...messages) {
    super(messages.join('; '));
    this.status = status;
    this.messages = messages;
  }
}

const clone = (v) => structuredClone(v);
const fingerprint = (token) => crypto.createHash('sha256').update(token).digest('hex').slice(0, 16);
const isPlainFileName = (n) => typeof n === 'string' && n !== '' && n !== '.' && n !== '..' && !/[/\\]/.test(n);

function hashPassword(password, salt = crypto.randomBytes(16)) {
  return { salt, hash: crypto.scryptSync(password, salt, 32) };
}
function checkPassword(user, password) {
  const { hash } = hashPassword(password, user.salt);
  return crypto.timingSafeEqual(hash, user.hash);
}

/** Keys, the CA and pubkey.b64; enough to configure a launcher build before the service runs. */
export function prepareStandinDir(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const ca = ensureCa(dir);
  const key = ensureMinisignKey(dir, 'update');
  const otherKey = ensureMinisignKey(dir, 'other');
  writeAtomic(path.join(dir, 'pubkey.b64'), key.pubB64);
  return { ca, key, otherKey };
}

function buildAssets(dir) {
  const assets = { flyers: new Map(), tableFiles: new Map(), romFiles: new Map(), nvrams: new Map(), archives: new Map() };
  const flyerDir = path.join(dir, 'flyers');
  fs.mkdirSync(flyerDir, { recursive: true });
  for (const t of TABLES) {
    assets.flyers.set(t.id, makeFlyer(flyerDir, t.id, t.colours));
    assets.tableFiles.set(t.id, buildTableFile(t));
    assets.romFiles.set(t.id, buildRomZip(t));
    assets.nvrams.set(t.id, buildDefaultNvram(t));
  }
  for (const u of FRAMEWORK_UPDATES) assets.archives.set(u.uuid, buildFrameworkArchive(u));
  return assets;
}

function splitUrl(rawUrl) {
  const q = rawUrl.indexOf('?');
  // Several slashes in a row count as one ("//user/register" is the registration page's path).
  const p = (q < 0 ? rawUrl : rawUrl.slice(0, q)).replace(/\/{2,}/g, '/');
  return { path: p, query: new URLSearchParams(q < 0 ? '' : rawUrl.slice(q + 1)) };
}

function compileRoute(method, pattern, kind, handler) {
  const names = [];
  const source = pattern
    .split('/')
    .map((seg) => {
      const m = /^\{(\w+)\}$/.exec(seg);
      if (!m) return seg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      names.push(m[1]);
      return '([^/]+)';
    })
    .join('/');
  return { method, pattern, kind, handler, names, regex: new RegExp(`^${source}$`) };
}

export async function startStandin({ dir, host = '127.0.0.1', apiPort = 8787, updatePort = 8788 } = {}) {
  const { ca, key, otherKey } = prepareStandinDir(dir);
  const tls = makeServerCert(dir, ca);
  const assets = buildAssets(dir);
  const bundleDir = path.join(dir, 'bundles');
  fs.mkdirSync(bundleDir, { recursive: true });
  const installerLog = path.join(dir, 'installer-runs.log');

  let apiBase = '';
  let updateBase = '';
  let seq = 0;
  let state;

  // ---------------------------------------------------------------- state

  function makeRelease(t) {
    const r = t.release;
    return {
      id: r.id,
      version: r.version,
      useLegacy: r.useLegacy,
      table: { name: r.table, data: assets.tableFiles.get(t.id) },
      rom: { name: `${r.romName}.zip`, data: assets.romFiles.get(t.id) },
      nvram: { name: `${r.romName}.nv`, data: assets.nvrams.get(t.id) },
      created_at: '2024-01-01T00:00:00.000Z',
    };
  }

  function freshState() {
    const s = {
      users: new Map(),
      tokens: new Map(),
      tables: new Map(),
      scores: new Map(),
      uploads: [],
      news: buildNews(apiBase),
      questions: clone(QUESTIONS),
      frameworkUpdates: FRAMEWORK_UPDATES.map((u) => ({
        uuid: u.uuid, version: u.version, created_at: u.created_at, notes: u.notes,
        file: `tilvex-framework-${u.version}.zip`, data: assets.archives.get(u.uuid),
      })),
      flyers: new Map(assets.flyers),
      avatars: new Map(),
      offline: false,
      failures: [],
      holds: new Map(),
      offer: null,
      nextId: { table: 100, release: 1000 },
      logs: { requests: [], logins: [], analytics: [], mails: [] },
    };
    for (const u of DEMO_USERS) {
      s.users.set(u.email, { ...u, ...hashPassword(u.password), password: undefined, validated: true, avatar: null });
    }
    for (const t of TABLES) {
      const { colours, release, scores, ...rest } = t;
      s.tables.set(t.id, { ...clone(rest), created_at: '2024-01-01T00:00:00.000Z', releases: [makeRelease(t)] });
      s.scores.set(t.id, scores.map(([initials, score]) => ({ initials, score })));
    }
    for (const seed of SEED_UPLOADS) {
      const t = TABLES.find((x) => x.id === seed.tableId);
      const user = s.users.get(seed.email);
      const scores = [...t.scores, ...seed.extra].map(([initials, score]) => ({ initials, score }));
      const bytes = formatNvram(t.release.romName, scores);
      storeUpload(s, { table: s.tables.get(t.id), release: t.release.version, user, bytes, scores: parseNvram(bytes).scores });
    }
    return s;
  }

  function storeUpload(s, { table, release, user, bytes, scores }) {
    const upload = {
      seq: ++seq,
      id: s.uploads.length + 1,
      key: crypto.randomBytes(16).toString('hex'),
      tableId: table.id,
      release,
      user: user.uuid,
      email: user.email,
      bytes,
      scores,
      at: new Date().toISOString(),
    };
    s.uploads.push(upload);
    s.scores.set(table.id, mergeScores(s.scores.get(table.id) ?? [], scores));
    return upload;
  }

  function releaseHolds() {
    for (const hold of state?.holds.values() ?? []) for (const resume of hold.parked.splice(0)) resume();
    state?.holds.clear();
  }

  function pushLog(list, entry) {
    entry.seq = ++seq;
    entry.at = new Date().toISOString();
    list.push(entry);
    if (list.length > LOG_LIMIT) list.splice(0, list.length - LOG_LIMIT);
    return entry;
  }

  // ---------------------------------------------------------------- replies

  function send(res, status, body, headers = {}) {
    for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
    if (body === undefined || body === null || status === 204 || status === 304) {
      res.writeHead(status);
      res.end();
      return;
    }
    let data = body;
    if (!Buffer.isBuffer(body) && typeof body !== 'string') {
      data = JSON.stringify(body);
      if (!res.hasHeader('Content-Type')) res.setHeader('Content-Type', 'application/json; charset=utf-8');
    } else if (!res.hasHeader('Content-Type')) {
      res.setHeader('Content-Type', 'text/plain; charset=utf-8');
    }
    const buf = Buffer.from(data);
    res.setHeader('Content-Length', buf.length);
    res.writeHead(status);
    res.end(buf);
  }
  // Always JSON text, also for a bare string (the NVRAM address is one).
  const json = (res, status, body) => send(res, status, body === undefined ? null : JSON.stringify(body), {
    'Content-Type': 'application/json; charset=utf-8',
  });
  const html = (res, status, text) => send(res, status, text, { 'Content-Type': 'text/html; charset=utf-8' });

  /** A file download; a partial hold sends the first half and waits before the rest. */
  async function sendFile(ctx, data, type, extra = {}) {
    const { res } = ctx;
    res.setHeader('Content-Type', type);
    res.setHeader('Content-Length', data.length);
    res.setHeader('Cache-Control', 'no-cache');
    for (const [k, v] of Object.entries(extra)) res.setHeader(k, v);
    res.writeHead(200);
    const hold = state.holds.get(ctx.kind);
    if (hold?.partial && ctx.req.method !== 'HEAD') {
      const half = Math.floor(data.length / 2);
      res.write(data.subarray(0, half));
      await new Promise((resume) => hold.parked.push(resume));
      res.end(data.subarray(half));
      return;
    }
    res.end(data);
  }

  // ---------------------------------------------------------------- request helpers

  async function readBody(req) {
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
      size += chunk.length;
      if (size > BODY_LIMIT) throw new HttpError(413, 'The request body is too large');
      chunks.push(chunk);
    }
    return Buffer.concat(chunks);
  }

  async function readJson(ctx) {
    const body = await readBody(ctx.req);
    try {
      const value = JSON.parse(body.toString('utf8'));
      if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error('not an object');
      return value;
    } catch {
      throw new HttpError(400, 'The request body must be a JSON object');
    }
  }

  async function readForm(ctx) {
    const body = await readBody(ctx.req);
    try {
      const request = new Request('http://standin.invalid/', {
        method: 'POST',
        headers: { 'content-type': ctx.req.headers['content-type'] ?? '' },
        body,
      });
      return await request.formData();
    } catch {
      throw new HttpError(400, 'The request body must be multipart/form-data');
    }
  }

  async function formFile(form, field) {
    const value = form.get(field);
    if (!value || typeof value === 'string') throw new HttpError(400, `${field} is required`);
    return Buffer.from(await value.arrayBuffer());
  }

  function bearer(req) {
    const header = req.headers.authorization;
    if (!header) return null;
    const m = /^Bearer\s+(\S+)$/i.exec(header);
    return m ? m[1] : '';
  }

  function userOf(req) {
    const token = bearer(req);
    if (!token) return null;
    const uuid = state.tokens.get(token);
    return uuid ? [...state.users.values()].find((u) => u.uuid === uuid) ?? null : null;
  }

  function requireUser(ctx) {
    const token = bearer(ctx.req);
    if (token === null) throw new HttpError(401, 'Missing bearer token');
    if (token === '') throw new HttpError(401, 'Unsupported authorization scheme');
    const user = userOf(ctx.req);
    if (!user) throw new HttpError(401, 'Invalid or expired token');
    return user;
  }

  function requireAdmin(ctx) {
    const user = requireUser(ctx);
    if (!user.admin) throw new HttpError(403, 'Administrator rights are needed');
    return user;
  }

  function tableById(ctx, { allowInactive = false } = {}) {
    const id = /^[0-9]+$/.test(ctx.params.id) ? Number(ctx.params.id) : NaN;
    const table = state.tables.get(id);
    if (!table) throw new HttpError(404, 'Unknown table');
    if (!table.active && !allowInactive && !userOf(ctx.req)?.admin) throw new HttpError(404, 'Unknown table');
    return table;
  }

  const latestRelease = (table) => table.releases.at(-1) ?? null;

  function releaseByVersion(table, version) {
    return table.releases.find((r) => r.version === version) ?? null;
  }

  function publicUser(u) {
    return { uuid: u.uuid, username: u.username, email: u.email, avatar: u.avatar, is_admin: u.admin, validated: u.validated, created_at: u.created_at };
  }

  function publicTable(t) {
    const brand = BRANDS.find((b) => b.id === t.brand_id) ?? null;
    return {
      id: t.id, name: t.name, slug: t.slug, brand: brand ? { ...brand } : null, year: t.year,
      provider_name: t.provider_name, provider_link: t.provider_link, code: t.code, active: t.active,
      created_at: t.created_at,
    };
  }

  function publicRelease(r) {
    return {
      id: r.id, version: r.version, useLegacy: r.useLegacy,
      table: r.table?.name ?? null, rom: r.rom?.name ?? null, nvram: r.nvram?.name ?? null, created_at: r.created_at,
    };
  }

  const cdnLink = (table, release, sort, name) =>
    `${apiBase}/cdn/pinball/${table.id}/release/${encodeURIComponent(release.version)}/${sort}/${encodeURIComponent(name)}`;

  // ---------------------------------------------------------------- API

  async function login(ctx) {
    const body = await readJson(ctx);
    const entry = {
      email: typeof body.email === 'string' ? body.email : null,
      ok: false,
      status: null,
      user: null,
      sentToken: bearer(ctx.req) ? fingerprint(bearer(ctx.req)) : null,
      token: null,
    };
    pushLog(state.logs.logins, entry);
    ctx.res.on('finish', () => { entry.status = ctx.res.statusCode; });
    const missing = ['email', 'password'].filter((k) => typeof body[k] !== 'string' || body[k] === '');
    if (missing.length) throw new HttpError(400, ...missing.map((k) => `${k} is required`));
    const user = state.users.get(body.email.toLowerCase());
    if (!user || !checkPassword(user, body.password)) throw new HttpError(401, 'Invalid e-mail or password');
    if (!user.validated) throw new HttpError(403, 'Please validate your account before signing in');
    const token = crypto.randomBytes(32).toString('base64url');
    state.tokens.set(token, user.uuid);
    Object.assign(entry, { ok: true, user: user.uuid, token: fingerprint(token) });
    json(ctx.res, 200, { token });
  }

  function registerUser({ username, email, password }) {
    const errors = [];
    if (typeof username !== 'string' || username.trim() === '') errors.push('username is required');
    if (typeof email !== 'string' || !/^[^\s@]+@[^\s@]+$/.test(email)) errors.push('A valid e-mail is required');
    if (typeof password !== 'string' || password.length < 8) errors.push('The password needs at least 8 characters');
    if (errors.length) throw new HttpError(400, ...errors);
    const key = email.toLowerCase();
    if (state.users.has(key)) throw new HttpError(409, 'An account with this e-mail already exists');
    const code = String(crypto.randomInt(100000, 1000000));
    const user = {
      uuid: crypto.randomUUID(), username: username.trim(), email, admin: false, validated: false, avatar: null,
      created_at: new Date().toISOString(), code, ...hashPassword(password),
    };
    state.users.set(key, user);
    const validateLink = `${apiBase}/user/validate?email=${encodeURIComponent(email)}&code=${code}`;
    pushLog(state.logs.mails, { to: email, subject: 'Validate your Tilvex account', code, link: validateLink });
    return { user, validateLink };
  }

  function validateUser(email, code) {
    const user = typeof email === 'string' ? state.users.get(email.toLowerCase()) : null;
    if (!user || user.validated || String(code) !== user.code) throw new HttpError(400, 'Invalid validation code');
    user.validated = true;
    delete user.code;
    return user;
  }

  async function postNvram(ctx) {
    const user = requireUser(ctx);
    const table = tableById(ctx);
    const form = await readForm(ctx);
    const errors = [];
    const release = form.get('release');
    if (typeof release !== 'string' || release === '') errors.push('release is required');
    const file = form.get('file');
    if (!file || typeof file === 'string') errors.push('file is required');
    if (errors.length) throw new HttpError(400, ...errors);
    const rel = releaseByVersion(table, release);
    if (!rel) throw new HttpError(400, `Unknown release ${release}`);
    const bytes = Buffer.from(await file.arrayBuffer());
    let parsed;
    try {
      parsed = parseNvram(bytes);
    } catch (e) {
      throw new HttpError(422, `The NVRAM image cannot be read: ${e.message}`);
    }
    const romName = rel.rom ? rel.rom.name.replace(/\.[^.]*$/, '') : null;
    if (romName && parsed.rom && parsed.rom !== romName) {
      throw new HttpError(422, `The NVRAM image is for ROM ${parsed.rom}, not ${romName}`);
    }
    const upload = storeUpload(state, { table, release, user, bytes, scores: parsed.scores });
    json(ctx.res, 201, { id: upload.id, release, scores: state.scores.get(table.id) });
  }

  function nvramLink(ctx) {
    const user = requireUser(ctx);
    const table = tableById(ctx);
    const rel = releaseByVersion(table, ctx.params.version);
    if (!rel) throw new HttpError(404, `Unknown release ${ctx.params.version}`);
    // The user's own NVRAM, as last uploaded for this release, else the release's image.
    const own = state.uploads.filter((u) => u.tableId === table.id && u.release === rel.version && u.user === user.uuid).at(-1);
    if (own) return json(ctx.res, 200, `${apiBase}/cdn/nvram/${own.key}.nv`);
    if (!rel.nvram) throw new HttpError(404, 'This release has no NVRAM image');
    return json(ctx.res, 200, cdnLink(table, rel, 'nvram', rel.nvram.name));
  }

  function downloadPinball(ctx) {
    requireUser(ctx);
    const table = tableById(ctx);
    if (!table.active) throw new HttpError(403, 'This table is not available for download');
    const rel = latestRelease(table);
    if (!rel) throw new HttpError(404, 'This table has no release yet');
    const reply = { version: rel.version, useLegacy: rel.useLegacy };
    if (rel.table) reply.table = { link: cdnLink(table, rel, 'table', rel.table.name), name: rel.table.name };
    if (rel.rom) reply.rom = { link: cdnLink(table, rel, 'rom', rel.rom.name), name: rel.rom.name };
    json(ctx.res, 200, reply);
  }

  async function attachReleaseFile(ctx, sort) {
    requireAdmin(ctx);
    const table = tableById(ctx, { allowInactive: true });
    const rel = table.releases.find((r) => String(r.id) === ctx.params.releaseId);
    if (!rel) throw new HttpError(404, 'Unknown release');
    const body = await readJson(ctx);
    if (!isPlainFileName(body.name)) throw new HttpError(400, 'name must be a plain file name');
    if (typeof body.content !== 'string') throw new HttpError(400, 'content (base64) is required');
    const data = Buffer.from(body.content, 'base64');
    if (sort === 'nvram') {
      try { parseNvram(data); } catch (e) { throw new HttpError(422, `The NVRAM image cannot be read: ${e.message}`); }
    }
    rel[sort] = { name: body.name, data };
    json(ctx.res, 200, publicRelease(rel));
  }

  function releaseFile(ctx, sort) {
    const table = tableById(ctx, { allowInactive: true });
    const rel = releaseByVersion(table, ctx.params.version);
    const file = rel?.[sort];
    if (!file || file.name !== ctx.params.file) throw new HttpError(404, 'No such file');
    const type = sort === 'rom' ? 'application/zip' : 'application/octet-stream';
    return sendFile(ctx, file.data, type);
  }

  function updateDocument(offer) {
    if (offer.document) {
      const fill = (v) => {
        if (typeof v === 'string') return v.replaceAll('{{url}}', offer.url).replaceAll('{{signature}}', offer.signature);
        if (Array.isArray(v)) return v.map(fill);
        if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fill(x)]));
        return v;
      };
      return fill(offer.document);
    }
    const doc = { version: offer.version, notes: offer.notes, pub_date: offer.pubDate };
    if (offer.form === 'flat') return { ...doc, url: offer.url, signature: offer.signature };
    doc.platforms = Object.fromEntries(offer.platformKeys.map((k) => [k, { url: offer.url, signature: offer.signature }]));
    return doc;
  }

  const routes = [
    ['GET', '/__health', 'default.getHealth', (ctx) => json(ctx.res, 200, { status: 'ok' })],
    ['GET', '/', 'default.get', (ctx) => json(ctx.res, 200, { name: 'Tilvex stand-in service', api: '/api/v1' })],
    ['POST', '/nvram', 'default.testNvmram', async (ctx) => {
      const bytes = await formFile(await readForm(ctx), 'file');
      try {
        json(ctx.res, 200, parseNvram(bytes));
      } catch (e) {
        throw new HttpError(422, `The NVRAM image cannot be read: ${e.message}`);
      }
    }],
    ['GET', '/api/v1/brands', 'brands.getAllBrands', (ctx) => json(ctx.res, 200, clone(BRANDS))],

    ['POST', '/api/v1/user/login', 'user.login', login],
    ['GET', '/api/v1/user/me', 'user.me', (ctx) => json(ctx.res, 200, publicUser(requireUser(ctx)))],
    ['POST', '/api/v1/user/register', 'user.register', async (ctx) => {
      const { user } = registerUser(await readJson(ctx));
      json(ctx.res, 201, publicUser(user));
    }],
    ['POST', '/api/v1/user/validate', 'user.validateAccount', async (ctx) => {
      const body = await readJson(ctx);
      json(ctx.res, 200, publicUser(validateUser(body.email, body.code)));
    }],
    ['POST', '/api/v1/user/request-password', 'user.userRequestPasswordReset', async (ctx) => {
      const body = await readJson(ctx);
      if (typeof body.email !== 'string' || body.email === '') throw new HttpError(400, 'email is required');
      const user = state.users.get(body.email.toLowerCase());
      if (user) pushLog(state.logs.mails, { to: user.email, subject: 'Reset your Tilvex password', code: null, link: null });
      // The same answer whether or not the account exists.
      json(ctx.res, 200, { message: 'If an account exists for this e-mail, a reset link has been sent' });
    }],
    ['POST', '/api/v1/user/me/avatar', 'user.sendAvatar', async (ctx) => {
      const user = requireUser(ctx);
      const data = await formFile(await readForm(ctx), 'file');
      state.avatars.set(user.uuid, data);
      user.avatar = `${apiBase}/cdn/avatar/${user.uuid}`;
      json(ctx.res, 200, publicUser(user));
    }],
    ['POST', '/api/v1/user/logout', 'user.logout', (ctx) => {
      requireUser(ctx);
      state.tokens.delete(bearer(ctx.req));
      json(ctx.res, 204);
    }],
    ['GET', '/api/v1/user/isAdmin', 'user.isAdmin', (ctx) => json(ctx.res, 200, { admin: requireUser(ctx).admin })],

    ['GET', '/api/v1/news', 'news.all', (ctx) => json(ctx.res, 200, clone(state.news))],
    ['GET', '/api/v1/questions', 'questions.getAllQuestions', (ctx) => json(ctx.res, 200, clone(state.questions))],

    ['GET', '/api/v1/framework/update/{version}', 'framework.getUpdate', (ctx) => {
      const since = ctx.params.version.trim() === '' ? NaN : Number(ctx.params.version);
      if (!Number.isFinite(since)) throw new HttpError(400, `Invalid framework version ${ctx.params.version}`);
      const list = state.frameworkUpdates
        .filter((u) => u.version > since)
        .sort((a, b) => a.version - b.version)
        .map((u) => ({ uuid: u.uuid, version: u.version, created_at: u.created_at, notes: u.notes }));
      json(ctx.res, 200, list);
    }],
    ['GET', '/api/v1/framework/download/{uuid}', 'framework.download', (ctx) => {
      const u = state.frameworkUpdates.find((x) => x.uuid === ctx.params.uuid);
      if (!u) throw new HttpError(404, 'Unknown framework update');
      json(ctx.res, 200, { uuid: u.uuid, version: u.version, link: `${apiBase}/cdn/framework/${u.uuid}/${u.file}` });
    }],
    ['POST', '/api/v1/framework', 'framework.create', async (ctx) => {
      requireAdmin(ctx);
      const form = await readForm(ctx);
      const version = Number(form.get('version'));
      if (!Number.isInteger(version) || version < 1) throw new HttpError(400, 'version must be a whole number from 1');
      if (state.frameworkUpdates.some((u) => u.version === version)) throw new HttpError(409, `Framework ${version} exists already`);
      const data = await formFile(form, 'file');
      const u = {
        uuid: crypto.randomUUID(), version, created_at: new Date().toISOString(),
        notes: String(form.get('notes') ?? ''), file: `tilvex-framework-${version}.zip`, data,
      };
      state.frameworkUpdates.push(u);
      json(ctx.res, 201, { uuid: u.uuid, version: u.version, created_at: u.created_at, notes: u.notes });
    }],

    ['GET', '/launcher/latest', 'launcher.getLatestLauncher', (ctx) => {
      const o = state.offer;
      json(ctx.res, 200, o && !o.status ? { version: o.version, link: o.url } : { version: '1.0.7', link: null });
    }],
    ['GET', '/launcher/update/{version}', 'launcher.update', (ctx) => {
      const o = state.offer;
      if (!o) return json(ctx.res, 204);
      if (o.status) return json(ctx.res, o.status, { errors: [`Update check answered with ${o.status}`] });
      return json(ctx.res, 200, updateDocument(o));
    }],
    ['GET', '/launcher/download/{file}', 'launcher.bundle', (ctx) => {
      const o = state.offer;
      if (!o || o.bundleName !== ctx.params.file) throw new HttpError(404, 'No such bundle');
      return sendFile(ctx, o.bundle, 'application/octet-stream');
    }],

    ['GET', '/api/v1/pinball', 'pinball.getActivePinballs', (ctx) =>
      json(ctx.res, 200, [...state.tables.values()].filter((t) => t.active).map(publicTable))],
    ['POST', '/api/v1/pinball', 'pinball.createPinball', async (ctx) => {
      requireAdmin(ctx);
      const body = await readJson(ctx);
      const errors = [];
      if (typeof body.name !== 'string' || body.name.trim() === '') errors.push('name is required');
      if (!Number.isInteger(body.year)) errors.push('year must be a whole number');
      if (body.brand_id != null && !BRANDS.some((b) => b.id === body.brand_id)) errors.push('Unknown brand');
      if (errors.length) throw new HttpError(400, ...errors);
      const id = state.nextId.table++;
      const table = {
        id, name: body.name.trim(), slug: body.slug ?? body.name.trim().toLowerCase().replace(/[^a-z0-9]+/g, '-'),
        brand_id: body.brand_id ?? null, year: body.year, provider_name: body.provider_name ?? '',
        provider_link: body.provider_link ?? '', code: body.code ?? '', active: body.active ?? true,
        created_at: new Date().toISOString(), releases: [],
      };
      state.tables.set(id, table);
      state.scores.set(id, []);
      json(ctx.res, 201, publicTable(table));
    }],
    ['GET', '/api/v1/pinball/all', 'pinball.getAllPinball', (ctx) => {
      requireAdmin(ctx);
      json(ctx.res, 200, [...state.tables.values()].map(publicTable));
    }],
    ['GET', '/api/v1/pinball/slug/{slug}', 'pinball.getPinballBySlug', (ctx) => {
      const t = [...state.tables.values()].find((x) => x.slug === ctx.params.slug && x.active);
      if (!t) throw new HttpError(404, 'Unknown table');
      json(ctx.res, 200, publicTable(t));
    }],
    ['GET', '/api/v1/pinball/{id}', 'pinball.getPinball', (ctx) => json(ctx.res, 200, publicTable(tableById(ctx)))],
    ['GET', '/api/v1/pinball/{id}/scores', 'pinball.getPinballScores', (ctx) =>
      json(ctx.res, 200, clone(state.scores.get(tableById(ctx).id) ?? []))],
    ['GET', '/api/v1/pinball/{id}/download', 'pinball.downloadPinball', downloadPinball],
    ['GET', '/api/v1/pinball/{id}/download/{version}/nvram', 'pinball.getPinballNvram', nvramLink],
    ['POST', '/api/v1/pinball/{id}/score', 'pinball.postNvram', postNvram],
    ['POST', '/api/v1/pinball/{id}/flyer', 'pinball.attachPinballFlyer', async (ctx) => {
      requireAdmin(ctx);
      const table = tableById(ctx, { allowInactive: true });
      const data = await formFile(await readForm(ctx), 'file');
      if (data.subarray(0, 4).toString('latin1') !== 'RIFF' || data.subarray(8, 12).toString('latin1') !== 'WEBP') {
        throw new HttpError(400, 'The flyer must be a WebP image');
      }
      state.flyers.set(table.id, data);
      json(ctx.res, 200, { flyer: `${apiBase}/cdn/pinball/${table.id}/flyer.webp` });
    }],
    ['GET', '/api/v1/pinball/{id}/release/latest', 'pinball.getPinballLatestRelease', (ctx) => {
      requireUser(ctx);
      const rel = latestRelease(tableById(ctx));
      if (!rel) return send(ctx.res, 404, 'This table has no release yet', { 'Content-Type': 'text/plain; charset=utf-8' });
      return json(ctx.res, 200, publicRelease(rel));
    }],
    ['GET', '/api/v1/pinball/{id}/release', 'pinball.getPinballReleases', (ctx) => {
      requireUser(ctx);
      json(ctx.res, 200, tableById(ctx).releases.map(publicRelease));
    }],
    ['POST', '/api/v1/pinball/{id}/release', 'pinball.createPinballRelease', async (ctx) => {
      requireAdmin(ctx);
      const table = tableById(ctx, { allowInactive: true });
      const body = await readJson(ctx);
      if (typeof body.version !== 'string' || body.version === '') throw new HttpError(400, 'version is required');
      if (releaseByVersion(table, body.version)) throw new HttpError(409, `Release ${body.version} exists already`);
      const rel = {
        id: state.nextId.release++, version: body.version, useLegacy: body.useLegacy ?? 0,
        table: null, rom: null, nvram: null, created_at: new Date().toISOString(),
      };
      table.releases.push(rel);
      json(ctx.res, 201, publicRelease(rel));
    }],
    ['POST', '/api/v1/pinball/{id}/release/{releaseId}/table', 'pinball.attachVpx', (ctx) => attachReleaseFile(ctx, 'table')],
    ['POST', '/api/v1/pinball/{id}/release/{releaseId}/rom', 'pinball.attachRom', (ctx) => attachReleaseFile(ctx, 'rom')],
    ['POST', '/api/v1/pinball/{id}/release/{releaseId}/nvram', 'pinball.attachNvram', (ctx) => attachReleaseFile(ctx, 'nvram')],

    // Files, fetched without the token.
    ['GET', '/cdn/pinball/{id}/flyer.webp', 'cdn.flyer', (ctx) => {
      const table = tableById(ctx, { allowInactive: true });
      const data = state.flyers.get(table.id);
      if (!data) throw new HttpError(404, 'No flyer');
      return sendFile(ctx, data, 'image/webp');
    }],
    ['GET', '/cdn/pinball/{id}/release/{version}/table/{file}', 'cdn.table', (ctx) => releaseFile(ctx, 'table')],
    ['GET', '/cdn/pinball/{id}/release/{version}/rom/{file}', 'cdn.rom', (ctx) => releaseFile(ctx, 'rom')],
    ['GET', '/cdn/pinball/{id}/release/{version}/nvram/{file}', 'cdn.nvram', (ctx) => releaseFile(ctx, 'nvram')],
    ['GET', '/cdn/nvram/{file}', 'cdn.nvram', (ctx) => {
      const upload = state.uploads.find((u) => `${u.key}.nv` === ctx.params.file);
      if (!upload) throw new HttpError(404, 'No such file');
      return sendFile(ctx, upload.bytes, 'application/octet-stream');
    }],
    ['GET', '/cdn/framework/{uuid}/{file}', 'cdn.framework', (ctx) => {
      const u = state.frameworkUpdates.find((x) => x.uuid === ctx.params.uuid && x.file === ctx.params.file);
      if (!u) throw new HttpError(404, 'No such file');
      return sendFile(ctx, u.data, 'application/zip');
    }],
    ['GET', '/cdn/avatar/{uuid}', 'cdn.avatar', (ctx) => {
      const data = state.avatars.get(ctx.params.uuid);
      if (!data) throw new HttpError(404, 'No such file');
      return sendFile(ctx, data, 'application/octet-stream');
    }],

    // Analytics tracker and its collector.
    ['GET', '/script.js', 'analytics.script', (ctx) =>
      send(ctx.res, 200, TRACKER_SCRIPT, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-cache' })],
    ['POST', '/api/send', 'analytics.send', async (ctx) => {
      const body = await readJson(ctx);
      const p = body.payload && typeof body.payload === 'object' ? body.payload : {};
      if (body.type !== 'event' && body.type !== 'identify') throw new HttpError(400, 'type must be event or identify');
      if (typeof p.website !== 'string' || p.website === '') throw new HttpError(400, 'payload.website is required');
      const type = body.type === 'identify' ? 'identify' : p.name ? 'event' : 'pageview';
      pushLog(state.logs.analytics, {
        type, name: p.name ?? null, data: p.data ?? null, id: p.id ?? null, website: p.website, url: p.url ?? null,
      });
      json(ctx.res, 200, { ok: true });
    }],

    // The web site's registration page.
    ...['/register', '/user/register'].flatMap((page) => [
      ['GET', page, 'register.page', (ctx) => html(ctx.res, 200, registrationPage())],
      ['POST', page, 'register.submit', async (ctx) => {
        const values = Object.fromEntries(new URLSearchParams((await readBody(ctx.req)).toString('utf8')));
        try {
          const { user, validateLink } = registerUser(values);
          html(ctx.res, 201, registrationPage({
            message: `Account created for ${user.email}. Validate it with the link sent by e-mail: ${validateLink}`,
          }));
        } catch (e) {
          if (!(e instanceof HttpError)) throw e;
          html(ctx.res, e.status, registrationPage({ error: e.messages.join(' '), values }));
        }
      }],
    ]),
    ['GET', '/user/validate', 'register.validate', (ctx) => {
      try {
        const user = validateUser(ctx.query.get('email'), ctx.query.get('code'));
        html(ctx.res, 200, registrationPage({ message: `Account ${user.email} validated: sign in from the launcher.` }));
      } catch (e) {
        if (!(e instanceof HttpError)) throw e;
        html(ctx.res, e.status, registrationPage({ error: e.messages.join(' ') }));
      }
    }],
  ].map((r) => compileRoute(...r));

  function findRoute(method, p) {
    const allowed = new Set();
    const m = method === 'HEAD' ? 'GET' : method;
    for (const r of routes) {
      const match = r.regex.exec(p);
      if (!match) continue;
      if (r.method !== m) {
        allowed.add(r.method);
        continue;
      }
      let params;
      try {
        params = Object.fromEntries(r.names.map((n, i) => [n, decodeURIComponent(match[i + 1])]));
      } catch {
        return { error: new HttpError(400, 'Malformed path') };
      }
      return { route: r, params };
    }
    return allowed.size ? { allowed: [...allowed] } : null;
  }

  // ---------------------------------------------------------------- control API (tests only)

  function makeOffer(body) {
    const version = String(body.version ?? '1.0.8');
    const kind = body.bundle ?? 'zip';
    const signedBy = body.signedBy ?? 'service';
    if (!['service', 'other', 'corrupt'].includes(signedBy)) throw new HttpError(400, 'signedBy must be service, other or corrupt');
    if (!['platforms', 'flat'].includes(body.form ?? 'platforms')) throw new HttpError(400, 'form must be platforms or flat');
    let bundle;
    try {
      bundle = buildLauncherBundle(kind, version, installerLog);
    } catch (e) {
      throw new HttpError(400, e.message);
    }
    const file = path.join(bundleDir, bundle.name);
    writeAtomic(file, bundle.data);
    let signature = signFile(signedBy === 'other' ? otherKey.sec : key.sec, file);
    if (signedBy === 'corrupt') {
      const lines = Buffer.from(signature, 'base64').toString('utf8').split('\n');
      const sig = Buffer.from(lines[1], 'base64');
      sig[sig.length - 1] ^= 0x01;
      lines[1] = sig.toString('base64');
      signature = Buffer.from(lines.join('\n')).toString('base64');
    }
    return {
      version,
      bundleKind: kind,
      bundleName: bundle.name,
      bundle: bundle.data,
      url: `${updateBase}/launcher/download/${encodeURIComponent(bundle.name)}`,
      signature,
      signedBy,
      form: body.form ?? 'platforms',
      platformKeys: body.platformKeys ?? ['windows-x86_64', 'linux-x86_64'],
      notes: body.notes ?? `Tilvex Pinball ${version}`,
      pubDate: body.pubDate ?? new Date().toISOString(),
      document: body.document ?? null,
      status: body.status ?? null,
    };
  }

  const since = (list, query) => {
    const n = Number(query.get('since') ?? 0);
    return list.filter((e) => e.seq > n);
  };

  function readInstallerRuns() {
    if (!fs.existsSync(installerLog)) return [];
    return fs.readFileSync(installerLog, 'utf8').split('\n').filter(Boolean).map((l) => {
      try { return JSON.parse(l); } catch { return { unreadable: l }; }
    });
  }

  async function control(ctx) {
    const { req, res, path: p, query } = ctx;
    const name = p.slice('/__control/'.length).replace(/\/$/, '');
    const endpoint = `${req.method} ${name}`;
    let body = {};
    if (req.method === 'POST') {
      const raw = (await readBody(req)).toString('utf8').trim();
      try {
        body = raw === '' ? {} : JSON.parse(raw);
      } catch {
        throw new HttpError(400, 'The control request body must be JSON');
      }
      if (body === null || typeof body !== 'object' || Array.isArray(body)) throw new HttpError(400, 'The control request body must be a JSON object');
    }
    switch (endpoint) {
      case 'GET ':
        return json(res, 200, { endpoints: CONTROL_ENDPOINTS });
      case 'POST reset':
        releaseHolds();
        state = freshState();
        fs.rmSync(installerLog, { force: true });
        return json(res, 200, { reset: true });
      case 'POST offline':
        state.offline = body.offline !== false;
        return json(res, 200, { offline: state.offline });
      case 'POST fail': {
        if (body.clear === true) {
          state.failures = [];
          return json(res, 200, { failures: [] });
        }
        if (typeof body.kind !== 'string') throw new HttpError(400, 'kind is required (see GET /__control/kinds)');
        const failure = {
          kind: body.kind, path: body.path ?? null, status: body.status ?? 500,
          body: body.body === undefined ? { errors: ['Injected failure'] } : body.body,
          headers: body.headers ?? {}, times: body.times ?? 1,
        };
        state.failures.push(failure);
        return json(res, 200, failure);
      }
      case 'DELETE fail':
        state.failures = [];
        return json(res, 200, { failures: [] });
      case 'POST hold': {
        if (typeof body.kind !== 'string') throw new HttpError(400, 'kind is required');
        state.holds.set(body.kind, { partial: Boolean(body.partial), parked: state.holds.get(body.kind)?.parked ?? [] });
        return json(res, 200, { hold: body.kind, partial: Boolean(body.partial) });
      }
      case 'POST table-file': {
        // A longer table file (zero bytes appended), so that a download has a size worth watching.
        const table = state.tables.get(Number(body.id));
        const file = table && latestRelease(table)?.table;
        if (!file || !Number.isInteger(body.size) || body.size < file.data.length || body.size > 64 * 1024 * 1024) {
          throw new HttpError(400, 'id of a table with a file, and a size from its length to 64 MiB, are required');
        }
        file.data = Buffer.concat([file.data, Buffer.alloc(body.size - file.data.length)]);
        return json(res, 200, { id: table.id, name: file.name, size: file.data.length });
      }
      case 'POST release': {
        const kinds = typeof body.kind === 'string' ? [body.kind] : [...state.holds.keys()];
        let released = 0;
        for (const k of kinds) {
          const hold = state.holds.get(k);
          if (!hold) continue;
          state.holds.delete(k);
          released += hold.parked.length;
          for (const resume of hold.parked.splice(0)) resume();
        }
        return json(res, 200, { released });
      }
      case 'POST update':
        if (body.offer === false) {
          state.offer = null;
          return json(res, 200, { offer: null });
        }
        state.offer = makeOffer(body);
        return json(res, 200, {
          version: state.offer.version, bundle: state.offer.bundleName, url: state.offer.url, signedBy: state.offer.signedBy,
          document: state.offer.status ? null : updateDocument(state.offer),
        });
      case 'POST framework': {
        const version = Number(body.version);
        if (!Number.isInteger(version) || version < 1) throw new HttpError(400, 'version must be a whole number from 1');
        const notes = String(body.notes ?? `Engine ${version}`);
        let data;
        try {
          data = buildFrameworkArchive({ version, notes, archive: body.archive, wrap: body.wrap });
        } catch (e) {
          throw new HttpError(400, e.message);
        }
        const old = state.frameworkUpdates.find((u) => u.version === version);
        const u = {
          uuid: old?.uuid ?? crypto.randomUUID(), version, created_at: old?.created_at ?? new Date().toISOString(),
          notes, file: `tilvex-framework-${version}.zip`, data,
        };
        state.frameworkUpdates = [...state.frameworkUpdates.filter((x) => x.version !== version), u];
        return json(res, 200, { uuid: u.uuid, version, archive: body.archive ?? 'plain', size: data.length });
      }
      case 'DELETE update':
        state.offer = null;
        return json(res, 200, { offer: null });
      case 'POST revoke': {
        const user = typeof body.email === 'string' ? state.users.get(body.email.toLowerCase()) : null;
        let revoked = 0;
        for (const [token, uuid] of state.tokens) {
          if (!user || user.uuid === uuid) {
            state.tokens.delete(token);
            revoked++;
          }
        }
        return json(res, 200, { revoked });
      }
      case 'GET pubkey':
        return json(res, 200, { pubkey: key.pubB64, otherPubkey: otherKey.pubB64, file: path.join(dir, 'pubkey.b64') });
      case 'GET ca':
        return send(res, 200, fs.readFileSync(ca.caPem), { 'Content-Type': 'application/x-pem-file' });
      case 'GET users':
        return json(res, 200, [...state.users.values()].map((u) => ({
          ...publicUser(u), password: DEMO_USERS.find((d) => d.uuid === u.uuid)?.password ?? null,
        })));
      case 'GET kinds':
        return json(res, 200, [...new Set(routes.map((r) => r.kind))]);
      case 'GET state':
        return json(res, 200, {
          offline: state.offline,
          failures: state.failures,
          holds: Object.fromEntries([...state.holds].map(([k, h]) => [k, { partial: h.partial, parked: h.parked.length }])),
          offer: state.offer && { version: state.offer.version, bundle: state.offer.bundleName, signedBy: state.offer.signedBy, status: state.offer.status },
          seq,
        });
      case 'GET requests':
        return json(res, 200, since(state.logs.requests, query));
      case 'GET logins':
        return json(res, 200, since(state.logs.logins, query));
      case 'GET analytics':
        return json(res, 200, since(state.logs.analytics, query));
      case 'GET mails':
        return json(res, 200, since(state.logs.mails, query));
      case 'GET uploads':
        return json(res, 200, since(state.uploads, query).map(({ bytes, key: k, ...u }) => ({
          ...u, size: bytes.length, nvram_base64: bytes.toString('base64'), link: `${apiBase}/cdn/nvram/${k}.nv`,
        })));
      case 'GET installer-runs':
        return json(res, 200, readInstallerRuns());
      default:
        throw new HttpError(404, `Unknown control endpoint ${req.method} ${p}`);
    }
  }

  // ---------------------------------------------------------------- dispatch

  function setCors(req, res) {
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*');
    res.setHeader('Vary', 'Origin');
    res.setHeader('Access-Control-Expose-Headers', 'Content-Length, Content-Type');
  }

  function drop(req) {
    req.socket.destroy();
  }

  async function handle(req, res, server) {
    const { path: p, query } = splitUrl(req.url ?? '/');
    setCors(req, res);
    const isControl = p === '/__control' || p.startsWith('/__control/');
    const found = isControl ? null : findRoute(req.method, p);
    const kind = found?.route?.kind ?? (isControl ? 'control' : 'unknown');
    let entry = null;
    if (!isControl && req.method !== 'OPTIONS') {
      const token = bearer(req);
      entry = pushLog(state.logs.requests, {
        server, method: req.method, path: p, query: query.toString(), kind, status: null,
        auth: token ? fingerprint(token) : null, user: userOf(req)?.uuid ?? null,
        origin: req.headers.origin ?? null, accept: req.headers.accept ?? null, userAgent: req.headers['user-agent'] ?? null,
      });
      res.on('finish', () => { entry.status = res.statusCode; });
    }
    if (state.offline && !isControl) {
      if (entry) entry.dropped = true;
      return drop(req);
    }

    if (req.method === 'OPTIONS') {
      res.setHeader('Access-Control-Allow-Methods', 'GET, HEAD, POST, DELETE, OPTIONS');
      res.setHeader('Access-Control-Allow-Headers', req.headers['access-control-request-headers'] ?? 'Authorization, Content-Type');
      res.setHeader('Access-Control-Max-Age', '600');
      if (req.headers['access-control-request-private-network']) res.setHeader('Access-Control-Allow-Private-Network', 'true');
      res.writeHead(204);
      return res.end();
    }

    const ctx = { req, res, path: p, query, server, params: {}, kind };
    if (isControl) {
      try {
        return await control({ ...ctx, path: p.startsWith('/__control/') ? p : '/__control/' });
      } catch (e) {
        return fail(res, e);
      }
    }

    const failure = state.failures.find((f) => (f.kind === ctx.kind || f.kind === '*') && (!f.path || f.path === p));
    if (failure) {
      if (--failure.times <= 0) state.failures.splice(state.failures.indexOf(failure), 1);
      entry.injected = true;
      if (failure.status === 'drop' || failure.status === 0) {
        entry.dropped = true;
        return drop(req);
      }
      return send(res, failure.status, failure.body, failure.headers);
    }
    const hold = state.holds.get(ctx.kind);
    const isFile = ctx.kind.startsWith('cdn.') || ctx.kind === 'launcher.bundle';
    if (hold && !(hold.partial && isFile)) await new Promise((resume) => hold.parked.push(resume));

    try {
      if (!found) throw new HttpError(404, `Not found: ${req.method} ${p}`);
      if (found.error) throw found.error;
      if (found.allowed) {
        res.setHeader('Allow', found.allowed.join(', '));
        throw new HttpError(405, `Method ${req.method} is not allowed on ${p}`);
      }
      ctx.params = found.params;
      await found.route.handler(ctx);
    } catch (e) {
      fail(res, e);
    }
  }

  function fail(res, e) {
    if (res.headersSent) {
      res.destroy();
      return;
    }
    if (e instanceof HttpError) return json(res, e.status, { errors: e.messages });
    console.error('stand-in service error:', e);
    return json(res, 500, { errors: ['Internal server error'] });
  }

  // ---------------------------------------------------------------- servers

  const serve = (server) => (req, res) =>
    handle(req, res, server).catch((e) => {
      console.error('stand-in service error:', e);
      res.destroy();
    });
  const apiServer = http.createServer(serve('api'));
  const updateServer = https.createServer({ key: tls.key, cert: tls.cert }, serve('update'));
  const listen = (server, port) =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, host, () => resolve(server.address().port));
    });
  const actualApiPort = await listen(apiServer, apiPort);
  let actualUpdatePort;
  try {
    actualUpdatePort = await listen(updateServer, updatePort);
  } catch (e) {
    apiServer.close();
    throw e;
  }
  apiBase = `http://${host}:${actualApiPort}`;
  updateBase = `https://${host}:${actualUpdatePort}`;
  state = freshState();

  const info = {
    api: apiBase,
    update: updateBase,
    updateEndpoint: `${updateBase}/launcher/update/{{current_version}}`,
    dir,
    ca: ca.caPem,
    pubkey: key.pubB64,
    pubkeyFile: path.join(dir, 'pubkey.b64'),
    users: DEMO_USERS.map(({ email, password, username, uuid }) => ({ email, password, username, uuid })),
    pid: process.pid,
  };

  return {
    info,
    async stop() {
      releaseHolds();
      for (const s of [apiServer, updateServer]) {
        s.closeAllConnections();
        await new Promise((resolve) => s.close(() => resolve()));
      }
    },
  };
}

const CONTROL_ENDPOINTS = [
  'POST /__control/reset',
  'POST /__control/offline {"offline": true|false}',
  'POST /__control/fail {"kind", "status"?, "body"?, "headers"?, "times"?, "path"?}',
  'DELETE /__control/fail (or POST {"clear": true})',
  'POST /__control/hold {"kind", "partial"?}',
  'POST /__control/release {"kind"?}',
  'POST /__control/table-file {"id", "size"}',
  'POST /__control/update {"version"?, "bundle"?, "signedBy"?, "form"?, "platformKeys"?, "notes"?, "pubDate"?, "document"?, "status"?}',
  'DELETE /__control/update (or POST {"offer": false})',
  'POST /__control/framework {"version", "archive"?: "plain"|"cp437"|"bad-entry", "wrap"?, "notes"?}',
  'POST /__control/revoke {"email"?}',
  'GET /__control/pubkey',
  'GET /__control/ca',
  'GET /__control/users',
  'GET /__control/kinds',
  'GET /__control/state',
  'GET /__control/requests?since=N',
  'GET /__control/logins?since=N',
  'GET /__control/uploads?since=N',
  'GET /__control/analytics?since=N',
  'GET /__control/mails?since=N',
  'GET /__control/installer-runs',
];
