// The page's benchmark in headless Chromium: the bytes the page transfers
// until the sample's slot list shows, the time to that list, and a first
// reading in the page beside the native reader on the same story, the
// benchmark's reading story of 6,800 distinct scenes, read once through
// (every scene once) and twice through (the second time in another order),
// with the keys typed by a script (the page's counterpart of a pipe); and
// the same choices pressed as key events.
//   node bench/web_bench.mjs [SITE] [BUILD]    (defaults build/web, build-bench)
// BUILD holds the native reader and the bench tools (built there, Release,
// brought up to date at each run). Prints a table and writes it to
// bench/WEB_RESULTS.md; targets: at most 300 KB transferred, typed keys at
// least half the native rate.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

import { openBrowser, settle } from '../tests/web/browser.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const SITE = process.argv[2] || join(ROOT, 'build', 'web');
const BUILD = process.argv[3] || join(ROOT, 'build-bench');
const GEN = join(BUILD, 'bench', 'zodedu_bench_gen');
const LOADS = 5;
const RUNS = 9;
// Choices typed: none (the first scene only, which start-up costs), once
// through and twice through; every rate is the difference of a reading and
// the first scene alone.
const LABELS = 6800;
const ONCE = LABELS - 1;
const TWICE = 2 * LABELS - 1;
// Key events, one a task, are slower by far.
const PRESSED_SHORT = 500;
const PRESSED_LONG = 2500;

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

function run(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: 'latin1', ...options });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// The reading story and the digits of its choices twice through; and the
// label a count of them leads to.
function makeStory(dir) {
  // Built every time (nothing to do when it is up to date): a reader left
  // from older sources would be timed against today's page.
  if (!existsSync(join(BUILD, 'CMakeCache.txt'))) {
    run('cmake', ['-S', join(ROOT, 'bench'), '-B', BUILD, '-DCMAKE_BUILD_TYPE=Release']);
  }
  run('cmake', ['--build', BUILD, '--target', 'zodedu', 'zodedu_bench_gen']);
  run(GEN, ['story', '--dir', dir, '--name', 'BENCH', '--reading', '1']);
  const keys = join(dir, 'twice.keys');
  run(GEN, ['reading-keys', '--out', keys, '--times', '2', '--quit', '0', '--reading', '1']);
  const digits = readFileSync(keys, 'latin1').slice(2);
  const labelAfter = (count) => {
    writeFileSync(join(dir, 'part.keys'), `1\n${digits.slice(0, count)}`, 'latin1');
    return Number(/label=S(\d+)/.exec(run(GEN, ['route', '--keys', join(dir, 'part.keys'), '--reading', '1']))[1]);
  };
  const files = ['KTB', 'KTJ', 'K01', 'K02', 'K03', 'K04'].map((extension) => join(dir, `BENCH.${extension}`));
  return { files, digits, labelAfter, fresh: readFileSync(join(dir, 'BENCH.K01')) };
}

// The native reader on the reading's first `count` choices: slot 1, the
// parameter line, the choices; it ends when the keys run out. Wall time, as
// the page's.
function nativeSeconds(dir, story, count) {
  writeFileSync(join(dir, 'BENCH.K01'), story.fresh);
  const keys = Buffer.from(`1\n${story.digits.slice(0, count)}`, 'latin1');
  const start = process.hrtime.bigint();
  spawnSync(join(BUILD, 'zodedu'), ['BENCH'], { cwd: dir, input: keys, stdio: ['pipe', 'ignore', 'ignore'] });
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// A page with the reading story open and slot 1 chosen, asking for the
// parameter.
async function storyPage(chromium, story) {
  const page = await chromium.newPage();
  await page.goto(`${chromium.origin}/`);
  await settle(page);
  const before = Number(await page.$eval('body', (body) => body.dataset.waits));
  await (await page.$('#open')).uploadFile(...story.files);
  await settle(page, before);
  const next = Number(await page.$eval('body', (body) => body.dataset.waits));
  await page.keyboard.press('1');
  await settle(page, next);
  return page;
}

// The parameter line and the first `count` choices typed by a script
// (reader.typeKeys), all at once: from handing them over until the reader
// has read them all, written every scene and waits for the next key, with
// its last screen in the page's screen model. The drawing of that screen,
// once, follows at the next frame.
async function typedRun(chromium, story, count) {
  const page = await storyPage(chromium, story);
  const result = await page.evaluate(async (text) => {
    const keys = Uint8Array.from(text, (c) => c.charCodeAt(0));
    const start = performance.now();
    const { state, unread } = await window.reader.typeKeys(keys);
    const seconds = (performance.now() - start) / 1000;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return { seconds, state, unread, screen: document.getElementById('screen').textContent };
  }, `\n${story.digits.slice(0, count)}`);
  await page.browserContext().close();
  const mark = `場面 ${story.labelAfter(count)} `;
  if (result.state !== 'key' || result.unread !== 0 || !result.screen.includes(mark)) {
    throw new Error(`the page did not read ${count} typed choices through: ${result.state}, ${result.unread} unread`);
  }
  return result.seconds;
}

// The same choices pressed as key events, one a task of the event loop, as
// fast as the page takes them. The reader has taken each key and waits
// again before the next task, since a key's whole step runs in the task
// that delivers it; the count of waits afterwards shows that no key was
// dropped.
async function pressedRun(chromium, story, count) {
  const page = await storyPage(chromium, story);
  // The count of waits is read once the frame after the wait has drawn it
  // (the page writes it with the screen); read before, it is one short.
  const first = await page.evaluate(async () => {
    await window.reader.typeKeys(Uint8Array.of(0x0a));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return Number(document.body.dataset.waits);
  });
  const seconds = await page.evaluate(async (digits) => {
    const channel = new MessageChannel();
    const nextTask = () => new Promise((resolve) => {
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    });
    const start = performance.now();
    for (const key of digits) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
      await nextTask();
    }
    return (performance.now() - start) / 1000;
  }, story.digits.slice(0, count));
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
  const story = makeStory(work);
  const counts = [0, ONCE, TWICE];
  const times = await interleaved({
    typed: (n) => typedRun(chromium, story, n),
    native: (n) => nativeSeconds(work, story, n),
  }, counts, RUNS);
  const rates = {};
  for (const [name, count] of [['once', ONCE], ['twice', TWICE]]) {
    rates[name] = { typed: rate(times.typed, 0, count), native: rate(times.native, 0, count) };
  }
  const pressed = await interleaved({ pressed: (n) => pressedRun(chromium, story, n) }, [PRESSED_SHORT, PRESSED_LONG], 1);
  const pressedRate = rate(pressed.pressed, PRESSED_SHORT, PRESSED_LONG);
  const percent = (value) => `${(value * 100).toFixed(value < 0.1 ? 2 : 1)}%`;
  const rows = [
    ['bytes transferred to the slot list', `${load.bytes} (${load.gzipped} gzipped)`, 'at most 300 KB', load.bytes <= 300 * 1024],
    ['load to the slot list, median ms', String(median(load.times)), '', true],
  ];
  for (const [name, title] of [['once', 'once through'], ['twice', 'twice through']]) {
    const { typed, native } = rates[name];
    rows.push(
      [`first reading ${title}, scenes per second, page, keys typed by a script`, typed.toFixed(0), '', true],
      [`first reading ${title}, scenes per second, native, keys from a pipe`, native.toFixed(0), '', true],
      [`first reading ${title}, page with typed keys against native`, percent(typed / native), 'at least 50%', typed * 2 >= native],
    );
  }
  rows.push(
    ['first reading, scenes per second, page, one key event per task', pressedRate.toFixed(0), '', true],
    ['first reading, page with key events against native (once through)', percent(pressedRate / rates.once.native), '', true],
  );
  const table = ['| measure | value | target | met |', '|---|---|---|---|',
    ...rows.map(([name, value, target, met]) => `| ${name} | ${value} | ${target} | ${target ? (met ? 'yes' : 'NOT met') : ''} |`)];
  console.log(table.join('\n'));
  const browser = await chromium.browser.version();
  const commit = spawnSync('git', ['-C', ROOT, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).stdout.trim();
  writeFileSync(join(ROOT, 'bench', 'WEB_RESULTS.md'), `# The page's benchmark

Made by \`node bench/web_bench.mjs\` on ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC,
commit ${commit || 'unknown'}, with ${browser}, headless, on ${cpus().length} cores (${cpus()[0].model}).

${table.join('\n')}

How the figures are made:

- Bytes: the bodies of every response the page receives until the
  sample's slot list shows (the page, its scripts, the WebAssembly reader
  and the sample gamebook), as served and as gzip would send them. Load
  time: from the start of navigation until the slot list is in \`#screen\`,
  in a fresh browser context each time, median of ${LOADS}.
- The story is the one of \`bench/run.sh\`'s first reading: 6800 labels,
  every one a scene of its own (command blocks, colour lines, 4 to 8 text
  lines with a parameter, 3 to 6 offered choices behind conditions), opened
  in the page from its files. A first reading is slot 1 (fresh), the
  parameter line, then the choices that show every scene once (${ONCE}
  choices), and for twice through once more around the scenes in another
  order (${TWICE} in all). A rate is the choices over the difference of the
  time of the reading and of the parameter line alone (the first scene), so
  start-up cancels out.
- Native: the Release reader of \`${BUILD.startsWith(ROOT) ? BUILD.slice(ROOT.length + 1) : BUILD}\` reads the
  same keys from a pipe, its output going to /dev/null, wall time until it
  ends at the end of its input; median of ${RUNS} runs, taken in turns with
  those of typed keys.
- Typed keys: the same keys handed to the page at once by
  \`reader.typeKeys\`, the page's counterpart of the pipe. The reader takes
  each key without suspending, writes every scene, and the page scans all
  of that output for its escape sequences and builds its screen model from
  what follows the last erase; the time runs until the reader waits for the
  next key with the expected last scene in the model. Drawing it takes one
  frame afterwards, whatever the count of keys. Median of ${RUNS} runs, a
  fresh page each.
- Key events: the first ${PRESSED_LONG} or ${PRESSED_SHORT} choices of the
  reading as keydown events, one a task of the event loop, as fast as the
  page takes them. Each wakes the reader through Asyncify (it suspends in
  every key read), and the page draws once a frame; keys pressed while it
  is busy would be dropped, as on DOS, so each waits for the one before.
  This is bound by the browser's round of the event loop per key, not by
  the reader.
`);
} finally {
  await chromium.close();
  rmSync(work, { recursive: true, force: true });
}
