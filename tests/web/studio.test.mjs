// The studio in headless Chromium: a mistake typed into a scene is listed at
// its line and marked in the gutter, and goes when it is fixed; the errors,
// the findings, the walks and the packed files are those of the native
// zodedu-check and zodedu-pack on the same source; the pane beside the
// editor plays the story to an ending, from the start or from the scene
// under the cursor with chosen flags, and an edit leaves a reading alone;
// the map's scenes lead to their lines and its conditional ways name their
// conditions; the source is kept in the studio's own database and goes to
// and from .src files; the book published as one HTML file is zodedu-pack
// --web-file's, and reads to an ending from the disk.
//   node --test tests/web/studio.test.mjs   (ZODEDU_WEB_SITE: the built page,
//   default build/web; ZODEDU_BUILD_DIR: the native build, default build)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { unzipSync } from 'fflate';

import { openBrowser, play, screenText, settle, tabTo } from './browser.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SITE = process.env.ZODEDU_WEB_SITE || join(ROOT, 'build', 'web');
const BUILD = process.env.ZODEDU_BUILD_DIR || join(ROOT, 'build');

// Two scenes and a way to a third that is missing, which zodedu-pack
// refuses but packs as a draft; GOAL shows a line only while flag 5 is
// set, and ends the story.
const STORY = `@@title テスト
@@scene START
はじまりの部屋。
?
ゴールへ
GOAL
?
どこかへ
NOWHERE
?END
GOAL
@@scene GOAL
?005
フラグ5が立っている。
ゴールに着いた。
/
`;
// The same, finished: its second way leads to GOAL too.
const FINISHED = STORY.replace('NOWHERE', 'GOAL');

let chromium;
let work;

before(async () => {
  chromium = await openBrowser(SITE);
  work = mkdtempSync(join(tmpdir(), 'zodedu-studio-'));
});

after(async () => {
  await chromium?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// `languages`: what the browser asks for (headless Chromium asks for
// English by itself).
async function openStudio(downloads, languages = null) {
  const page = await chromium.newPage(downloads);
  if (languages) {
    await page.evaluateOnNewDocument((list) => {
      Object.defineProperty(navigator, 'languages', { get: () => list });
      Object.defineProperty(navigator, 'language', { get: () => list[0] });
    }, languages);
  }
  await page.setViewport({ width: 1500, height: 950 });
  await page.goto(`${chromium.origin}/studio/`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true' && Number(document.body.dataset.checks) > 0,
    { timeout: 30000 });
  return page;
}

function checks(page) {
  return page.$eval('body', (body) => Number(body.dataset.checks || 0));
}

// Waits for the check after `before` checks and gives what it listed.
async function problemsAfter(page, count) {
  await page.waitForFunction((n) => Number(document.body.dataset.checks) > n, { timeout: 20000 }, count);
  return listed(page, '#problems');
}

function listed(page, list) {
  return page.$$eval(`${list} button`, (buttons) => buttons.map((b) => ({
    line: Number(b.dataset.line), message: b.dataset.message,
  })));
}

async function setSource(page, text) {
  const count = await checks(page);
  await page.evaluate((t) => window.studio.setText(t), text);
  return problemsAfter(page, count);
}

// The lines of a native tool's `output` about the source at `path`, as
// {line, message}.
function sourceLines(output, path) {
  return output.split('\n').filter((line) => line.startsWith(path)).map((line) => {
    const match = /^(?::(\d+))?: (.*)$/.exec(line.slice(path.length));
    return { line: Number(match[1] || 0), message: match[2] };
  });
}

// Runs the native `tool` on `text` as story.src under the locale `locale`
// names (English by default).
function nativeRun(tool, text, args, locale) {
  const path = join(work, 'story.src');
  writeFileSync(path, text);
  const env = { ...process.env };
  for (const name of ['LC_ALL', 'LC_MESSAGES', 'LANG', 'LANGUAGE']) delete env[name];
  const run = spawnSync(join(BUILD, tool), [path, ...args], { encoding: 'utf8', env: { ...env, ...locale } });
  assert.ok(run.status === 0 || run.status === 1, run.stderr);
  return { path, run };
}

// What the native zodedu-check lists for `text` with `args`, as {line, message}.
function nativeCheck(text, args = [], locale = { LC_ALL: 'C' }) {
  const { path, run } = nativeRun('zodedu-check', text, args, locale);
  const lines = run.stdout.split('\n').filter(Boolean);
  for (const line of lines) assert.ok(line.startsWith(path), line);
  return sourceLines(run.stdout, path);
}

// The errors the native zodedu-pack refuses `text` for, as {line, message}.
function nativePack(text, locale = { LC_ALL: 'C' }) {
  const { path, run } = nativeRun('zodedu-pack', text, ['-o', join(work, 'refused', 'BOOK')], locale);
  return sourceLines(run.stderr, path);
}

// What the studio lists for `text`: zodedu-pack's errors, then
// zodedu-check's findings but those the packer's errors stand for.
function nativeStudio(text, locale = { LC_ALL: 'C' }) {
  const refused = nativePack(text, locale);
  const said = (f) => refused.some((r) => r.line === f.line && (f.message === r.message || f.message.endsWith(`: ${r.message}`)));
  return [...refused, ...nativeCheck(text, [], locale).filter((f) => !said(f))];
}

// The lines of the gutter's markers, by severity.
function gutterMarks(page) {
  return page.evaluate(() => {
    const marks = [];
    for (const marker of document.querySelectorAll('.cm-gutter-lint .cm-lint-marker')) {
      const element = marker.closest('.cm-gutterElement');
      const severity = marker.className.match(/cm-lint-marker-(\w+)/)[1];
      marks.push({ severity, top: element.getBoundingClientRect().top });
    }
    const lines = Array.from(document.querySelectorAll('.cm-lineNumbers .cm-gutterElement'))
      .filter((e) => /^\d+$/.test(e.textContent))
      .map((e) => ({ line: Number(e.textContent), top: e.getBoundingClientRect().top }));
    return marks.map((m) => ({
      severity: m.severity,
      line: lines.find((l) => Math.abs(l.top - m.top) < 2)?.line,
    }));
  });
}

async function cursorLine(page) {
  return page.evaluate(() => window.studio.cursorLine());
}

// Waits until the player waits for a key or a line, or has ended, whichever
// of `wanted` comes, as its wait `after` or a later one (an end counts as a
// wait), drawn.
async function playerState(page, wanted, after = 0) {
  await page.waitForFunction(
    (states, n) => {
      const { state, waits, shown } = document.getElementById('player-screen').dataset;
      if (!states.includes(state)) return false;
      return Number(waits) >= n && Number(shown || 0) >= n;
    },
    { timeout: 20000 }, wanted, after);
  return page.$eval('#player-screen', (s) => ({ state: s.dataset.state, waits: Number(s.dataset.waits), text: s.textContent }));
}

async function pressInPlayer(page, key) {
  const { waits } = await page.$eval('#player-screen', (s) => ({ waits: Number(s.dataset.waits) }));
  await page.focus('#player-screen');
  await page.keyboard.press(key);
  return playerState(page, ['key', 'line', 'ended'], waits + 1);
}

// A new reading starts on the same screen: its first wait is the one after
// the waits already counted, and until it is drawn the screen still shows
// the reading before.
async function startPlaying(page, button, wanted = ['key', 'line']) {
  const { waits } = await page.$eval('#player-screen', (s) => ({ waits: Number(s.dataset.waits || 0) }));
  await page.click(button);
  return playerState(page, wanted, waits + 1);
}

// The text the studio's database keeps for the source `name`.
function storedSource(page, name) {
  return page.evaluate((wanted) => new Promise((resolve, reject) => {
    const open = indexedDB.open('zodedu-studio');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const get = open.result.transaction('sources').objectStore('sources').get(wanted);
      get.onerror = () => reject(get.error);
      get.onsuccess = () => {
        open.result.close();
        resolve(get.result ? get.result.text : null);
      };
    };
  }), name);
}

async function waitStored(page, name, text) {
  const deadline = Date.now() + 5000;
  while ((await storedSource(page, name)) !== text) {
    if (Date.now() > deadline) throw new Error(`${name} was not kept as it was typed`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function waitForDownload(downloads, name) {
  const path = join(downloads, name);
  const deadline = Date.now() + 10000;
  while (!(existsSync(path) && statSync(path).size > 0 &&
           !readdirSync(downloads).some((f) => f.endsWith('.crdownload')))) {
    if (Date.now() > deadline) throw new Error(`no download of ${name} among ${readdirSync(downloads)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return readFileSync(path);
}

// Publishes the book's files as `name`.zip and gives what it holds, by
// file name. It is the one download.
async function downloadBook(page, downloads, name) {
  for (const file of readdirSync(downloads)) rmSync(join(downloads, file));
  await page.click(`#publish-files[data-file="${name}.zip"]`);
  const files = unzipSync(await waitForDownload(downloads, `${name}.zip`));
  assert.deepEqual(readdirSync(downloads), [`${name}.zip`]);
  return Object.fromEntries(Object.entries(files).map(([file, bytes]) => [file, Buffer.from(bytes)]));
}

describe('studio', () => {
  test('a mistake typed into a scene is listed at its line and in the gutter, and goes when fixed', async () => {
    const page = await openStudio();
    assert.deepEqual(await setSource(page, STORY), nativeStudio(STORY));
    // The missing scene is the packer's error at its line.
    assert.deepEqual((await listed(page, '#problems'))[0], { line: 9, message: 'the choice target "NOWHERE" names no scene' });

    // Line 17 becomes a label too long for the index: a packer's error there.
    await page.evaluate(() => window.studio.goToLine(17));
    let count = await checks(page);
    await page.keyboard.type('@@scene TOOLONGLABEL');
    let problems = await problemsAfter(page, count);
    const typed = await page.evaluate(() => window.studio.text());
    assert.deepEqual(problems, nativeStudio(typed));
    assert.deepEqual(problems.map((p) => p.line), [17]);
    assert.match(problems[0].message, /12 bytes/);
    await page.waitForFunction(() => document.querySelector('.cm-lint-marker-error'), { timeout: 5000 });
    assert.deepEqual(await gutterMarks(page), [{ severity: 'error', line: 17 }]);

    // Clicking the error goes to its line.
    await page.evaluate(() => window.studio.goToLine(1));
    await page.click('#problems button');
    assert.equal(await cursorLine(page), 17);

    // Four letters less and it fits; the scene has no lines, the way to
    // NOWHERE is still missing.
    await page.keyboard.press('End');
    count = await checks(page);
    for (let i = 0; i < 4; i++) await page.keyboard.press('Backspace');
    problems = await problemsAfter(page, count);
    assert.deepEqual(problems, nativeStudio(await page.evaluate(() => window.studio.text())));
    assert.ok(!problems.some((p) => /bytes/.test(p.message)));
    assert.equal(await page.$eval('body', (b) => b.dataset.errors), '1');
    // What is left are errors: the packer's and the checker's.
    const lines = [...new Set(problems.map((p) => p.line).filter((line) => line > 0))].sort((a, b) => a - b);
    assert.deepEqual(await gutterMarks(page), lines.map((line) => ({ severity: 'error', line })));

    // Undo brings the mistake back.
    count = await checks(page);
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    problems = await problemsAfter(page, count);
    assert.deepEqual(problems.map((p) => p.line), [17]);
    assert.deepEqual(page.errors, []);
  });

  test('the sample checks as zodedu-check checks it, and walks as zodedu-check --walk walks it', async () => {
    const page = await openStudio();
    const sample = readFileSync(join(ROOT, 'samples', 'toudai.src'), 'utf8');
    assert.equal(await page.evaluate(() => window.studio.text()), sample);
    assert.deepEqual(await listed(page, '#problems'), nativeCheck(sample));

    // A seed replays the same walks in the page as in zodedu-check, on a
    // book with real choices: the walks of different seeds find different
    // things, and each seed's are the native tool's.
    await page.click('#tab-walk');
    const seen = new Set();
    for (const seed of ['2', '4', '7']) {
      await page.$eval('#walk-count', (input) => { input.value = '2'; });
      await page.$eval('#walk-seed', (input, value) => { input.value = value; }, seed);
      const runs = Number(await page.$eval('body', (b) => b.dataset.walks || 0));
      await page.click('#walk-run');
      await page.waitForFunction((n) => Number(document.body.dataset.walks) === n, { timeout: 30000 }, runs + 1);
      const walked = await listed(page, '#walk-findings');
      assert.deepEqual(walked, nativeCheck(sample, ['--walk', '2', '--seed', seed]), `seed ${seed}`);
      assert.ok(walked.length > 0, `seed ${seed}`);
      seen.add(JSON.stringify(walked));
    }
    assert.equal(seen.size, 3);

    // Findings of the walks alone: what the static check found already is
    // not listed again.
    const text = STORY.replace('?\nどこかへ\nNOWHERE\n', '?001\n秘密の道\nGOAL\n');
    await setSource(page, text);
    await page.$eval('#walk-count', (input) => { input.value = '5'; });
    await page.$eval('#walk-seed', (input) => { input.value = '7'; });
    const runs = Number(await page.$eval('body', (b) => b.dataset.walks || 0));
    await page.click('#walk-run');
    await page.waitForFunction((n) => Number(document.body.dataset.walks) === n, { timeout: 30000 }, runs + 1);
    const walked = await listed(page, '#walk-findings');
    const native = nativeCheck(text, ['--walk', '5', '--seed', '7']);
    const staticOnes = nativeCheck(text);
    const walkOnly = native.filter((n) => !staticOnes.some((s) => s.line === n.line && s.message === n.message));
    assert.ok(walkOnly.some((f) => /no walk was offered this choice/.test(f.message)), JSON.stringify(walkOnly));
    assert.deepEqual(walked, walkOnly);
  });

  // Walks of a long chain of jumps take minutes; before they ran in a worker
  // the page froze for all of them, and nothing could stop them.
  test('the page answers while walks run, shows how far they are, and Stop ends them', { timeout: 120000 }, async () => {
    const page = await openStudio();
    const scenes = 1000;
    let chain = '@@title 長い鎖\n@@scene START\n@NOWAIT\n/\nJ1\n';
    for (let i = 1; i < scenes; i++) chain += `@@scene J${i}\n!A+\n@NOWAIT\n/\nJ${i + 1}\n`;
    chain += `@@scene J${scenes}\n着いた。\n/\n`;
    await setSource(page, chain);
    assert.equal(await page.$eval('body', (b) => b.dataset.errors), '0');
    await page.click('#tab-walk');
    await page.$eval('#walk-count', (input) => { input.value = '100000'; });
    await page.click('#walk-run');
    await page.waitForFunction(() => document.getElementById('walk-progress').value > 0, { timeout: 60000 });

    // While they walk, frames are drawn, clicks are handled and typing is
    // checked; none of it waits for the walks, which are still going.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.click('#tab-play');
    assert.equal(await page.$eval('#walk', (pane) => pane.hidden), true);
    const count = await checks(page);
    await page.evaluate((t) => window.studio.setText(t), `${chain}@@scene LOOSE\n`);
    await problemsAfter(page, count);
    await page.click('#tab-walk');
    const during = await page.$eval('#walk-progress', (bar) => ({ value: bar.value, max: bar.max }));
    assert.equal(during.max, 100000);
    assert.ok(during.value < 100000, JSON.stringify(during));
    assert.equal(await page.$eval('body', (b) => b.dataset.walking), 'true');

    await page.click('#walk-stop');
    assert.equal(await page.$eval('body', (b) => b.dataset.walking), 'false');
    assert.match(await page.$eval('#walk-status', (s) => s.textContent), /^Stopped after \d+ of 100000 walks/);
    assert.equal(await page.$eval('#walk-run', (b) => b.disabled), false);
    assert.equal(await page.$eval('#walk-progress', (bar) => bar.hidden), true);

    // The next run is a fresh one, of the last good pack, and ends by itself.
    const runs = Number(await page.$eval('body', (b) => b.dataset.walks || 0));
    await page.$eval('#walk-count', (input) => { input.value = '2'; });
    await page.$eval('#walk-seed', (input) => { input.value = '1'; });
    await page.click('#walk-run');
    await page.waitForFunction((n) => Number(document.body.dataset.walks) === n, { timeout: 60000 }, runs + 1);
    assert.match(await page.$eval('#walk-status', (s) => s.textContent), /^2 readings|^6 readings/);
    assert.deepEqual(page.errors, []);
  });

  // The search for jump loops went one call deeper for each jump, and the
  // check of a long chain ran the page's WebAssembly out of stack (here in
  // headless Chromium between 3,000 and 6,000 scenes).
  test('a chain of 6,000 jumps is checked as zodedu-check checks it', async () => {
    const page = await openStudio();
    const scenes = 6000;
    let chain = '@@title 長い鎖\n';
    for (let i = 0; i < scenes; i++) {
      const label = i === 0 ? 'START' : `J${i}`;
      chain += `@@scene ${label}\n@NOWAIT\nメモ\n${i + 1 === scenes ? 'START' : `J${i + 1}`}\n`;
    }
    const problems = await setSource(page, chain);
    assert.deepEqual(problems, nativeStudio(chain));
    assert.equal(problems.length, 1);
    assert.match(problems[0].message, new RegExp(`^START: the @NOWAIT chain START -> J1 -> .* -> J${scenes - 1} -> START never ends$`));
    assert.deepEqual(page.errors, []);
  });

  // A failure inside the walks' worker reached no handler of the page,
  // which said it was walking for ever.
  test('walks that fail in their worker end with a message, and the next run walks', async () => {
    const page = await openStudio();
    await setSource(page, STORY);
    await page.click('#tab-walk');
    // The worker is handed what its module cannot write.
    await page.evaluate(() => {
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function broken(message) {
        Worker.prototype.postMessage = post;
        return post.call(this, { ...message, source: null });
      };
    });
    await page.$eval('#walk-count', (input) => { input.value = '2'; });
    await page.click('#walk-run');
    await page.waitForFunction(() => document.body.dataset.walking === 'false', { timeout: 30000 });
    assert.match(await page.$eval('#walk-status', (s) => s.textContent), /^Could not walk: /);
    const runs = Number(await page.$eval('body', (b) => b.dataset.walks || 0));
    await page.click('#walk-run');
    await page.waitForFunction((n) => Number(document.body.dataset.walks) === n, { timeout: 30000 }, runs + 1);
    assert.deepEqual(page.errors, []);
  });

  test('the pane plays the story to an ending, from the start and from the scene at the cursor', async () => {
    const page = await openStudio();
    await setSource(page, STORY);
    let screen = await startPlaying(page, '#play-start', ['key']);
    assert.match(screen.text, /はじまりの部屋。/);
    screen = await pressInPlayer(page, '1');
    assert.match(screen.text, /ゴールに着いた。/);
    assert.doesNotMatch(screen.text, /フラグ5/);
    // The end asks whether to read again.
    assert.equal(screen.state, 'key');
    screen = await pressInPlayer(page, 'n');
    assert.equal(screen.state, 'ended');

    // From GOAL, with flag 5 set: the scene's own line shows at once.
    await page.evaluate(() => window.studio.goToLine(15));
    await page.type('#play-flags', '5 600');
    screen = await startPlaying(page, '#play-here', ['key']);
    assert.match(screen.text, /フラグ5が立っている。/);
    assert.doesNotMatch(screen.text, /はじまりの部屋/);

    // An edit is checked but leaves the reading where it is.
    const before = screen.text;
    const count = await checks(page);
    await page.evaluate((t) => window.studio.setText(t), STORY.replace('ゴールに着いた。', '別の文。'));
    await problemsAfter(page, count);
    assert.equal(await page.$eval('#player-screen', (s) => s.textContent), before);
    assert.equal(await page.$eval('#player-screen', (s) => s.dataset.state), 'key');
    assert.match(await page.$eval('#play-status', (s) => s.textContent), /From the start|はじめから/);

    // Bad flags are refused with a message, and no reading starts.
    await page.$eval('#play-flags', (input) => { input.value = '1000'; });
    await page.click('#play-here');
    assert.match(await page.$eval('#play-status', (s) => s.textContent), /999/);
    assert.equal(await page.$eval('#player-screen', (s) => s.textContent), before);
    assert.deepEqual(page.errors, []);
  });

  test('the sample is read to its best ending in the pane by keyboard alone', async () => {
    const page = await openStudio();
    await page.focus('#play-start');
    await page.keyboard.press('Enter');
    // Slot 1 is fresh: its two parameters are asked, and the values are typed
    // where the keys went.
    let screen = await playerState(page, ['line'], 1);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'player-entry-text');
    await page.keyboard.type('ハル');
    await page.keyboard.press('Enter');
    screen = await playerState(page, ['line'], 2);
    await page.keyboard.press('Enter');
    screen = await playerState(page, ['key'], 3);
    assert.match(screen.text, /ハルはひとり降り立った/);
    for (const key of ['1', '1', 'Enter', '2', 'Enter', '1', 'Enter']) screen = await pressInPlayer(page, key);
    assert.match(screen.text, /おわり「灯台守と猫」/);
    assert.equal((await pressInPlayer(page, 'n')).state, 'ended');
    assert.deepEqual(page.errors, []);
  });

  test('the map leads from a scene to its line and names a conditional way\'s condition', async () => {
    const page = await openStudio();
    // SECRET jumps on to GOAL under a guard: the condition stands above
    // "@NOWAIT" and the line after it, not two lines above the target.
    const text = STORY.replace('ゴールへ\nGOAL', 'ゴールへ\nGOAL\n?001\n秘密の道\nSECRET') +
      '@@scene SECRET\n?002\n@NOWAIT\n(x)\nGOAL\n秘密の部屋。\n/\n';
    await setSource(page, text);
    await page.click('#tab-map');
    await page.waitForSelector('#map svg g.node[data-scene="GOAL"]', { timeout: 30000 });
    await page.click('#map g.node[data-scene="GOAL"]');
    assert.equal(await cursorLine(page), text.split('\n').indexOf('@@scene GOAL') + 1);
    // By keyboard too.
    await page.$eval('#map g.node[data-scene="SECRET"]', (node) => node.focus());
    await page.keyboard.press('Enter');
    assert.equal(await cursorLine(page), text.split('\n').indexOf('@@scene SECRET') + 1);
    const tips = await page.$$eval('#map g.edge.conditional > title', (titles) => titles.map((t) => t.textContent));
    assert.deepEqual(tips.sort(), ['?001', '?002']);

    // Redrawn after the next good pack.
    const count = await checks(page);
    await page.evaluate((t) => window.studio.setText(t), `${text}@@scene MORE\n続き。\n/\n`);
    await problemsAfter(page, count);
    await page.waitForSelector('#map svg g.node[data-scene="MORE"]', { timeout: 30000 });
    await page.screenshot({ path: join(BUILD, 'studio-map.png') });
    assert.deepEqual(page.errors, []);
  });

  // The findings were in English inside a Japanese page.
  test('the findings are in the page\'s language, as zodedu-check gives them under that locale', async () => {
    const text = '@@scene S\n!007\n?0051\n本文\n/\n';
    for (const [languages, locale, word] of [[['ja-JP', 'ja'], 'ja_JP.UTF-8', /フラグ/], [['en-US', 'en'], 'C', /flag/]]) {
      const page = await openStudio(null, languages);
      const problems = await setSource(page, text);
      assert.ok(problems.length === 3 && problems.every((p) => word.test(p.message)), JSON.stringify(problems));
      assert.deepEqual(problems, nativeCheck(text, [], { LANG: locale }), languages[0]);
      assert.deepEqual(page.errors, []);
    }
  });

  // The walks' findings stayed in English inside a Japanese page.
  test('a walk\'s findings are in the page\'s language, as zodedu-check --walk gives them under that locale', async () => {
    const text = '@@scene S\n!001\n本文\n?001\n進む\nA\n?002\n隠し道\nHIDDEN\n?END\nLOST\n'
      + '@@scene A\nここ\n?\n消えた道\nGONE\n?\n終わる\nEND\n?END\nA\n'
      + '@@scene END\nおわり\n/\n@@scene HIDDEN\n秘密\n/\n'
      + '@@scene LOST\n@NOWAIT\n/\nLOST2\n@@scene LOST2\n迷子\n/\n';
    const args = ['--walk', '3', '--seed', '1'];
    for (const [languages, locale] of [[['ja-JP', 'ja'], 'ja_JP.UTF-8'], [['en-US', 'en'], 'C']]) {
      const page = await openStudio(null, languages);
      await setSource(page, text);
      await page.click('#tab-walk');
      await page.$eval('#walk-count', (input) => { input.value = '3'; });
      await page.$eval('#walk-seed', (input) => { input.value = '1'; });
      await page.click('#walk-run');
      await page.waitForFunction(() => Number(document.body.dataset.walks) === 1, { timeout: 30000 });
      const walked = await listed(page, '#walk-findings');
      const staticOnes = nativeCheck(text, [], { LANG: locale });
      const walkOnly = nativeCheck(text, args, { LANG: locale })
        .filter((n) => !staticOnes.some((s) => s.line === n.line && s.message === n.message));
      assert.equal(walked.length, 4, JSON.stringify(walked));
      assert.deepEqual(walked, walkOnly, languages[0]);
      if (locale !== 'C') {
        // What the reader itself says, in quotes, is its own; the rest is not English.
        const english = walked.filter((f) => /[A-Za-z]{2,}\s+[A-Za-z]{2,}/.test(f.message.replace(/"[^"]*"/g, '')));
        assert.deepEqual(english, [], languages[0]);
      }
      assert.deepEqual(page.errors, []);
    }
  });

  // Errors, warnings and notes were told apart by colour alone; then the
  // checker's errors were shown as warnings, so that only the packer's
  // read as errors.
  test('each problem is shown with its own severity, which differ by word and icon as well as colour, in the page\'s language', async () => {
    const words = { ja: { error: '誤り', warning: '警告', note: '注記' }, en: { error: 'Error', warning: 'Warning', note: 'Note' } };
    for (const language of ['ja', 'en']) {
      const page = await openStudio(null, [language]);
      const shown = async () => page.$$eval('#problems li', (items) => items.map((item) => ({
        severity: item.querySelector('button').dataset.severity,
        icon: item.querySelector('.icon').textContent,
        word: item.querySelector('.severity').textContent,
        colour: getComputedStyle(item.querySelector('button')).color,
        line: Number(item.querySelector('button').dataset.line),
      })));
      // The packer's error (the way to NOWHERE), a checker's error (a
      // parameter that is not there) and a checker's note (a letter set
      // and never tested).
      const text = STORY.replace('はじまりの部屋。', '!A+\nはじまりの部屋。%5');
      const lines = text.split('\n');
      await setSource(page, text);
      const found = await shown();
      const packers = found.find((p) => p.line === lines.indexOf('NOWHERE') + 1);
      const checkers = found.find((p) => p.line === lines.indexOf('はじまりの部屋。%5') + 1);
      const note = found.find((p) => p.line === lines.indexOf('!A+') + 1);
      const native = nativeCheck(text, [], { LANG: language === 'ja' ? 'ja_JP.UTF-8' : 'C' });
      assert.ok(native.some((f) => f.line === checkers.line && !/^\S+: (note|注記)/.test(f.message)), JSON.stringify(native));
      assert.deepEqual([packers, checkers, note].map((p) => p?.severity), ['error', 'error', 'note'], language);
      assert.deepEqual([packers, checkers, note].map((p) => p.word), [words[language].error, words[language].error, words[language].note], language);
      assert.match(await page.$eval('#check-status', (s) => s.textContent), language === 'ja' ? /^誤り 3 件、注記 1 件/ : /^3 errors, 1 note/);
      // The three severities, as the list shows them.
      await page.evaluate(async () => {
        const { listProblems } = await import('./problems.js');
        const problems = ['error', 'warning', 'note'].map((severity, i) => ({ line: i + 1, severity, message: severity }));
        listProblems(document.getElementById('problems'), problems, () => {});
      });
      const kinds = await shown();
      assert.deepEqual(kinds.map((p) => p.word), Object.values(words[language]), language);
      for (const key of ['icon', 'colour']) {
        assert.equal(new Set(kinds.map((p) => p[key])).size, 3, `${language}: ${key}`);
      }
      assert.deepEqual(page.errors, []);
    }
  });

  // A way to a label that no scene has was packed without a word by the
  // studio, though zodedu-pack refuses it: the author learnt of it when a
  // reader stopped with a file address error.
  test('a way to nowhere is the packer\'s error, as zodedu-pack gives it; the draft plays, and is not published', async () => {
    for (const [language, locale] of [['ja', 'ja_JP.UTF-8'], ['en', 'C']]) {
      const page = await openStudio(null, [language]);
      const problems = await setSource(page, STORY);
      const refused = nativePack(STORY, { LANG: locale });
      assert.equal(refused.length, 1);
      assert.deepEqual(problems[0], refused[0], language);
      assert.deepEqual(problems, nativeStudio(STORY, { LANG: locale }), language);
      assert.equal(await page.$eval('body', (b) => b.dataset.errors), '1');
      assert.equal(await page.$eval('body', (b) => b.dataset.draft), 'true');
      await page.waitForSelector('.cm-lint-marker-error');
      // The packer's error, and the checker's about flag 5.
      assert.deepEqual(await gutterMarks(page), [{ severity: 'error', line: 9 }, { severity: 'error', line: 13 }]);

      // The draft plays, and the pane says what its way to nowhere does.
      let screen = await startPlaying(page, '#play-start', ['key']);
      assert.match(screen.text, /はじまりの部屋。/);
      assert.match(await page.$eval('#play-status', (s) => s.textContent), /KTB File address error\./);
      screen = await pressInPlayer(page, '2');
      assert.match(screen.text, /KTB File address error\./);

      // It is not published, in either form.
      await page.click('#tab-publish');
      for (const button of ['#publish-files', '#publish-page']) {
        await page.$eval('#publish-status', (s) => { s.textContent = ''; });
        await page.click(button);
        assert.match(await page.$eval('#publish-status', (s) => s.textContent), language === 'ja' ? /行き先のない道/ : /way leads nowhere/, button);
      }
      // Finished, it is a book again.
      assert.deepEqual(await setSource(page, FINISHED), nativeStudio(FINISHED, { LANG: locale }));
      assert.equal(await page.$eval('body', (b) => b.dataset.draft), 'false');
      assert.deepEqual(page.errors, []);
    }
  });

  // 新規 opened a source of a bare title and scene, with 19 findings.
  test('a new source checks clean, in either language, and packs', async () => {
    for (const languages of [['ja-JP', 'ja'], ['en-US', 'en']]) {
      const page = await openStudio(null, languages);
      page.once('dialog', (dialog) => dialog.accept('fresh'));
      const count = await checks(page);
      await page.click('#new');
      const problems = await problemsAfter(page, count);
      const text = await page.evaluate(() => window.studio.text());
      assert.match(text, /^@@title /m, languages[0]);
      assert.match(text, /^@@# .*!001/m, languages[0]);
      assert.deepEqual(problems, [], languages[0]);
      assert.deepEqual(nativeCheck(text), [], languages[0]);
      assert.equal(await page.$eval('body', (b) => b.dataset.errors), '0');
      assert.equal(await page.$eval('#source-name', (select) => select.value), 'fresh');
      assert.deepEqual(page.errors, []);
    }
  });

  // 新規 under the name of a stored source wrote the template over it.
  test('a new source under a stored source\'s name takes a free name and leaves that source alone', async () => {
    const page = await openStudio();
    await setSource(page, STORY);
    await waitStored(page, 'toudai', STORY);
    page.once('dialog', (dialog) => dialog.accept('toudai'));
    await page.click('#new');
    await page.waitForFunction(() => document.querySelector('#source-name').value === 'toudai-2', { timeout: 5000 });
    assert.match(await page.evaluate(() => window.studio.text()), /^@@title /m);
    assert.equal(await storedSource(page, 'toudai'), STORY);
    assert.deepEqual(page.errors, []);
  });

  // Graphviz in the page took Japanese for a narrow font's letters: node
  // labels ran out of their boxes and edge labels overlapped.
  test('every label of the sample\'s map lies inside its node, and no two labels overlap', async () => {
    const page = await openStudio(null, ['ja-JP', 'ja']);
    await page.click('#tab-map');
    await page.waitForSelector('#map svg g.node[data-scene="START"]', { timeout: 30000 });
    const drawn = await page.evaluate(() => {
      const box = (element) => {
        const { x, y, width, height } = element.getBoundingClientRect();
        return { x, y, right: x + width, bottom: y + height };
      };
      const nodes = Array.from(document.querySelectorAll('#map g.node'), (node) => ({
        name: node.querySelector('title').textContent,
        shape: box(node.querySelector('polygon, path, ellipse')),
        texts: Array.from(node.querySelectorAll('text'), (text) => ({ text: text.textContent, box: box(text) })),
      }));
      const edges = Array.from(document.querySelectorAll('#map g.edge'), (edge) => ({
        name: edge.querySelector('title').textContent,
        texts: Array.from(edge.querySelectorAll('text'), (text) => ({ text: text.textContent, box: box(text) })),
      }));
      return { nodes, edges };
    });
    const inside = (inner, outer) => inner.x >= outer.x - 0.5 && inner.right <= outer.right + 0.5 &&
      inner.y >= outer.y - 0.5 && inner.bottom <= outer.bottom + 0.5;
    const overlap = (a, b) => a.x < b.right - 0.5 && b.x < a.right - 0.5 && a.y < b.bottom - 0.5 && b.y < a.bottom - 0.5;
    assert.equal(drawn.nodes.filter((n) => /^n\d+$/.test(n.name)).length, 12);
    for (const node of drawn.nodes) {
      assert.ok(node.texts.length > 0, node.name);
      for (const { text, box } of node.texts) assert.ok(inside(box, node.shape), `${node.name}: ${text}`);
    }
    // The labels of the ways are drawn as the source writes them.
    const labels = drawn.edges.flatMap((edge) => edge.texts.map((t) => ({ ...t, name: edge.name })));
    assert.ok(labels.some((l) => l.text === '岩陰から聞こえる猫の声を追う'), JSON.stringify(labels.map((l) => l.text)));
    const boxes = [...labels, ...drawn.nodes.map((n) => ({ name: n.name, text: '(node)', box: n.shape }))];
    for (const [i, label] of labels.entries()) {
      for (const other of boxes.slice(i + 1)) {
        assert.ok(!overlap(label.box, other.box), `${label.name} "${label.text}" overlaps ${other.name} "${other.text}"`);
      }
    }
    assert.deepEqual(page.errors, []);
  });

  test('sources are kept in the studio\'s database and go to and from .src files; the packed files are zodedu-pack\'s', async () => {
    const downloads = mkdtempSync(join(work, 'downloads-'));
    const page = await openStudio(downloads);
    // A source opened from disk becomes the current one and is kept.
    const path = join(work, 'mine.src');
    writeFileSync(path, FINISHED);
    const count = await checks(page);
    await (await page.$('#open-file')).uploadFile(path);
    await problemsAfter(page, count);
    assert.equal(await page.evaluate(() => window.studio.text()), FINISHED);
    await page.evaluate(() => window.studio.goToLine(3));
    await page.keyboard.press('End');
    await page.keyboard.type('続き');
    const edited = FINISHED.replace('はじまりの部屋。', 'はじまりの部屋。続き');
    // Another source opened at once: the edit is kept all the same, under
    // its own source's name.
    await page.click('#sample');
    await page.waitForFunction(() => document.querySelector('#source-name').value === 'toudai');
    await page.select('#source-name', 'mine');
    await page.waitForFunction((t) => window.studio.text() === t, { timeout: 5000 }, edited);
    assert.equal(await page.evaluate(() => window.studio.text()), edited);
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 30000 });
    assert.equal(await page.evaluate(() => window.studio.text()), edited);
    const databases = await page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
    assert.ok(databases.includes('zodedu-studio'));

    // Saved to disk as it stands.
    await page.click('#save-file');
    assert.equal((await waitForDownload(downloads, 'mine.src')).toString('utf8'), edited);

    // The book's files, byte for byte those of zodedu-pack.
    const base = join(work, 'packed', 'MINE');
    writeFileSync(join(work, 'mine.src'), edited);
    const run = spawnSync(join(BUILD, 'zodedu-pack'), [join(work, 'mine.src'), '-o', base], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    await page.click('#tab-publish');
    await page.$eval('#book-name', (input) => { input.value = 'mine'; input.dispatchEvent(new Event('input')); });
    const book = await downloadBook(page, downloads, 'MINE');
    const extensions = ['KTB', 'KTJ', 'K01', 'K02', 'K03', 'K04'];
    assert.deepEqual(Object.keys(book), extensions.map((extension) => `MINE.${extension}`));
    for (const extension of extensions) {
      assert.deepEqual(book[`MINE.${extension}`], readFileSync(`${base}.${extension}`), extension);
    }
    // The sample too, through the code page conversion of the page. The
    // stored sample was edited: opening the sample again keeps the edit.
    // The select shows the name at once; the editor shows the source once
    // it is read from the database, and only then is the edit its own.
    const sample = readFileSync(join(ROOT, 'samples', 'toudai.src'), 'utf8');
    await page.select('#source-name', 'toudai');
    await page.waitForFunction((t) => window.studio.text() === t, { timeout: 5000 }, sample);
    await page.evaluate(() => window.studio.setText('@@title 書きかけ\n'));
    await page.waitForFunction(() => document.body.dataset.errors !== '0', { timeout: 5000 });
    const sampleChecks = await checks(page);
    await page.click('#sample');
    await problemsAfter(page, sampleChecks);
    assert.equal(await page.$eval('#source-name', (select) => select.value), 'toudai-2');
    await page.select('#source-name', 'toudai');
    await page.waitForFunction(() => window.studio.text() === '@@title 書きかけ\n', { timeout: 5000 });
    await page.select('#source-name', 'toudai-2');
    await page.waitForFunction(() => window.studio.text().startsWith('@@# '), { timeout: 5000 });
    await page.waitForFunction(() => document.body.dataset.errors === '0', { timeout: 5000 });
    await page.$eval('#book-name', (input) => { input.value = 'TOUDAI'; input.dispatchEvent(new Event('input')); });
    await page.waitForSelector('#publish-files[data-file="TOUDAI.zip"]');
    assert.deepEqual((await downloadBook(page, downloads, 'TOUDAI'))['TOUDAI.KTB'], readFileSync(join(BUILD, 'sample', 'TOUDAI.KTB')));
    assert.deepEqual(page.errors, []);
  });

  // One Ctrl-Z right after opening emptied the source, and the empty text
  // was what was kept, there after the next visit too.
  test('undo right after opening keeps the text as opened, and an emptied source comes back from its versions', async () => {
    const page = await openStudio();
    const sample = readFileSync(join(ROOT, 'samples', 'toudai.src'), 'utf8');
    const revisit = async () => {
      await page.goto(`${chromium.origin}/studio/`);
      await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 30000 });
    };
    const undo = async () => {
      await page.keyboard.down('Control');
      await page.keyboard.press('z');
      await page.keyboard.up('Control');
    };
    // On a later visit too, where the source comes from the database.
    for (const visit of ['first', 'later']) {
      if (visit === 'later') await revisit();
      await page.focus('.cm-content');
      await undo();
      await page.keyboard.down('Control');
      await page.keyboard.press('End');
      await page.keyboard.up('Control');
      await page.keyboard.type('X');
      await waitStored(page, 'toudai', `${sample}X`);
      await undo();
      await undo();
      assert.equal(await page.evaluate(() => window.studio.text()), sample, visit);
      await waitStored(page, 'toudai', sample);
    }

    // Emptied, and kept so over a visit: the text before is among the
    // source's versions, and comes back as an edit.
    await page.focus('.cm-content');
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.press('Backspace');
    await waitStored(page, 'toudai', '');
    await revisit();
    assert.equal(await page.evaluate(() => window.studio.text()), '');
    await page.click('#versions summary');
    await page.waitForSelector('#version-list button[data-version]');
    const shown = await page.$$eval('#version-list button', (buttons) => buttons.map((b) => b.textContent));
    assert.ok(shown[0].endsWith(`(${sample.split('\n').length} lines) 霧の灯台`), shown[0]);
    await page.click('#version-list button[data-version]');
    assert.equal(await page.evaluate(() => window.studio.text()), sample);
    await waitStored(page, 'toudai', sample);
    assert.equal(await page.$eval('#versions', (details) => details.open), false);
    assert.deepEqual(page.errors, []);
  });

  // A Shift-JIS .src was read as UTF-8: every Japanese character became
  // U+FFFD, the packer said it had no code page 932 form, and the mangled
  // text was kept.
  test('a Shift-JIS .src is read as Shift-JIS and the author told; a file in neither code is not opened', async () => {
    const page = await openStudio();
    const path = join(work, 'sjis.src');
    const text = `${STORY}@@scene WAVE\n波〜ダッシュ\n/\n`;
    const converted = spawnSync('iconv', ['-f', 'UTF-8', '-t', 'CP932'], { input: text });
    assert.equal(converted.status, 0, String(converted.stderr));
    writeFileSync(path, converted.stdout);
    const count = await checks(page);
    await (await page.$('#open-file')).uploadFile(path);
    const problems = await problemsAfter(page, count);
    // The wave dash as Windows reads 0x8160, as the native tools do.
    const windows = text.replace('〜', '～');
    assert.equal(await page.evaluate(() => window.studio.text()), windows);
    assert.deepEqual(problems, nativeStudio(windows));
    assert.match(await page.$eval('#file-status', (s) => s.textContent), /^sjis\.src is in Shift-JIS/);
    await waitStored(page, 'sjis', windows);

    // Neither UTF-8 nor Shift-JIS: nothing is opened or stored.
    const broken = join(work, 'broken.src');
    writeFileSync(broken, Buffer.from([0x40, 0x40, 0x74, 0x69, 0x74, 0x6c, 0x65, 0x20, 0xff, 0x0a]));
    await (await page.$('#open-file')).uploadFile(broken);
    await page.waitForFunction(() => /broken\.src/.test(document.getElementById('file-status').textContent), { timeout: 5000 });
    assert.match(await page.$eval('#file-status', (s) => s.textContent), /neither UTF-8 nor Shift-JIS/);
    assert.equal(await page.evaluate(() => window.studio.text()), windows);
    assert.equal(await storedSource(page, 'broken'), null);
    assert.deepEqual(page.errors, []);
  });

  test('a source open in two tabs is written by one; the other shows it read-only until it takes it over', async () => {
    const first = await openStudio();
    await setSource(first, STORY);
    await waitStored(first, 'toudai', STORY);

    // The second tab shows what the first has kept, and writes nothing.
    const second = await first.browserContext().newPage();
    second.errors = [];
    second.on('pageerror', (error) => second.errors.push(String(error)));
    await second.goto(`${chromium.origin}/studio/`);
    await second.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 30000 });
    assert.equal(await second.evaluate(() => window.studio.text()), STORY);
    assert.equal(await second.$eval('body', (b) => b.dataset.writing), 'false');
    assert.match(await second.$eval('#file-status', (s) => s.textContent), /another tab|別のタブ/i);
    await second.evaluate(() => window.studio.goToLine(3));
    await second.keyboard.type('二つ目');
    assert.equal(await second.evaluate(() => window.studio.text()), STORY);

    // The first goes on; the second takes over with what the first kept.
    const later = `${STORY}@@# 一つ目のタブで\n`;
    await first.evaluate((t) => window.studio.setText(t), later);
    await waitStored(first, 'toudai', later);
    await second.click('#take-over');
    await second.waitForFunction(() => document.body.dataset.writing === 'true', { timeout: 5000 });
    assert.equal(await second.evaluate(() => window.studio.text()), later);
    await first.waitForFunction(() => document.body.dataset.writing === 'false', { timeout: 5000 });
    assert.match(await first.$eval('#file-status', (s) => s.textContent), /another tab|別のタブ/i);
    assert.equal(await first.$eval('#take-over', (b) => b.hidden), false);

    // From then on the second tab's edits are kept, and the first's text,
    // stale now, is never written over them.
    const last = `${later}@@# 二つ目のタブで\n`;
    await second.evaluate((t) => window.studio.setText(t), last);
    await waitStored(second, 'toudai', last);
    await first.evaluate(() => window.studio.setText('@@title 古い\n'));
    await first.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await new Promise((resolve) => setTimeout(resolve, 800));
    assert.equal(await storedSource(second, 'toudai'), last);
    assert.deepEqual([...first.errors, ...second.errors], []);
  });

  test('the book as one HTML file is zodedu-pack --web-file\'s of the last good pack, and reads to an ending from the disk', async () => {
    const downloads = mkdtempSync(join(work, 'downloads-'));
    const page = await openStudio(downloads, ['ja-JP', 'ja']);
    await page.waitForFunction(() => document.body.dataset.errors === '0', { timeout: 5000 });
    const sample = await page.evaluate(() => window.studio.text());
    await page.click('#tab-publish');
    await page.$eval('#book-name', (input) => { input.value = 'toudai'; input.dispatchEvent(new Event('input')); });
    assert.match(await page.$eval('#publish-page', (button) => button.textContent), /^TOUDAI\.html \(ひとつのファイルで読める本\)$/);
    // An error typed after the good pack: what is published is that pack.
    const count = await checks(page);
    await page.evaluate((t) => window.studio.setText(t), `${sample}@@scene TOOLONGLABEL\n`);
    // The page is Japanese, and so are its errors.
    assert.ok((await problemsAfter(page, count)).some((p) => /12 バイト/.test(p.message)));

    // Twice, by keyboard: the second file is written as the first was.
    const published = [];
    for (const name of ['TOUDAI', 'LAST']) {
      await page.$eval('#book-name', (input, value) => { input.value = value; input.dispatchEvent(new Event('input')); }, name);
      await page.focus('#book-name');
      await tabTo(page, '#publish-page');
      await page.keyboard.press('Enter');
      const bytes = await waitForDownload(downloads, `${name}.html`);
      const source = join(work, `${name.toLowerCase()}.src`);
      writeFileSync(source, sample);
      const native = join(work, `native-${name}.html`);
      const run = spawnSync(join(BUILD, 'zodedu-pack'), [source, '--web-file', native, '--page', SITE], { encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
      assert.ok(bytes.equals(readFileSync(native)), `${name}.html: ${bytes.length} bytes, zodedu-pack's ${statSync(native).size}`);
      assert.match(await page.$eval('#publish-status', (status) => status.textContent), new RegExp(`${name}\\.html`));
      published.push(join(downloads, `${name}.html`));
    }
    // Each a single download.
    assert.deepEqual(readdirSync(downloads).sort(), ['LAST.html', 'TOUDAI.html']);
    assert.deepEqual(page.errors, []);

    const address = pathToFileURL(published[0]).href;
    // Off the studio's site: a context of its own, whose requests are its own.
    const reader = await (await chromium.browser.createBrowserContext()).newPage();
    const asked = [];
    const errors = [];
    reader.on('request', (request) => asked.push(request.url()));
    reader.on('pageerror', (error) => errors.push(String(error)));
    await reader.goto(address);
    assert.equal(await settle(reader), 'key');
    assert.match(await screenText(reader), /^\*\*\*\*\* 霧の灯台 \*\*\*\*\*$/m);
    const reading = ['1', { line: 'ハル' }, { line: '' }, '11', '\r', '2', '\r', '1', '\r'];
    assert.equal(await play(reader, reading), 'key');
    assert.match(await screenText(reader), /おわり「灯台守と猫」/);
    assert.equal(await play(reader, ['n']), 'ended');
    assert.equal(await reader.$eval('body', (body) => body.dataset.exit), '0');
    assert.deepEqual(asked.filter((url) => url !== address && !url.startsWith('data:')), []);
    assert.deepEqual(errors, []);
    await reader.browserContext().close();
  });

  test('text converts to code page 932 as the native tools convert it', async () => {
    const downloads = mkdtempSync(join(work, 'downloads-'));
    const page = await openStudio(downloads);
    await page.click('#tab-publish');
    const cases = [
      // Codes the browser's decoder and Windows read as different
      // characters, and look-alikes the native converter takes.
      { text: '～〜∥‖－−―—￠¢￡£¬￢¥‾', note: 'Windows forms and look-alikes' },
      { text: '①髙№ｱｲｳ漢字かなカナ', note: 'vendor extensions and half-width katakana' },
      { text: 'ⅰⅱⅠⅡ∵≒≡∫√⊥∠∟⊿∩∪纊褜', note: 'characters with two or three codes' },
      { text: '絵文字😀は入らない', note: 'a character without a code' },
    ];
    for (const { text, note } of cases) {
      const source = `@@title ${text}\n@@scene START\n${text}\n/\n`;
      const problems = await setSource(page, source);
      assert.deepEqual(problems, nativeStudio(source), note);
      if (problems.some((p) => p.line > 0)) continue;
      const path = join(work, 'conversion.src');
      writeFileSync(path, source);
      const base = join(work, 'conversion', 'CONV');
      const run = spawnSync(join(BUILD, 'zodedu-pack'), [path, '-o', base], { encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
      assert.deepEqual((await downloadBook(page, downloads, 'STORY'))['STORY.KTB'], readFileSync(`${base}.KTB`), note);
    }
    assert.deepEqual(page.errors, []);
  });

  test('the studio speaks Japanese unless the browser asks for English, every control is named, and the page asks nothing of another site', async () => {
    const english = await openStudio();
    assert.equal(await english.$eval('#tab-play', (tab) => tab.textContent), 'Play');
    assert.equal(await english.$eval('html', (html) => html.lang), 'en');
    const page = await openStudio(null, ['ja-JP', 'ja']);
    assert.equal(await page.$eval('html', (html) => html.lang), 'ja');
    assert.equal(await page.$eval('#tab-play', (tab) => tab.textContent), '遊ぶ');
    assert.equal(await page.$eval('#play-start', (button) => button.textContent), 'はじめから');
    await page.click('#tab-map');
    await page.waitForSelector('#map svg', { timeout: 30000 });
    await page.click('#tab-play');
    await startPlaying(page, '#play-start');
    // The studio as the README shows it.
    await page.screenshot({ path: join(BUILD, 'studio.png') });
    const unnamed = await page.evaluate(() => Array.from(document.querySelectorAll('button, input, select, [role=tab], [tabindex="0"]'))
      .filter((e) => !e.closest('[hidden]'))
      .filter((e) => !(e.getAttribute('aria-label') || e.labels?.length || e.textContent.trim()))
      .map((e) => e.outerHTML.slice(0, 80)));
    assert.deepEqual(unnamed, []);
    // axe-core finds nothing in the editor, the reader's pane and the map.
    for (const tab of ['#tab-play', '#tab-map', '#tab-walk', '#tab-publish']) {
      await page.click(tab);
      await page.addScriptTag({ path: join(ROOT, 'node_modules', 'axe-core', 'axe.min.js') });
      const violations = await page.evaluate(async () => (await window.axe.run(document)).violations
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`));
      assert.deepEqual(violations, [], tab);
    }
    await page.click('#tab-play');
    // Tabs follow the arrow keys.
    await page.focus('#tab-play');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-map');
    assert.equal(await page.$eval('#map-pane', (p) => p.hidden), false);
    for (const url of chromium.requests) {
      assert.ok(url.startsWith(chromium.origin) || url.startsWith('data:') || url.startsWith('blob:'), url);
    }
    assert.deepEqual(page.errors, []);
  });
});
