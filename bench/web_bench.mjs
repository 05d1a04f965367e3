// The page's benchmark in headless Chromium: the bytes the page transfers
// until the sample's slot list shows, the time to that list, and scene
// transitions per second in the page beside the native reader on the same
// key stream.
//   node bench/web_bench.mjs [SITE] [BUILD]    (defaults build/web, build)
// Prints a table and writes it to bench/WEB_RESULTS.md; targets: under 1 MB
// transferred, at least half the native transition rate.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

import { openBrowser, settle } from '../tests/web/browser.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const SITE = process.argv[2] || join(ROOT, 'build', 'web');
const BUILD = process.argv[3] || join(ROOT, 'build');
const LOADS = 5;
const SHORT = 2000;
const LONG = 12000;

// Two scenes that lead to each other, each with some text, so every key is
// one transition with a cleared and redrawn screen.
const LOOP_SOURCE = `@@title ループ
@@scene START
${'行ったり来たりの一行目。ここには少し長めの文が入っている。\n'.repeat(8)}?
向こうへ
THERE
?END
THERE
@@scene THERE
${'向こう側の一行。こちらにも同じくらいの文章がある。\n'.repeat(8)}?
戻る
START
?END
START
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measureLoad(chromium) {
  const times = [];
  let bytes = 0;
  let gzipped = 0;
  for (let i = 0; i < LOADS; i++) {
    const page = await chromium.newPage();
    const bodies = [];
    page.on('response', async (response) => {
      try {
        bodies.push(await response.buffer());
      } catch {
        // A response without a body (a redirect) transfers nothing here.
      }
    });
    const start = Date.now();
    await page.goto(`${chromium.origin}/`);
    await settle(page);
    await page.waitForFunction(() => document.getElementById('screen').textContent.includes('File 1 :'));
    times.push(Date.now() - start);
    await page.browserContext().close();
    if (i === 0) {
      bytes = bodies.reduce((sum, body) => sum + body.length, 0);
      gzipped = bodies.reduce((sum, body) => sum + gzipSync(body).length, 0);
    }
  }
  return { times, bytes, gzipped };
}

function packLoop(dir) {
  writeFileSync(join(dir, 'loop.src'), LOOP_SOURCE);
  const result = spawnSync(join(BUILD, 'zodedu-pack'), [join(dir, 'loop.src'), '-o', join(dir, 'LOOP')]);
  if (result.status !== 0) throw new Error(String(result.stderr));
  return readdirSync(dir).filter((name) => name.startsWith('LOOP.')).map((name) => join(dir, name));
}

// The native reader on the key stream: slot 1, then `count` choices; it ends
// when the keys run out.
function nativeSeconds(dir, count) {
  const keys = Buffer.from(`1${'1'.repeat(count)}`);
  const start = process.hrtime.bigint();
  spawnSync(join(BUILD, 'zodedu'), ['LOOP'], { cwd: dir, input: keys, stdio: ['pipe', 'ignore', 'ignore'] });
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// The same choices typed in the page as fast as it takes them: one key
// event a task. The reader has taken each key and waits again before the
// next task, since a key's whole step runs in the task that delivers it;
// the count of waits afterwards shows that no key was dropped.
async function pageRun(chromium, files, count, withinTask = false) {
  const page = await chromium.newPage();
  await page.goto(`${chromium.origin}/`);
  await settle(page);
  const before = Number(await page.$eval('body', (body) => body.dataset.waits));
  await (await page.$('#open')).uploadFile(...files);
  await settle(page, before);
  const next = Number(await page.$eval('body', (body) => body.dataset.waits));
  await page.keyboard.press('1');
  await settle(page, next);
  const first = Number(await page.$eval('body', (body) => body.dataset.waits));
  const seconds = await page.evaluate(async (n, microtasks) => {
    const channel = new MessageChannel();
    // A few turns of the microtask queue are enough for the reader to take
    // a key and wait again; without a task between keys, nothing is drawn
    // until the end.
    const yieldTask = microtasks ? async () => {
      for (let turn = 0; turn < 8; turn++) await null;
    } : () => new Promise((resolve) => {
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    });
    const start = performance.now();
    for (let typed = 0; typed < n; typed++) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: '1', bubbles: true }));
      await yieldTask();
    }
    return (performance.now() - start) / 1000;
  }, count, withinTask);
  await settle(page, first + count - 1);
  const taken = Number(await page.$eval('body', (body) => body.dataset.waits)) - first;
  await page.browserContext().close();
  if (taken !== count) throw new Error(`the page took ${taken} of ${count} keys`);
  return seconds;
}

const chromium = await openBrowser(SITE);
const work = mkdtempSync(join(tmpdir(), 'zodedu-web-bench-'));
try {
  const load = await measureLoad(chromium);
  const files = packLoop(work);
  const pageLong = await pageRun(chromium, files, LONG);
  const pageShort = await pageRun(chromium, files, SHORT);
  const pageRate = (LONG - SHORT) / (pageLong - pageShort);
  const stepRate = (LONG - SHORT) /
    ((await pageRun(chromium, files, LONG, true)) - (await pageRun(chromium, files, SHORT, true)));
  const nativeRuns = (count) => median([0, 1, 2, 3, 4].map(() => nativeSeconds(work, count)));
  const nativeRate = (LONG - SHORT) / (nativeRuns(LONG) - nativeRuns(SHORT));
  const rows = [
    ['bytes transferred to the slot list', `${load.bytes} (${load.gzipped} gzipped)`, 'under 1 MB', load.bytes < 1 << 20],
    ['load to the slot list, median ms', String(median(load.times)), '', true],
    ['scene transitions per second, page', pageRate.toFixed(0), '', true],
    ['scene transitions per second, page, keys without a task between them', stepRate.toFixed(0), '', true],
    ['scene transitions per second, native', nativeRate.toFixed(0), '', true],
    ['page against native', `${(pageRate / nativeRate * 100).toFixed(2)}%`, 'at least 50%', pageRate * 2 >= nativeRate],
  ];
  const table = ['| measure | value | target | met |', '|---|---|---|---|',
    ...rows.map(([name, value, target, met]) => `| ${name} | ${value} | ${target} | ${target ? (met ? 'yes' : 'NOT met') : ''} |`)];
  console.log(table.join('\n'));
  const browser = await chromium.browser.version();
  writeFileSync(join(ROOT, 'bench', 'WEB_RESULTS.md'), `# The page's benchmark

Made by \`node bench/web_bench.mjs\` on ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC
with ${browser}, headless, on ${cpus().length} cores (${cpus()[0].model}).

${table.join('\n')}

How the figures are made:

- Bytes: the bodies of every response the page receives until the
  sample's slot list shows (the page, its scripts, the WebAssembly reader
  and the sample gamebook), as served and as gzip would send them. Load
  time: from the start of navigation until the slot list is in \`#screen\`,
  in a fresh browser context each time, median of ${LOADS}.
- Transitions: a two-scene loop gamebook with eight lines of text a scene.
  The page gets one key event per task of the event loop, as fast as it
  takes them; the native reader reads the same keys from a pipe, its output
  going to /dev/null. Both rates come from the difference of a run of
  ${LONG} and one of ${SHORT} choices, so start-up cancels out; native runs
  are the median of five.
  The second page figure types the keys with only microtask turns between
  them: the reader's step, the page's host and its screen model, without
  the browser's task per key event or any drawing.
- The page is bound by the browser's round of the event loop per key (a
  task, the promise that resumes the reader, the drawing once a frame) and
  by turning every byte of output into the screen's text; the native
  reader writes its bytes to a pipe and never waits between keys.
`);
} finally {
  await chromium.close();
  rmSync(work, { recursive: true, force: true });
}
