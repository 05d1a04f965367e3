// The page's benchmark in headless Chromium: the bytes the page transfers
// until the sample's slot list shows, the time to that list, and scene
// transitions per second in the page beside the native reader on the same
// key stream, with the keys typed by a script (the page's counterpart of a
// pipe) and pressed as key events.
//   node bench/web_bench.mjs [SITE] [BUILD]    (defaults build/web, build)
// Prints a table and writes it to bench/WEB_RESULTS.md; targets: under 1 MB
// transferred, typed keys at least half the native transition rate.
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
// Typed keys and the native reader: many, for a difference well above the
// timer's and the browser's noise.
const TYPED_SHORT = 20000;
const TYPED_LONG = 220000;
const RUNS = 5;
// Key events, one a task, are slower by far.
const PRESSED_SHORT = 2000;
const PRESSED_LONG = 12000;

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

// A page with the loop gamebook open and slot 1 chosen, at its start scene.
async function loopPage(chromium, files) {
  const page = await chromium.newPage();
  await page.goto(`${chromium.origin}/`);
  await settle(page);
  const before = Number(await page.$eval('body', (body) => body.dataset.waits));
  await (await page.$('#open')).uploadFile(...files);
  await settle(page, before);
  const next = Number(await page.$eval('body', (body) => body.dataset.waits));
  await page.keyboard.press('1');
  await settle(page, next);
  return page;
}

// The same choices typed by a script (reader.typeKeys), all at once: from
// handing them over until the reader has read them all, written every
// scene and waits for the next key, with its last screen in the page's
// screen model. The drawing of that screen, once, follows at the next frame.
async function typedRun(chromium, files, count) {
  const page = await loopPage(chromium, files);
  const result = await page.evaluate(async (n) => {
    const keys = new Uint8Array(n).fill(0x31);
    const start = performance.now();
    const { state, unread } = await window.reader.typeKeys(keys);
    const seconds = (performance.now() - start) / 1000;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return { seconds, state, unread, screen: document.getElementById('screen').textContent };
  }, count);
  await page.browserContext().close();
  // An even count of choices leads back to the start scene.
  if (result.state !== 'key' || result.unread !== 0 || !result.screen.includes('行ったり来たりの一行目')) {
    throw new Error(`the page did not read ${count} typed keys through: ${result.state}, ${result.unread} unread`);
  }
  return result.seconds;
}

// The same choices pressed as key events, one a task of the event loop, as
// fast as the page takes them. The reader has taken each key and waits
// again before the next task, since a key's whole step runs in the task
// that delivers it; the count of waits afterwards shows that no key was
// dropped.
async function pressedRun(chromium, files, count) {
  const page = await loopPage(chromium, files);
  const first = Number(await page.$eval('body', (body) => body.dataset.waits));
  const seconds = await page.evaluate(async (n) => {
    const channel = new MessageChannel();
    const nextTask = () => new Promise((resolve) => {
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    });
    const start = performance.now();
    for (let pressed = 0; pressed < n; pressed++) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: '1', bubbles: true }));
      await nextTask();
    }
    return (performance.now() - start) / 1000;
  }, count);
  await settle(page, first + count - 1);
  const taken = Number(await page.$eval('body', (body) => body.dataset.waits)) - first;
  await page.browserContext().close();
  if (taken !== count) throw new Error(`the page took ${taken} of ${count} keys`);
  return seconds;
}

// Transitions per second from the median times of runs of a long and a
// short key stream, so that start-up cancels out.
const rate = (times, short, long) => (long - short) / (median(times[long]) - median(times[short]));

// Runs of each of `runners` (name: function of a count), taken in turns so
// that a change in the machine's load falls on all of them alike; gives the
// times of each by count.
async function interleaved(runners, counts, runs) {
  const times = Object.fromEntries(Object.keys(runners).map((name) => [name, Object.fromEntries(counts.map((n) => [n, []]))]));
  for (let i = 0; i < runs; i++) {
    for (const [name, run] of Object.entries(runners)) {
      for (const n of counts) times[name][n].push(await run(n));
    }
  }
  return times;
}

const chromium = await openBrowser(SITE);
const work = mkdtempSync(join(tmpdir(), 'zodedu-web-bench-'));
try {
  const load = await measureLoad(chromium);
  const files = packLoop(work);
  const times = await interleaved({
    typed: (n) => typedRun(chromium, files, n),
    native: (n) => nativeSeconds(work, n),
  }, [TYPED_SHORT, TYPED_LONG], RUNS);
  const typedRate = rate(times.typed, TYPED_SHORT, TYPED_LONG);
  const nativeRate = rate(times.native, TYPED_SHORT, TYPED_LONG);
  const pressed = await interleaved({ pressed: (n) => pressedRun(chromium, files, n) }, [PRESSED_SHORT, PRESSED_LONG], 1);
  const pressedRate = rate(pressed.pressed, PRESSED_SHORT, PRESSED_LONG);
  const percent = (value) => `${(value * 100).toFixed(value < 0.1 ? 2 : 1)}%`;
  const rows = [
    ['bytes transferred to the slot list', `${load.bytes} (${load.gzipped} gzipped)`, 'under 1 MB', load.bytes < 1 << 20],
    ['load to the slot list, median ms', String(median(load.times)), '', true],
    ['scene transitions per second, page, keys typed by a script', typedRate.toFixed(0), '', true],
    ['scene transitions per second, page, one key event per task', pressedRate.toFixed(0), '', true],
    ['scene transitions per second, native, keys from a pipe', nativeRate.toFixed(0), '', true],
    ['page with typed keys against native', percent(typedRate / nativeRate), 'at least 50%', typedRate * 2 >= nativeRate],
    ['page with key events against native', percent(pressedRate / nativeRate), '', true],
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
- Transitions: a two-scene loop gamebook with eight lines of text a scene;
  each key is one choice, a cleared screen and a new scene. Every rate
  comes from the difference of a long and a short key stream, so start-up
  cancels out.
- Native: the reader reads the keys from a pipe (slot 1, then
  ${TYPED_LONG} or ${TYPED_SHORT} choices), its output going to /dev/null;
  median of ${RUNS} runs, taken in turns with those of typed keys.
- Typed keys: the same choices handed to the page at once by
  \`reader.typeKeys\`, the page's counterpart of the pipe. The reader takes
  each key without suspending, writes every scene, and the page scans all
  of that output for its escape sequences and builds its screen model from
  what follows the last erase; the time runs until the reader waits for the
  next key with that screen in the model. Drawing it takes one frame
  afterwards, whatever the count of keys. Median of ${RUNS} runs, a fresh
  page each.
- Key events: ${PRESSED_LONG} or ${PRESSED_SHORT} keydown events, one a task
  of the event loop, as fast as the page takes them. Each wakes the reader
  through Asyncify (it suspends in every key read), and the page draws once
  a frame; keys pressed while it is busy would be dropped, as on DOS, so
  each waits for the one before. This is bound by the browser's round of
  the event loop per key, not by the reader.
`);
} finally {
  await chromium.close();
  rmSync(work, { recursive: true, force: true });
}
