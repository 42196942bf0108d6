// The fake engine (tests/engine) plays a game the way the launcher and the service expect.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, it } from 'node:test';
import { ENGINE_DIR, readJsonLines, run, tempDir } from './helpers.mjs';
import { formatNvram, parseNvram } from './lib/nvram.mjs';

const dirs = [];
afterEach(() => {
  for (const d of dirs.splice(0)) fs.rmSync(d, { recursive: true, force: true });
});

/** A framework folder as an engine update leaves it, with one installed table. */
function framework({ rom = 'abc', romZip = true, nvram } = {}) {
  const fw = path.join(tempDir('tilvex-fw-'), 'framework');
  dirs.push(path.dirname(fw));
  for (const d of ['tables', 'VPinMame/roms', 'VPinMame/nvram']) fs.mkdirSync(path.join(fw, d), { recursive: true });
  for (const exe of ['VPinballX64.exe', 'VPinballX.exe']) {
    fs.copyFileSync(path.join(ENGINE_DIR, 'vpinballx.sh'), path.join(fw, exe));
    fs.chmodSync(path.join(fw, exe), 0o755);
  }
  fs.copyFileSync(path.join(ENGINE_DIR, 'setup64.sh'), path.join(fw, 'VPinMame/Setup64.exe'));
  fs.chmodSync(path.join(fw, 'VPinMame/Setup64.exe'), 0o755);
  fs.writeFileSync(path.join(fw, 'tables', 'My Table (1990).vpx'), `TILVEX-FAKE-VPX 1\nname=My Table\nrom=${rom}\n# padding\n`);
  if (romZip) fs.writeFileSync(path.join(fw, 'VPinMame/roms', `${rom}.zip`), 'PK');
  if (nvram !== undefined) fs.writeFileSync(path.join(fw, 'VPinMame/nvram', `${rom}.nv`), nvram);
  return fw;
}

function play(fw, { exe = 'VPinballX64.exe', env = {}, table = 'tables/My Table (1990).vpx' } = {}) {
  return run(path.join(fw, exe), ['-minimized', '-exit', '-play', table], {
    cwd: fw, allowFail: true, env: { ...process.env, TILVEX_FAKE_ENGINE_SLEEP: '0', ...env },
  });
}

const scores = (pairs) => pairs.map(([initials, score]) => ({ initials, score }));

describe('fake engine', () => {
  it('records its start and end with argv, working folder and program, and exits with the chosen status', () => {
    const fw = framework({ nvram: formatNvram('abc', []) });
    const r = play(fw, { exe: 'VPinballX.exe', env: { TILVEX_FAKE_ENGINE_EXIT: '3' } });
    assert.equal(r.status, 3);
    const [start, end] = readJsonLines(path.join(fw, 'engine-runs.log'));
    assert.equal(start.event, 'start');
    assert.equal(start.program, 'VPinballX.exe');
    assert.deepEqual(start.argv, ['-minimized', '-exit', '-play', 'tables/My Table (1990).vpx']);
    assert.equal(start.cwd, fs.realpathSync(fw));
    assert.equal(end.event, 'end');
    assert.equal(end.exit, 3);
    assert.equal(end.rom, 'abc');
  });

  it('adds one score to the NVRAM of the ROM named in the table file', () => {
    const cases = [
      {
        name: 'existing NVRAM: a new best score',
        nvram: formatNvram('abc', scores([['AAA', 500], ['BBB', 300]])),
        env: {},
        want: [['YOU', 10500], ['AAA', 500], ['BBB', 300]],
        before: 'present',
      },
      {
        name: 'chosen initials and score land in order',
        nvram: formatNvram('abc', scores([['AAA', 500], ['BBB', 300]])),
        env: { TILVEX_FAKE_ENGINE_INITIALS: 'zz', TILVEX_FAKE_ENGINE_SCORE: '400' },
        want: [['AAA', 500], ['ZZ', 400], ['BBB', 300]],
        before: 'present',
      },
      { name: 'no NVRAM yet', nvram: undefined, env: {}, want: [['YOU', 1000000]], before: 'absent' },
      { name: 'an image of another format', nvram: 'garbage\nscore X 1\n', env: {}, want: [['YOU', 1000000]], before: 'unreadable' },
      {
        name: 'a full table keeps ten scores',
        nvram: formatNvram('abc', scores(Array.from({ length: 10 }, (_, i) => [`P${i}`, 1000 + i]))),
        env: { TILVEX_FAKE_ENGINE_SCORE: '1' },
        want: Array.from({ length: 10 }, (_, i) => [`P${9 - i}`, 1009 - i]),
        before: 'present',
      },
    ];
    for (const c of cases) {
      const fw = framework({ nvram: c.nvram });
      assert.equal(play(fw, { env: c.env }).status, 0, c.name);
      const parsed = parseNvram(fs.readFileSync(path.join(fw, 'VPinMame/nvram/abc.nv')));
      assert.equal(parsed.rom, 'abc', c.name);
      assert.deepEqual(parsed.scores, scores(c.want), c.name);
      const end = readJsonLines(path.join(fw, 'engine-runs.log')).at(-1);
      assert.equal(end.nvram_before, c.before, c.name);
      assert.equal(end.nvram, 'VPinMame/nvram/abc.nv', c.name);
    }
  });

  it('touches no NVRAM when the ROM is missing, the table is missing or names no plain ROM', () => {
    const cases = [
      ['ROM not installed', { romZip: false }, undefined],
      ['table missing', {}, 'tables/none.vpx'],
      ['ROM name with a path', { rom: '../../escape', romZip: false }, undefined],
    ];
    for (const [name, opts, table] of cases) {
      const fw = framework(opts);
      assert.equal(play(fw, { table }).status, 0, name);
      assert.deepEqual(fs.readdirSync(path.join(fw, 'VPinMame/nvram')), [], name);
      assert.ok(!fs.existsSync(path.join(path.dirname(fw), 'escape.nv')), name);
      const end = readJsonLines(path.join(fw, 'engine-runs.log')).at(-1);
      assert.equal(end.added, null, name);
    }
  });

  it('writes its records where TILVEX_FAKE_ENGINE_LOG says; Setup64.exe records its start', () => {
    const fw = framework();
    const log = path.join(path.dirname(fw), 'runs.jsonl');
    assert.equal(play(fw, { env: { TILVEX_FAKE_ENGINE_LOG: log } }).status, 0);
    assert.deepEqual(readJsonLines(log).map((e) => e.event), ['start', 'end']);
    assert.ok(!fs.existsSync(path.join(fw, 'engine-runs.log')));

    run(path.join(fw, 'VPinMame/Setup64.exe'), [], { cwd: path.dirname(fw) });
    const [setup] = readJsonLines(path.join(fw, 'engine-runs.log'));
    assert.equal(setup.program, 'Setup64.exe');
    assert.equal(setup.event, 'start');
  });
});
