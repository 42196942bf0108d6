// The stand-in service answers what the launcher relies on. Run: node --test 'tests/service/*.test.mjs'
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { after, before, describe, it } from 'node:test';
import { httpsRequest, run, startService, tempDir } from './helpers.mjs';
import { parseNvram } from './lib/nvram.mjs';
import { CP437_ENTRY_NAME } from './lib/artifacts.mjs';
import { cp437Bytes } from './lib/zip.mjs';

let svc;
let api;
const scratchDirs = [];
const scratch = (prefix) => {
  const d = tempDir(prefix);
  scratchDirs.push(d);
  return d;
};
const ORIGIN = 'tilvex://localhost';

async function call(method, p, { token, json, form, headers = {} } = {}) {
  const h = { Origin: ORIGIN, ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  let body;
  if (json !== undefined) {
    h['Content-Type'] = 'application/json';
    body = JSON.stringify(json);
  } else if (form) {
    body = form;
  }
  const res = await fetch(p.startsWith('http') ? p : api + p, { method, headers: h, body });
  const type = res.headers.get('content-type') ?? '';
  const raw = Buffer.from(await res.arrayBuffer());
  const data = type.startsWith('application/json') && raw.length ? JSON.parse(raw) : raw;
  return { status: res.status, headers: res.headers, data, raw };
}
const control = (method, name, json) => call(method, `/__control/${name}`, { json });

async function login(email, password) {
  const r = await call('POST', '/api/v1/user/login', { json: { email, password } });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  return r.data.token;
}

function nvramForm(bytes, release) {
  const form = new FormData();
  form.append('file', new Blob([bytes])); // no file name, no type: as the launcher sends it
  form.append('release', release);
  return form;
}

before(async () => {
  svc = await startService();
  api = svc.info.api;
});
after(async () => {
  await svc?.stop();
  for (const d of scratchDirs) fs.rmSync(d, { recursive: true, force: true });
});

describe('API of the launcher', () => {
  it('answers every endpoint the launcher calls with its documented shape', async () => {
    const token = await login('alice@tilvex.test', 'alice-pinball');
    const isTable = (t) =>
      Number.isInteger(t.id) && typeof t.name === 'string' && Number.isInteger(t.year) &&
      (t.brand === null || typeof t.brand.name === 'string');
    const cases = [
      ['GET', '/__health', false, (d) => assert.equal(d.status, 'ok')],
      ['GET', '/api/v1/user/me', true, (d) => {
        assert.equal(d.email, 'alice@tilvex.test');
        assert.equal(d.username, 'alice');
        assert.match(d.uuid, /^[0-9a-f-]{36}$/);
      }],
      ['GET', '/api/v1/news', true, (d) => {
        for (const n of d) for (const k of ['id', 'title', 'created_at', 'content']) assert.ok(k in n, k);
        const all = d.map((n) => n.content).join('');
        assert.match(all, /<script>/);
        assert.match(all, / on(click|error)="/);
        assert.match(all, /href="javascript:/);
      }],
      ['GET', '/api/v1/questions', true, (d) => {
        assert.ok(d.every((q) => typeof q.title === 'string'));
        const text = d.map((q) => q.content ?? '').join('|');
        assert.match(text, /\r\n/);
        assert.match(text, /[^\r]\n/);
        assert.match(text, /\r[^\n]/);
        assert.ok(d.some((q) => !('content' in q)), 'a question without an answer');
      }],
      ['GET', '/api/v1/framework/update/0', false, (d) => assert.deepEqual(d.map((u) => u.version), [1, 2])],
      ['GET', '/api/v1/framework/update/1', false, (d) => assert.deepEqual(d.map((u) => u.version), [2])],
      ['GET', '/api/v1/framework/update/2', false, (d) => assert.deepEqual(d, [])],
      ['GET', '/api/v1/pinball', true, (d) => {
        assert.ok(d.length >= 3 && d.every(isTable));
        assert.ok(new Set(d.map((t) => t.brand?.name)).size >= 3, 'different makers');
        assert.ok(new Set(d.map((t) => t.year)).size >= 3, 'different years');
        assert.ok(d.some((t) => t.provider_name && t.provider_link));
        assert.ok(d.every((t) => t.active), 'only active tables');
      }],
      ['GET', '/api/v1/pinball/1', true, (d) => {
        assert.ok(isTable(d));
        for (const k of ['provider_name', 'provider_link', 'code']) assert.equal(typeof d[k], 'string', k);
      }],
      ['GET', '/api/v1/pinball/1/scores', true, (d) => {
        assert.ok(d.length > 0);
        assert.ok(d.every((s) => typeof s.initials === 'string' && Number.isInteger(s.score)));
        assert.deepEqual(d.map((s) => s.score), d.map((s) => s.score).sort((a, b) => b - a));
      }],
      ['GET', '/api/v1/pinball/3/download', true, (d) => {
        assert.equal(d.useLegacy, 1);
        assert.equal(typeof d.version, 'string');
        for (const f of [d.table, d.rom]) {
          assert.match(f.link, /^http:\/\/127\.0\.0\.1:\d+\/cdn\//);
          assert.ok(!/[/\\]/.test(f.name) && f.name.length > 0);
        }
      }],
    ];
    for (const [method, p, auth, check] of cases) {
      const r = await call(method, p, { token: auth ? token : undefined });
      assert.equal(r.status, 200, `${method} ${p}: ${r.raw}`);
      assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN, p);
      check(r.data);
    }
  });

  it('answers errors as {"errors": [...]} with realistic statuses', async () => {
    const token = await login('bob@tilvex.test', 'bob-pinball');
    const cases = [
      ['wrong password', 'POST', '/api/v1/user/login', { json: { email: 'bob@tilvex.test', password: 'nope' } }, 401],
      ['unknown user', 'POST', '/api/v1/user/login', { json: { email: 'eve@tilvex.test', password: 'bob-pinball' } }, 401],
      ['e-mail not trimmed', 'POST', '/api/v1/user/login', { json: { email: ' bob@tilvex.test', password: 'bob-pinball' } }, 401],
      ['missing fields', 'POST', '/api/v1/user/login', { json: { email: '' } }, 400],
      ['refused token', 'GET', '/api/v1/user/me', { token: 'not-a-token' }, 401],
      ['no token', 'GET', '/api/v1/pinball/1/download', {}, 401],
      ['unknown table', 'GET', '/api/v1/pinball/999', { token }, 404],
      ['withdrawn table', 'GET', '/api/v1/pinball/5', { token }, 404],
      ['bad engine version', 'GET', '/api/v1/framework/update/abc', {}, 400],
      ['unknown engine update', 'GET', '/api/v1/framework/download/nope', {}, 404],
      ['unknown release', 'GET', '/api/v1/pinball/1/download/9.9/nvram', { token }, 404],
      ['upload without file', 'POST', '/api/v1/pinball/1/score', { token, form: (() => { const f = new FormData(); f.append('release', '1.1.0'); return f; })() }, 400],
      ['upload of another ROM', 'POST', '/api/v1/pinball/2/score', { token, form: nvramForm('TILVEX-NVRAM 1\nrom afm_113b\n', '2.0.1') }, 422],
      ['upload not an NVRAM', 'POST', '/api/v1/pinball/1/score', { token, form: nvramForm('garbage', '1.1.0') }, 422],
      ['admin only', 'GET', '/api/v1/pinball/all', { token }, 403],
      ['unknown path', 'GET', '/api/v1/nothing', {}, 404],
      ['wrong method', 'DELETE', '/api/v1/news', {}, 405],
    ];
    for (const [name, method, p, opts, status] of cases) {
      const r = await call(method, p, opts);
      assert.equal(r.status, status, `${name}: ${r.raw}`);
      assert.ok(Array.isArray(r.data.errors) && r.data.errors.length > 0 && r.data.errors.every((e) => typeof e === 'string'), name);
      assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN, name);
    }
  });

  it('answers CORS preflights from the launcher page', async () => {
    const r = await fetch(`${api}/api/v1/pinball/1/score`, {
      method: 'OPTIONS',
      headers: { Origin: ORIGIN, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
    assert.equal(r.status, 204);
    assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
    assert.match(r.headers.get('access-control-allow-methods'), /POST/);
    assert.match(r.headers.get('access-control-allow-headers'), /authorization/);
  });
});

describe('files and games', () => {
  it('serves real WebP flyers', async () => {
    const dir = scratch('tilvex-flyer-');
    for (const id of [1, 2, 3, 4]) {
      const r = await call('GET', `/cdn/pinball/${id}/flyer.webp`);
      assert.equal(r.status, 200);
      assert.equal(r.headers.get('content-type'), 'image/webp');
      const file = path.join(dir, `${id}.webp`);
      fs.writeFileSync(file, r.raw);
      assert.match(run('dwebp', [file, '-o', path.join(dir, `${id}.png`)]).stderr, /Decoded .* Dimensions: 300 x 450/);
    }
    assert.equal((await call('GET', '/cdn/pinball/999/flyer.webp')).status, 404);
  });

  it('builds two engine updates that install an executable fake engine and a patch that leaves a mark', async () => {
    const af = scratch('tilvex-af-');
    const list = (await call('GET', '/api/v1/framework/update/0')).data;
    for (const u of list) {
      const { link } = (await call('GET', `/api/v1/framework/download/${u.uuid}`)).data;
      const archive = path.join(af, `u${u.version}.zip`);
      fs.writeFileSync(archive, (await call('GET', link)).raw);
      const names = run('zipinfo', ['-1', archive]).stdout.split('\n').filter(Boolean);
      // The second update lies in one top folder, as the launcher's extractor allows.
      const top = u.version === 2 ? names[0] : '';
      assert.ok(names.every((n) => n.startsWith(top)));
      const stripped = names.map((n) => n.slice(top.length));
      for (const need of ['framework/VPinballX64.exe', 'framework/VPinballX.exe', 'framework/VPinMame/Setup64.exe',
        'framework/tables/', 'framework/VPinMame/roms/', 'framework/VPinMame/nvram/', 'patch.bat', 'patch/']) {
        assert.ok(stripped.includes(need), `update ${u.version} lacks ${need}`);
      }
      const out = path.join(af, `x${u.version}`);
      run('unzip', ['-q', archive, '-d', out]);
      const root = path.join(out, top);
      for (const exe of ['framework/VPinballX64.exe', 'framework/VPinballX.exe', 'framework/VPinMame/Setup64.exe']) {
        assert.ok(fs.statSync(path.join(root, exe)).mode & 0o100, `${exe} is executable`);
      }
      assert.match(fs.readFileSync(path.join(root, 'framework/VPinballX64.exe'), 'utf8'), new RegExp(`^engine_version=${u.version}$`, 'm'));
      // The launcher runs patch.bat with /bin/sh from another working folder.
      const patched = run('/bin/sh', [path.join(root, 'patch.bat')], { cwd: af });
      assert.match(patched.stdout, new RegExp(`update ${u.version} patched`));
      assert.match(fs.readFileSync(path.join(root, 'framework/patches.log'), 'utf8'), new RegExp(`^update ${u.version} patched at `, 'm'));
      assert.ok(fs.existsSync(path.join(root, `framework/release-notes-${u.version}.txt`)));
    }
  });

  it('puts an engine update with code page 437 names or a broken last entry in place of a version', async () => {
    const dir = scratch('tilvex-odd-engine-');
    const checks = {
      cp437: (file, raw) => {
        assert.ok(raw.includes(cp437Bytes(CP437_ENTRY_NAME)));
        assert.ok(!raw.includes(Buffer.from(CP437_ENTRY_NAME, 'utf8')));
        assert.equal(raw.readUInt16LE(6), 0, 'no UTF-8 flag');
        assert.equal(run('unzip', ['-tq', file], { allowFail: true }).status, 0);
      },
      'bad-entry': (file) => {
        const tested = run('unzip', ['-tq', file], { allowFail: true });
        assert.notEqual(tested.status, 0);
        assert.match(tested.stdout + tested.stderr, /framework\/broken\.bin[^\n]*bad CRC/);
      },
    };
    for (const [archive, check] of Object.entries(checks)) {
      await control('POST', 'reset');
      const before = (await call('GET', '/api/v1/framework/update/1')).data;
      const added = await control('POST', 'framework', { version: 2, archive });
      assert.equal(added.status, 200, JSON.stringify(added.data));
      const list = (await call('GET', '/api/v1/framework/update/1')).data;
      assert.deepEqual(list.map((u) => [u.uuid, u.version]), before.map((u) => [u.uuid, u.version]), 'replaced in place');
      const { link } = (await call('GET', `/api/v1/framework/download/${added.data.uuid}`)).data;
      const raw = (await call('GET', link)).raw;
      const file = path.join(dir, `${archive}.zip`);
      fs.writeFileSync(file, raw);
      check(file, raw);
    }
    assert.equal((await control('POST', 'framework', { version: 3, archive: 'rar' })).status, 400);
    await control('POST', 'reset');
  });

  it('turns a played NVRAM into the table high scores and keeps NVRAM per user', async () => {
    await control('POST', 'reset');
    const alice = await login('alice@tilvex.test', 'alice-pinball');
    const bob = await login('bob@tilvex.test', 'bob-pinball');
    const af = scratch('tilvex-play-');
    const fw = path.join(af, 'framework');
    const { link } = (await call('GET', `/api/v1/framework/download/${(await call('GET', '/api/v1/framework/update/0')).data[0].uuid}`)).data;
    fs.writeFileSync(path.join(af, 'u.zip'), (await call('GET', link)).raw);
    run('unzip', ['-q', path.join(af, 'u.zip'), '-d', af]);

    // Install table 1 as the launcher does: table into tables/, ROM into VPinMame/roms/.
    const dl = (await call('GET', '/api/v1/pinball/1/download', { token: alice })).data;
    fs.writeFileSync(path.join(fw, 'tables', dl.table.name), (await call('GET', dl.table.link)).raw);
    fs.writeFileSync(path.join(fw, 'VPinMame/roms', dl.rom.name), (await call('GET', dl.rom.link)).raw);
    const nvFile = path.join(fw, 'VPinMame/nvram', dl.rom.name.replace(/\..*$/, '.nv'));

    const nvramOf = async (token) => {
      const r = await call('GET', `/api/v1/pinball/1/download/${dl.version}/nvram`, { token });
      assert.equal(r.status, 200);
      assert.equal(typeof r.data, 'string');
      return (await call('GET', r.data)).raw;
    };
    // Bob has played before: his NVRAM differs from the release's, which alice gets.
    const bobNv = parseNvram(await nvramOf(bob));
    const aliceNv = await nvramOf(alice);
    assert.ok(bobNv.scores.some((s) => s.initials === 'BOB'));
    assert.ok(!parseNvram(aliceNv).scores.some((s) => s.initials === 'BOB'));

    fs.writeFileSync(nvFile, aliceNv);
    run(path.join(fw, 'VPinballX64.exe'), ['-minimized', '-exit', '-play', `tables/${dl.table.name}`], {
      cwd: fw, env: { ...process.env, TILVEX_FAKE_ENGINE_SLEEP: '0', TILVEX_FAKE_ENGINE_INITIALS: 'ALI', TILVEX_FAKE_ENGINE_SCORE: '9999999999' },
    });
    const played = fs.readFileSync(nvFile);
    const up = await call('POST', '/api/v1/pinball/1/score', { token: alice, form: nvramForm(played, dl.version) });
    assert.equal(up.status, 201, String(up.raw));

    const scores = (await call('GET', '/api/v1/pinball/1/scores')).data;
    assert.deepEqual(scores[0], { initials: 'ALI', score: 9999999999 });
    assert.equal(scores.filter((s) => s.initials === 'GRD').length, 1, 'a score seen in several uploads is listed once');
    assert.deepEqual(await nvramOf(alice), played, "alice's NVRAM is now her upload");
    assert.deepEqual(parseNvram(await nvramOf(bob)), bobNv, "bob's stays his");

    const uploads = (await control('GET', 'uploads')).data.filter((u) => u.email === 'alice@tilvex.test');
    assert.equal(uploads.length, 1);
    assert.deepEqual(Buffer.from(uploads[0].nvram_base64, 'base64'), played);
    assert.equal(uploads[0].release, dl.version);
  });
});

describe('launcher update', () => {
  const endpoint = () => `${svc.info.update}/launcher/update/1.0.7`;
  const ca = () => fs.readFileSync(path.join(svc.dir, 'ca.pem'));

  it('answers 204 over HTTPS until a release is offered, then a document whose bundle verifies only with the published key', async () => {
    await control('POST', 'reset');
    assert.equal((await httpsRequest(endpoint(), ca())).status, 204);

    const pub = fs.readFileSync(path.join(svc.dir, 'pubkey.b64'), 'utf8');
    assert.equal((await control('GET', 'pubkey')).data.pubkey, pub);
    // The comment line carries the key id without leading zeros, so only the shape is fixed.
    const [comment, keyLine] = Buffer.from(pub, 'base64').toString('utf8').split('\n');
    assert.match(comment, /^untrusted comment: minisign public key [0-9A-F]{1,16}$/);
    const key = Buffer.from(keyLine, 'base64');
    assert.equal(key.length, 42, 'algorithm, key id and Ed25519 key');
    assert.equal(key.subarray(0, 2).toString('latin1'), 'Ed');
    const withoutLeadingZeros = (hex) => hex.toUpperCase().replace(/^0+(?=.)/, '');
    assert.equal(
      withoutLeadingZeros(comment.split(' ').pop()),
      withoutLeadingZeros(Buffer.from(key.subarray(2, 10)).reverse().toString('hex')),
      'the comment names the key id of the key line',
    );
    const dir = scratch('tilvex-bundle-');
    for (const [signedBy, verifies] of [['service', true], ['other', false], ['corrupt', false]]) {
      assert.equal((await control('POST', 'update', { version: '1.0.8', signedBy })).status, 200);
      const r = await httpsRequest(endpoint(), ca(), { headers: { Accept: 'application/json' } });
      assert.equal(r.status, 200);
      const doc = JSON.parse(r.body);
      assert.equal(doc.version, '1.0.8');
      assert.ok(!Number.isNaN(Date.parse(doc.pub_date)));
      const entry = doc.platforms['windows-x86_64'];
      const bundle = await httpsRequest(entry.url, ca());
      assert.equal(bundle.status, 200);
      assert.equal(bundle.body.subarray(0, 4).toString('latin1'), 'PK\x03\x04');
      fs.writeFileSync(path.join(dir, 'b'), bundle.body);
      fs.writeFileSync(path.join(dir, 'b.minisig'), Buffer.from(entry.signature, 'base64'));
      const v = run('minisign', ['-V', '-P', keyLine, '-m', path.join(dir, 'b'), '-x', path.join(dir, 'b.minisig')], { allowFail: true });
      assert.equal(v.status === 0, verifies, `${signedBy}: ${v.stderr}`);
    }
    await control('DELETE', 'update');
    assert.equal((await httpsRequest(endpoint(), ca())).status, 204);
  });
});

describe('analytics and control', () => {
  it('defines umami.identify and umami.track, which reach the service', async () => {
    await control('POST', 'reset');
    const script = await call('GET', '/script.js');
    assert.match(script.headers.get('content-type'), /javascript/);
    const page = {
      document: { currentScript: { src: `${api}/script.js`, getAttribute: (n) => (n === 'data-website-id' ? 'site-1' : null) }, title: 'Tilvex Pinball' },
      location: { href: 'tilvex://localhost/desktop/home', hostname: 'localhost' },
      navigator: { language: 'en-US' },
      screen: { width: 1366, height: 768 },
      fetch,
      URL,
    };
    page.window = page;
    vm.runInNewContext(script.raw.toString('utf8'), page);
    await page.window.umami.identify({ email: 'alice@tilvex.test' });
    await page.window.umami.track('start_play', { table: 'Black Hole' });
    const events = (await control('GET', 'analytics')).data;
    const seen = events.map((e) => [e.type, e.name, e.data, e.website]);
    assert.deepEqual(seen, [
      ['pageview', null, null, 'site-1'],
      ['identify', null, { email: 'alice@tilvex.test' }, 'site-1'],
      ['event', 'start_play', { table: 'Black Hole' }, 'site-1'],
    ]);
    const reg = await call('GET', '/register');
    assert.equal(reg.status, 200);
    assert.match(reg.raw.toString(), /<form method="post"/);
  });

  it('goes offline, fails the next request of a kind, records logins and resets', async () => {
    await control('POST', 'reset');
    await control('POST', 'offline', { offline: true });
    await assert.rejects(fetch(`${api}/__health`), TypeError);
    await control('POST', 'offline', { offline: false });

    await control('POST', 'fail', { kind: 'default.getHealth', status: 503 });
    assert.equal((await call('GET', '/__health')).status, 503);
    assert.equal((await call('GET', '/__health')).status, 200, 'only the next one fails');

    const old = await login('alice@tilvex.test', 'alice-pinball');
    await call('POST', '/api/v1/user/login', { token: old, json: { email: 'alice@tilvex.test', password: 'bad' } });
    const logins = (await control('GET', 'logins')).data;
    assert.deepEqual(logins.map((l) => [l.email, l.ok, l.status]), [['alice@tilvex.test', true, 200], ['alice@tilvex.test', false, 401]]);
    assert.equal(logins[1].sentToken, logins[0].token, 'the token sent with a sign-in is recorded by fingerprint');
    assert.ok(!JSON.stringify(logins).includes(old), 'tokens are not stored in clear');

    await control('POST', 'reset');
    assert.equal((await call('GET', '/api/v1/user/me', { token: old })).status, 401, 'a reset drops the tokens');
    assert.deepEqual((await control('GET', 'logins')).data, []);
  });
});
