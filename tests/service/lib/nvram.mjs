// The fake engine's NVRAM format (tests/engine/README.md), a text file:
//
//   TILVEX-NVRAM 1
//   rom <rom name>
//   score <INITIALS> <SCORE>
//   ...
//
// The header line comes first; "score" lines hold 1 to 3 capital letters or digits and a whole
// number; lines of any other kind are ignored so that the format can grow.

export const NVRAM_HEADER = 'TILVEX-NVRAM 1';
export const MAX_SCORES = 10;

const SCORE_LINE = /^score ([A-Z0-9]{1,3}) ([0-9]{1,15})$/;

export function parseNvram(bytes) {
  const text = Buffer.from(bytes).toString('utf8');
  const lines = text.split(/\r?\n/);
  if (lines[0].trim() !== NVRAM_HEADER) throw new Error('not a Tilvex NVRAM image');
  let rom = null;
  const scores = [];
  for (const raw of lines.slice(1)) {
    const line = raw.trim();
    if (line === '') continue;
    if (line.startsWith('rom ')) {
      rom = line.slice(4).trim();
    } else if (line.startsWith('score ')) {
      const m = SCORE_LINE.exec(line);
      if (!m) throw new Error(`bad score line: ${line}`);
      scores.push({ initials: m[1], score: Number(m[2]) });
    }
  }
  return { rom, scores: sortScores(scores) };
}

export function formatNvram(rom, scores) {
  const lines = [NVRAM_HEADER, `rom ${rom}`];
  for (const s of sortScores(scores).slice(0, MAX_SCORES)) lines.push(`score ${s.initials} ${s.score}`);
  return Buffer.from(lines.join('\n') + '\n', 'utf8');
}

export function sortScores(scores) {
  return [...scores].sort((a, b) => b.score - a.score || a.initials.localeCompare(b.initials));
}

/** The table's list after an upload: every score seen so far, each pair once, best first. */
export function mergeScores(current, incoming) {
  const seen = new Set();
  const out = [];
  for (const s of sortScores([...current, ...incoming])) {
    const key = `${s.initials}\t${s.score}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ initials: s.initials, score: s.score });
  }
  return out.slice(0, MAX_SCORES);
}
