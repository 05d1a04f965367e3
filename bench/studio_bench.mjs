// The studio's benchmark in headless Chromium: what its first load
// transfers, how soon after a pause in typing the sample's errors are on
// screen, and how long the map of a 500-scene source takes.
//   node bench/studio_bench.mjs [SITE]    (default build/web)
// Prints a table and writes it to bench/STUDIO_RESULTS.md; targets: at most
// 1.5 MB transferred on the first load, errors within 100 ms of the pause,
// the 500-scene map within 2 s.
import { readFileSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

import { openBrowser } from '../tests/web/browser.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const SITE = process.argv[2] || join(ROOT, 'build', 'web');
const ROUNDS = 15;
// The editor checks this long after the last keystroke (studio.js).
const PAUSE_MS = 300;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// 500 scenes as a gamebook has them: text, two or three ways on to scenes a
// little further on (one of them behind a flag), now and then a way back,
// and an ending every 50 scenes.
function bigSource(count) {
  const lines = ['@@title 大きな話', '@@param 名前 ユウ', ''];
  const label = (i) => `S${String(i).padStart(3, '0')}`;
  const flag = (i) => String((i % 400) + 1).padStart(3, '0');
  for (let i = 0; i < count; i++) {
    lines.push(`@@scene ${label(i)}`, `!${flag(i)}`, `場面${i}の一行目。%1は道を進む。`, `場面${i}の二行目。霧が深い。`);
    if (i % 50 === 49 || i === count - 1) {
      lines.push('おわり', '/');
      continue;
    }
    lines.push('?', '先へ進む', label(i + 1));
    lines.push('?', '脇道へ', label(Math.min(i + 2 + (i % 3), count - 1)));
    if (i % 10 === 5) lines.push(`?${flag(i - 3)}`, '来た道を戻る', label(i - 4));
    lines.push('?END', label(i + 1));
  }
  return `${lines.join('\n')}\n`;
}

const chromium = await openBrowser(SITE);
const version = await chromium.browser.version();
const rows = [];
let loadedFiles = [];
try {
  // First load: every body received until the studio is ready and the
  // sample checked, in a fresh context.
  const page = await chromium.newPage();
  await page.setViewport({ width: 1500, height: 950 });
  // The files served, read from the site: the browser may take a body
  // (the WebAssembly, compiled as it streams) before it can be asked for.
  const served = [];
  page.on('response', (response) => {
    const url = new URL(response.url());
    if (url.origin !== chromium.origin || response.status() !== 200) return;
    const path = decodeURIComponent(url.pathname);
    served.push(join(SITE, path.endsWith('/') ? `${path}index.html` : path));
  });
  const loadStart = Date.now();
  await page.goto(`${chromium.origin}/studio/`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true' && Number(document.body.dataset.checks) > 0,
    { timeout: 60000 });
  const loadMs = Date.now() - loadStart;
  await new Promise((resolve) => setTimeout(resolve, 500));
  const bodies = served.map((path) => readFileSync(path));
  const bytes = bodies.reduce((sum, body) => sum + body.length, 0);
  const gzipped = bodies.reduce((sum, body) => sum + gzipSync(body).length, 0);
  rows.push(['bytes transferred by the first load, to the sample checked', `${bytes} (${gzipped} gzipped)`,
    'at most 1.5 MB', bytes <= 1.5 * 1024 * 1024 ? 'yes' : 'NOT met']);
  rows.push(['first load to the sample checked, ms', String(loadMs), '', '']);
  loadedFiles = served.map((path) => path.slice(SITE.length));

  // Errors after a pause: a mistake typed at the end of the sample, then
  // removed, each time from the last key to the list drawn, less the pause.
  const latencies = [];
  const checkTimes = [];
  await page.evaluate(() => window.studio.goToLine(1e9));
  for (let round = 0; round < ROUNDS; round++) {
    const keys = round % 2 === 0 ? ['Enter', '?', 'A', '>'] : ['Backspace', 'Backspace', 'Backspace', 'Backspace'];
    for (const key of keys) await page.keyboard.press(key);
    await page.evaluate(() => { window.lastKeyAt = performance.now(); });
    const before = await page.$eval('body', (b) => Number(b.dataset.checks));
    const shownAt = await page.evaluate((n) => new Promise((resolve) => {
      const wait = () => {
        if (Number(document.body.dataset.checks) > n) {
          requestAnimationFrame(() => resolve(performance.now()));
        } else {
          setTimeout(wait, 1);
        }
      };
      wait();
    }), before);
    const lastKeyAt = await page.evaluate(() => window.lastKeyAt);
    latencies.push(shownAt - lastKeyAt - PAUSE_MS);
    checkTimes.push(Number(await page.$eval('body', (b) => b.dataset.checkTook)));
  }
  const latency = median(latencies);
  rows.push(['sample: errors on screen after the pause in typing, median ms', latency.toFixed(1), 'within 100 ms',
    latency <= 100 ? 'yes' : 'NOT met']);
  rows.push(['sample: pack and check in WebAssembly, median ms', median(checkTimes).toFixed(1), '', '']);

  // The map of 500 scenes: the first drawing (Graphviz loaded then), and
  // a redrawing after an edit.
  const source = bigSource(500);
  let packs = await page.$eval('body', (b) => Number(b.dataset.packs || 0));
  await page.evaluate((text) => window.studio.setText(text), source);
  await page.waitForFunction((n) => Number(document.body.dataset.packs) > n, { timeout: 60000 }, packs);
  rows.push(['500 scenes: pack and check in WebAssembly, ms', await page.$eval('body', (b) => b.dataset.checkTook), '', '']);
  const firstStart = await page.evaluate(() => performance.now());
  await page.click('#tab-map');
  await page.waitForFunction(() => document.getElementById('map').dataset.version === document.body.dataset.packs,
    { timeout: 60000 });
  const first = (await page.evaluate(() => performance.now())) - firstStart;
  const redraws = [];
  for (let round = 0; round < 5; round++) {
    packs = await page.$eval('body', (b) => Number(b.dataset.packs));
    await page.evaluate((text, r) => window.studio.setText(text.replace('場面0の一行目', `場面0の${r}行目`)), source, round);
    await page.waitForFunction((n) => document.getElementById('map').dataset.version === String(n + 1),
      { timeout: 60000 }, packs);
    redraws.push(Number(await page.$eval('#map', (m) => m.dataset.took)));
  }
  const redraw = median(redraws);
  rows.push(['500 scenes: map drawn after a good pack, first time (Graphviz loaded), ms', first.toFixed(0), '', '']);
  rows.push(['500 scenes: map redrawn after a good pack, median ms', redraw.toFixed(0), 'within 2 s',
    redraw <= 2000 ? 'yes' : 'NOT met']);
} finally {
  await chromium.close();
}

const table = ['| measure | value | target | met |', '|---|---|---|---|',
  ...rows.map((row) => `| ${row.join(' | ')} |`)].join('\n');
const text = `# The studio's benchmark

Made by \`node bench/studio_bench.mjs\` on ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC
with ${version}, headless, on ${cpus().length} cores.

${table}

How the figures are made:

- First load: the bodies of every response until the studio is ready and
  has checked the sample (its page, CodeMirror, the authoring tools as
  WebAssembly, the sample, the reader's script), as served and as gzip
  would send them. Graphviz (viz.js) loads only when the map is first
  shown, and the reader's WebAssembly when a reading starts. This run's
  files: ${loadedFiles.join(', ')}.
- Errors: a mistake typed at the end of the sample and taken away again,
  ${ROUNDS} times; from the last key to the frame after the list is drawn,
  less the ${PAUSE_MS} ms pause the editor waits before it checks.
- Map: a generated source of 500 scenes with two or three ways each; from
  the good pack to the map in the page (DOT from the tools, layout by
  Graphviz, links and tooltips added).
`;
writeFileSync(join(ROOT, 'bench', 'STUDIO_RESULTS.md'), text);
console.log(text);
