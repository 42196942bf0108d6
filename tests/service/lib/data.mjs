// Demo data of the stand-in service. Everything here is rebuilt by a reset.

export const DEMO_USERS = [
  {
    uuid: '1f6e3a52-8c1d-4b6e-9a51-2d1c0f7e4a11',
    username: 'alice',
    email: 'alice@tilvex.test',
    password: 'alice-pinball',
    admin: true,
    created_at: '2023-11-02T10:00:00.000Z',
  },
  {
    uuid: '7c2b9d80-4e3f-4a7b-8c65-93e0d5f1b822',
    username: 'bob',
    email: 'bob@tilvex.test',
    password: 'bob-pinball',
    admin: false,
    created_at: '2024-01-15T18:30:00.000Z',
  },
];

export const BRANDS = [
  { id: 1, name: 'Bally' },
  { id: 2, name: 'Williams' },
  { id: 3, name: 'Gottlieb' },
  { id: 4, name: 'Stern' },
];

// A table's `romName` is the ROM file stem: the ROM file is romName + ".zip", the engine's NVRAM
// file romName + ".nv". Colours tint the generated flyer.
export const TABLES = [
  {
    id: 1,
    name: 'Attack from Mars',
    slug: 'attack-from-mars',
    brand_id: 1,
    year: 1995,
    provider_name: 'VPW',
    provider_link: 'https://example.com/vpw/attack-from-mars',
    code: 'afm',
    active: true,
    colours: [[20, 30, 90], [200, 40, 40]],
    release: { id: 11, version: '1.1.0', useLegacy: 0, table: 'Attack from Mars (Bally 1995).vpx', romName: 'afm_113b' },
    scores: [
      ['GRD', 7500000000], ['MRS', 5200000000], ['ZAP', 3100000000], ['UFO', 1800000000], ['AAA', 950000000],
    ],
  },
  {
    id: 2,
    name: 'Medieval Madness',
    slug: 'medieval-madness',
    brand_id: 2,
    year: 1997,
    provider_name: 'Tilvex Studio',
    provider_link: 'https://example.com/tilvex-studio',
    code: 'mm',
    active: true,
    colours: [[60, 20, 80], [230, 180, 40]],
    release: { id: 21, version: '2.0.1', useLegacy: 0, table: 'Medieval_Madness.vpx', romName: 'mm_109c' },
    scores: [['KNG', 80000000], ['DRG', 62500000], ['PRS', 40000000], ['TRL', 21000000]],
  },
  {
    id: 3,
    name: 'Black Hole',
    slug: 'black-hole',
    brand_id: 3,
    year: 1981,
    // A credit without a link shows as plain text.
    provider_name: 'jpsalas',
    provider_link: '',
    code: 'blackhole',
    active: true,
    colours: [[5, 5, 20], [120, 60, 200]],
    // Played with the legacy engine (VPinballX.exe).
    release: { id: 31, version: '1.0', useLegacy: 1, table: 'Black Hole (Gottlieb 1981).vpx', romName: 'blkhol_l7' },
    scores: [['SPC', 2500000], ['GRV', 1750000], ['BLK', 900000]],
  },
  {
    id: 4,
    name: 'Cosmic Cruise',
    slug: 'cosmic-cruise',
    // A home-made table: no maker and no credit.
    brand_id: null,
    year: 2022,
    provider_name: '',
    provider_link: '',
    code: '',
    active: true,
    colours: [[10, 70, 60], [240, 240, 120]],
    release: { id: 41, version: '0.9', useLegacy: 0, table: 'cosmic_cruise.vpx', romName: 'cosmic' },
    scores: [],
  },
  {
    id: 5,
    name: 'Deadpool',
    slug: 'deadpool',
    brand_id: 4,
    year: 2018,
    provider_name: 'Tilvex Studio',
    provider_link: 'https://example.com/tilvex-studio',
    code: 'dp',
    // Withdrawn: only the full list of an administrator holds it.
    active: false,
    colours: [[120, 0, 0], [20, 20, 20]],
    release: { id: 51, version: '1.0.0', useLegacy: 0, table: 'Deadpool (Stern 2018).vpx', romName: 'dpool_110' },
    scores: [['DP', 123456789]],
  },
];

// An NVRAM that bob uploaded before, so the two demo users start with different NVRAM on table 1.
export const SEED_UPLOADS = [{ email: 'bob@tilvex.test', tableId: 1, extra: [['BOB', 9990000000]] }];

export const FRAMEWORK_UPDATES = [
  { uuid: 'b3f0c6a2-5d1e-4f7a-9c3b-0a1e2f3d4c01', version: 1, created_at: '2024-02-01T12:00:00.000Z', notes: 'First engine release' },
  // Wrapped in one top folder, which the launcher's extractor drops.
  { uuid: 'b3f0c6a2-5d1e-4f7a-9c3b-0a1e2f3d4c02', version: 2, created_at: '2024-04-10T12:00:00.000Z', notes: 'Engine fixes', wrap: 'tilvex-framework-2' },
];

export function buildNews(base) {
  return [
    {
      id: 3,
      title: 'Welcome to Tilvex Pinball',
      // Half an hour before midnight UTC: the shown date depends on the time zone.
      created_at: '2024-05-01T23:30:00.000Z',
      content:
        '<h3>Welcome!</h3><p>Install a table from the <b>Table Store</b> and play it in <i>Solo Play</i>.</p>' +
        '<script>window.__tilvexNewsScriptRan = true;</script>' +
        '<p>Read the <a href="https://example.com/guide" target="_blank">player guide</a>.</p>',
    },
    {
      id: 2,
      title: 'New table: Medieval Madness',
      created_at: '2024-04-20T09:15:00.000Z',
      content:
        `<p onclick="window.__tilvexNewsClickRan = true">Storm the castle!</p>` +
        `<img src="${base}/cdn/pinball/2/flyer.webp" alt="Medieval Madness" onerror="window.__tilvexNewsErrorRan = true">` +
        '<p><a href="javascript:window.__tilvexNewsLinkRan = true">Play now</a></p>',
    },
    {
      id: 1,
      title: 'Scheduled maintenance',
      created_at: '2024-03-10T06:00:00.000Z',
      content:
        '<style>body { display: none }</style><p>The service is down on <u>Sunday</u> from 02:00 to 04:00 UTC.</p>' +
        '<iframe src="https://example.com/status"></iframe><table><tr><td colspan="2">Status: planned</td></tr></table>',
    },
  ];
}

export const QUESTIONS = [
  // CR LF, a lone LF and a lone CR: four lines.
  { id: 1, title: 'How do I install a table?', content: 'Open the Table Store.\r\nPick a table.\nPress Install.\rThen press Play.' },
  // Two CR LF in a row: one blank line.
  { id: 2, title: 'Where are my scores?', content: 'Scores are uploaded after each game.\r\n\r\nThey show on the table page.' },
  {
    id: 3,
    title: 'Is my data safe?',
    content: '<b onclick="window.__tilvexQuestionClickRan = true">Yes.</b>\n<script>window.__tilvexQuestionScriptRan = true;</script>Your NVRAM stays yours.',
  },
  // No answer yet.
  { id: 4, title: 'Who makes the tables?' },
];
