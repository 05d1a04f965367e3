// The page as its readers use it, in headless Chromium: a reading by the
// keyboard alone on a desktop, one by taps on a phone, axe-core on each kind
// of screen, the page's own words in the reader's language, a warning before
// a reading is lost by leaving, and the page read again offline. Screenshots
// of the desktop and the phone go to ZODEDU_SHOTS (default build/web-shots).
//   node --test tests/web/reading.test.mjs
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  loadPage, openBrowser, play, screenText, settle, tabTo, useLanguages, waitForDownload, waits,
} from './browser.mjs';
import {
  BUILD, SITE, SMALL_SOURCE, keyStream, packSource, runNative,
} from './native.mjs';
import { serve } from '../../web/serve.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const SHOTS = process.env.ZODEDU_SHOTS || join(BUILD, 'web-shots');
const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };


let chromium;
let work;
let folders = 0;

before(async () => {
  chromium = await openBrowser(SITE);
  work = mkdtempSync(join(tmpdir(), 'zodedu-reading-test-'));
  mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await chromium.close();
  rmSync(work, { recursive: true, force: true });
});

function folder(name) {
  return join(work, `${++folders}-${name}`);
}

const focusedIs = (page, selector) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);

// The focus shows: an outline on the focused element.
async function assertFocusShows(page) {
  const outline = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { style: style.outlineStyle, width: parseFloat(style.outlineWidth), at: document.activeElement.outerHTML.slice(0, 60) };
  });
  assert.ok(outline.style !== 'none' && outline.width > 0, `no visible focus: ${JSON.stringify(outline)}`);
}

// Presses a key with the focus where it is, and waits for the reader's next
// wait (or its end).
async function press(page, key) {
  const before = await waits(page);
  await page.keyboard.press(key);
  return settle(page, before);
}

async function tap(page, selector) {
  const before = await waits(page);
  await page.tap(selector);
  return settle(page, before);
}

// axe-core's findings on the page as it is, as readable lines.
async function accessibilityViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => `${v.id}: ${v.help} at ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`));
  return violations;
}

describe('by the keyboard alone', () => {
  test('opens a book through the file input, changes a switch, reads to an ending and downloads the save', async () => {
    const dir = folder('keyboard');
    const downloads = folder('downloads');
    mkdirSync(downloads);
    const files = packSource(dir, 'MINE', SMALL_SOURCE);
    const page = await chromium.newPage(downloads);
    await useLanguages(page, ['ja-JP', 'ja']);
    await page.setViewport(DESKTOP);
    assert.equal(await loadPage(page, chromium.origin), 'key');

    // The file input opens its chooser on Enter.
    await tabTo(page, '#open');
    await assertFocusShows(page);
    let before = await waits(page);
    const chosen = page.waitForFileChooser({ timeout: 5000 });
    // The browser hands its chooser to the test once the test's request for
    // it has been taken, which a round trip after it makes sure of.
    await page.evaluate(() => 0);
    await page.keyboard.press('Enter');
    await (await chosen).accept(files);
    await settle(page, before);
    assert.match(await screenText(page), /^\*\*\*\*\* 小さな話 \*\*\*\*\*$/m);
    assert.equal(await page.title(), '小さな話');
    assert.equal(await page.$eval('h1', (h) => h.textContent), '小さな話');
    assert.equal(await page.$eval('#book option:checked', (o) => o.textContent), '小さな話 (MINE)');

    // A switch takes space, and keys typed on it stay its own.
    await tabTo(page, '#options input[value="-norepeat"]');
    await assertFocusShows(page);
    before = await waits(page);
    await page.keyboard.press('Space');
    await settle(page, before);
    assert.ok(await page.$eval('#options input[value="-norepeat"]', (box) => box.checked));
    const untouched = await waits(page);
    await page.keyboard.press('1');
    assert.equal(await page.$eval('body', (body) => body.dataset.state), 'key');
    assert.equal(await waits(page), untouched);
    assert.ok(await focusedIs(page, '#options input[value="-norepeat"]'));

    // Back up to the screen, whose slot lines are buttons in the tab order.
    await tabTo(page, '#screen', { back: true });
    await assertFocusShows(page);
    await tabTo(page, '#screen button[data-key="1"]');
    await assertFocusShows(page);
    assert.equal(await press(page, 'Enter'), 'line');
    assert.ok(await focusedIs(page, '#entry-text'), 'the line entry does not take the focus');
    await page.keyboard.type('アキ');
    assert.equal(await press(page, 'Enter'), 'key');
    assert.match(await screenText(page), /^アキは扉の前にいる。$/m);
    // The choices are buttons named by their text.
    const choices = await page.$$eval('#screen button.tap', (buttons) => buttons.map((b) => b.textContent));
    assert.deepEqual(choices, [' 1: 開ける', ' 2: 帰る']);
    // With the focus on the screen (where it went back from the entry), a
    // digit takes a choice; -norepeat ends the reader at the ending.
    assert.ok(await focusedIs(page, '#screen'));
    assert.equal(await press(page, '1'), 'ended');
    assert.match(await page.$eval('#status', (s) => s.textContent), /Enter キー/);

    // The save downloads on Enter, byte for byte the terminal's.
    const native = runNative(dir, ['MINE', '-norepeat'], keyStream(['1', { line: 'アキ' }, '1']));
    await tabTo(page, '#saves button[data-file="MINE.K01"]');
    await assertFocusShows(page);
    await page.keyboard.press('Enter');
    assert.deepEqual(await waitForDownload(downloads, 'MINE.K01'), native.files['MINE.K01']);

    // "Start again" on Enter; then a focused on-screen key types its own key.
    await tabTo(page, '#restart');
    assert.equal(await press(page, 'Enter'), 'key');
    assert.match(await screenText(page), /^File 1 : 名前:アキ$/m);
    await tabTo(page, '#keys button[data-key="2"]', { back: true });
    await assertFocusShows(page);
    assert.equal(await press(page, 'Enter'), 'line', 'Enter on the key 2 did not choose slot 2');
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  });

  test('after an ending, Enter on the page reads again', async () => {
    const page = await chromium.newPage();
    await useLanguages(page, ['ja']);
    await loadPage(page, chromium.origin);
    await play(page, ['1', { line: '' }, { line: '' }, '2']);
    // Quitting asks Y/N, then saves.
    assert.equal(await play(page, ['Q', 'y']), 'ended');
    assert.equal(await press(page, 'Enter'), 'key');
    assert.match(await screenText(page), /^File 1 : 名前:ミナト$/m);
    await page.browserContext().close();
  });
});

describe('by mouse and keyboard together', () => {
  // The click on Y was not waited for: on a busy machine the page showed the
  // wait after it only once the count for the next key had been read, and
  // that wait was taken for the one after the key.
  test('a control clicked with the mouse leaves the keys typed next to the reader', async () => {
    const page = await chromium.newPage();
    await loadPage(page, chromium.origin);
    // Each click is waited for past the waits already counted: a restart
    // is a new reading only once it waits, and the slot menu, which takes
    // no Y, waits for a key again.
    for (const control of ['#restart', '#keys button[data-key="Y"]']) {
      let before = await waits(page);
      await page.click(control);
      assert.equal(await settle(page, before), 'key', control);
      assert.equal(await press(page, '1'), 'line', `a key typed after a click on ${control} was not the reader's`);
      assert.equal(await play(page, [{ line: '' }, { line: '' }]), 'key');
      before = await waits(page);
      await page.click('#restart');
      await settle(page, before);
    }
    await page.browserContext().close();
  });
});

describe('on a phone', () => {
  // The sample to its best ending, as taps.
  test('reads to an ending by taps on choices and keys of at least 44 px', async () => {
    const page = await chromium.newPage();
    await useLanguages(page, ['ja']);
    await page.setViewport(PHONE);
    await loadPage(page, chromium.origin);
    const heights = await page.$$eval('#screen button.tap, #keys button', (buttons) => buttons.map((b) => [b.textContent, b.getBoundingClientRect().height, b.getBoundingClientRect().width]));
    assert.equal(heights.filter(([name]) => name.startsWith('File ')).length, 4);
    for (const [name, height, width] of heights) assert.ok(height >= 44 && width >= 44, `${name}: ${width}×${height}`);
    assert.equal(await tap(page, '#screen button[data-key="1"]'), 'line');
    await page.tap('#entry-text');
    await page.keyboard.type('ハル');
    await tap(page, '#entry button');
    await tap(page, '#entry button');
    await tap(page, '#screen button[data-key="1"]'); // 浜辺を歩く
    await tap(page, '#screen button[data-key="1"]'); // 猫の声を追う
    await tap(page, '#keys [data-key="Enter"]');
    await tap(page, '#screen button[data-key="2"]');
    await tap(page, '#keys [data-key="Enter"]');
    await tap(page, '#screen button[data-key="1"]');
    await tap(page, '#keys [data-key="Enter"]');
    assert.match(await screenText(page), />>> \[読了\] /);
    assert.equal(await tap(page, '#keys [data-key="N"]'), 'ended');
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  });

  // A lone choice and a wait for Enter could not be tapped: only the key
  // row's Enter took them.
  test('reads the sample to an ending by taps on the screen\'s own lines alone, each way on said', async () => {
    const page = await chromium.newPage();
    await useLanguages(page, ['ja']);
    await page.setViewport(PHONE);
    await loadPage(page, chromium.origin);
    const status = () => page.$eval('#status', (p) => p.textContent);
    const size = async (selector) => page.$eval(selector, (element) => {
      const box = element.getBoundingClientRect();
      return [box.width, box.height];
    });
    const big = async (selector) => {
      const [width, height] = await size(selector);
      assert.ok(width >= 44 && height >= 44, `${selector}: ${width}×${height}`);
    };
    assert.equal(await tap(page, '#screen button[data-key="1"]'), 'line');
    // The name and the parameter: the default, by a tap on the screen.
    assert.match(await status(), /画面.*タップしても決定/);
    assert.equal(await tap(page, '#screen'), 'line');
    assert.equal(await tap(page, '#screen'), 'key');
    await tap(page, '#screen button[data-key="1"]'); // 浜辺を歩く
    await tap(page, '#screen button[data-key="1"]'); // 猫の声を追う
    // A lone choice: a button of its own, named by its text.
    const lone = '#screen button[data-key="Enter"]';
    assert.match(await page.$eval(lone, (b) => b.textContent), /クロと一緒に灯台へ向かう/);
    assert.match(await status(), /選択肢は一つです/);
    await big(lone);
    await tap(page, lone);
    await tap(page, '#screen button[data-key="2"]');
    // A wait for Enter: the screen takes a tap, as does the button under it.
    assert.equal(await page.$$eval('#screen [data-key]', (lines) => lines.length), 0);
    assert.match(await status(), /画面か「次へ」をタップすると進みます/);
    await big('#next');
    assert.equal(await page.$eval('#next', (b) => b.textContent), '次へ（Enter）');
    await tap(page, '#screen');
    await tap(page, '#screen button[data-key="1"]');
    await tap(page, '#next');
    assert.match(await screenText(page), />>> \[読了\] /);
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  });

  test('no line of a narrow screen starts with a closing mark', async () => {
    // Every second character a "。", and once more shifted by one: a line
    // broken anywhere starts with one at some width.
    const marks = 'あ。'.repeat(19);
    const source = `@@title 句読点
@@scene START
${marks}
い${marks}
「${'かぎ」'.repeat(12)}
${'ですー、'.repeat(9)}
/
`;
    const dir = folder('breaks');
    const files = packSource(dir, 'MARKS', source);
    const page = await chromium.newPage();
    await page.setViewport(PHONE);
    await loadPage(page, chromium.origin);
    const before = await waits(page);
    await (await page.$('#open')).uploadFile(...files);
    await settle(page, before);
    await play(page, ['1', '1']);
    assert.match(await screenText(page), /あ。あ。/);
    const starts = await page.evaluate(() => {
      // The first character of every line box of the screen, found by the
      // boxes of its characters.
      const found = [];
      const walker = document.createTreeWalker(document.getElementById('screen'), NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      let lastTop = -Infinity;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.data.length; i++) {
          if (node.data[i] === '\n') continue;
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const box = range.getBoundingClientRect();
          if (box.height === 0) continue;
          if (box.top > lastTop + box.height / 2) found.push(node.data[i]);
          lastTop = box.top;
        }
      }
      return found;
    });
    assert.ok(starts.length > 8, `the lines did not wrap: ${starts.join('')}`);
    const closing = starts.filter((c) => '。、」ー'.includes(c));
    assert.deepEqual(closing, [], `lines start with ${closing.join(' ')}`);
    await page.browserContext().close();
  });
});

describe('for screen readers', () => {
  test('axe-core finds nothing on the slot list, the name entry, a scene and the key list', async () => {
    for (const viewport of [DESKTOP, PHONE]) {
      const page = await chromium.newPage();
      await useLanguages(page, ['ja']);
      await page.setViewport(viewport);
      await loadPage(page, chromium.origin);
      const where = `${viewport.width}×${viewport.height}`;
      assert.deepEqual(await accessibilityViolations(page), [], `the slot list at ${where}`);
      assert.equal(await play(page, ['1']), 'line');
      assert.deepEqual(await accessibilityViolations(page), [], `the name entry at ${where}`);
      await play(page, [{ line: '' }, { line: '' }]);
      assert.match(await screenText(page), /霧の濃い夜だった。/);
      assert.deepEqual(await accessibilityViolations(page), [], `a scene at ${where}`);
      assert.equal(await play(page, ['?']), 'key');
      assert.deepEqual(await accessibilityViolations(page), [], `the key list at ${where}`);
      await page.browserContext().close();
    }
  });

  test('the new text of a screen is announced once, choices by their text', async () => {
    const page = await chromium.newPage();
    await loadPage(page, chromium.origin);
    assert.equal(await page.$eval('#screen', (s) => s.getAttribute('aria-live')), null);
    const announced = () => page.$eval('#announce', (region) => [region.getAttribute('aria-live'), region.textContent]);
    let [live, said] = await announced();
    assert.equal(live, 'polite');
    assert.match(said, /File 1 : 未使用ファイルです。/);
    await play(page, ['1', { line: '' }, { line: '' }]);
    [, said] = await announced();
    const scene = (await screenText(page)).split('\n').map((line) => line.trim()).filter((line) => line !== '');
    assert.equal(said, scene.join('\n'));
    assert.equal(said.split('霧の濃い夜だった。').length, 2, said);
    // The Y/N question of the quit key adds one line: only it is said.
    await play(page, ['Q']);
    [, said] = await announced();
    assert.doesNotMatch(said, /霧の濃い夜だった。/);
    assert.match(said, /Y\/N/);
    const names = await page.$$eval('#screen button.tap', (buttons) => buttons.map((b) => b.textContent.trim()));
    assert.deepEqual(names, ['1: 浜辺を歩く', '2: 灯台へ向かう']);
    await page.browserContext().close();
  });
});

describe("in the reader's language", () => {
  const cases = [
    { languages: ['ja-JP', 'ja'], lang: 'ja', restart: '最初から', note: 'Japanese' },
    { languages: ['en-GB', 'en'], lang: 'en', restart: 'Start again', note: 'English' },
    { languages: ['fr-FR', 'en-US'], lang: 'en', restart: 'Start again', note: 'English as the second choice' },
    { languages: ['fr-FR'], lang: 'ja', restart: '最初から', note: 'neither: the books\' Japanese' },
  ];
  for (const { languages, lang, restart, note } of cases) {
    test(note, async () => {
      const page = await chromium.newPage();
      await useLanguages(page, languages);
      await loadPage(page, chromium.origin);
      const shown = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        screen: document.getElementById('screen').lang,
        restart: document.getElementById('restart').textContent,
        title: document.title,
      }));
      assert.deepEqual(shown, { lang, screen: 'ja', restart, title: '霧の灯台' });
      await page.browserContext().close();
    });
  }

  test('a gamebook source opened in the page is named as one to pack', async () => {
    const dir = folder('source');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'tale.src'), SMALL_SOURCE);
    const page = await chromium.newPage();
    await useLanguages(page, ['en']);
    await loadPage(page, chromium.origin);
    await (await page.$('#open')).uploadFile(join(dir, 'tale.src'));
    await page.waitForFunction(() => document.getElementById('status').textContent !== '');
    assert.match(await page.$eval('#status', (s) => s.textContent), /tale\.src: a gamebook source.*zodedu-pack tale\.src -o TALE/);
    await page.browserContext().close();
  });
});

describe('leaving', () => {
  test('warns while the reading has keys unsaved, and not once Q has saved them', async () => {
    const page = await chromium.newPage();
    await useLanguages(page, ['ja']);
    await loadPage(page, chromium.origin);
    const saying = () => page.$eval('#saving', (line) => [line.className, line.textContent]);
    await play(page, ['1', { line: '' }, { line: '' }]);
    // The first scene of a reading has nothing to lose yet.
    assert.deepEqual(await saying(), ['', (await saying())[1]]);
    assert.match((await saying())[1], /Q（保存して終了）/);
    await play(page, ['1']);
    assert.deepEqual((await saying())[0], 'unsaved');
    // A reload asks first; declined, the reading goes on.
    const asked = new Promise((resolve) => page.once('dialog', (dialog) => {
      resolve(dialog.type());
      dialog.dismiss();
    }));
    page.evaluate(() => { window.location.reload(); }).catch(() => {});
    assert.equal(await asked, 'beforeunload');
    assert.match(await screenText(page), /波打ち際に/);
    assert.equal(await play(page, ['Q', 'y']), 'ended');
    assert.equal((await saying())[0], '');
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.type());
      dialog.accept();
    });
    await page.reload();
    await settle(page);
    assert.deepEqual(dialogs, []);
    await page.browserContext().close();
  });

  test('asks before Start again, a switch or new files put aside a reading with unsaved keys', async () => {
    const page = await chromium.newPage();
    await useLanguages(page, ['ja']);
    await loadPage(page, chromium.origin);
    await play(page, ['1', { line: '' }, { line: '' }, '1']);
    const shown = await screenText(page);
    const waited = await waits(page);
    const dir = folder('put-aside');
    mkdirSync(dir);
    const unrelated = join(dir, 'OTHER.K01');
    writeFileSync(unrelated, 'not opened');
    const asked = [];
    let accept = false;
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      if (accept) dialog.accept(); else dialog.dismiss();
    });
    const box = '#options input[value="-nocls"]';
    const checked = await page.$eval(box, (input) => input.checked);
    const ways = [
      ['Start again', () => page.click('#restart')],
      ['a switch', () => page.click(box)],
      ['files', async () => (await page.$('#open')).uploadFile(unrelated)],
    ];
    // Declined, each leaves the reading, its screen and the switch as they were.
    for (const [what, act] of ways) {
      const before = asked.length;
      await act();
      for (const deadline = Date.now() + 5000; asked.length === before && Date.now() < deadline;) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      assert.equal(asked.length, before + 1, what);
      assert.match(asked[before], /失われます/, what);
      assert.equal(await page.$eval('body', (body) => body.dataset.state), 'key', what);
      assert.equal(await waits(page), waited, what);
      assert.equal(await screenText(page), shown, what);
    }
    assert.equal(await page.$eval(box, (input) => input.checked), checked);
    // Accepted, the reading starts again from the slot list.
    accept = true;
    await page.click('#restart');
    assert.equal(await settle(page, waited), 'key');
    assert.match(await screenText(page), /^File 1 : /m);
    // With nothing unsaved nothing is asked.
    const count = asked.length;
    const now = await waits(page);
    await page.click('#restart');
    await settle(page, now);
    assert.equal(asked.length, count);
    await page.browserContext().close();
  });
});

describe('offline', () => {
  // A server of its own, stopped for the offline part.
  async function ownServer(folderToServe) {
    const server = await serve(folderToServe, 0);
    return {
      origin: `http://127.0.0.1:${server.address().port}`,
      stop: () => new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
    };
  }

  // The page is controlled by its service worker, which has kept its files.
  function underWorker(page) {
    return page.waitForFunction(() => navigator.serviceWorker?.controller != null, { timeout: 20000 });
  }

  test('the page and its book read again offline after one visit', async () => {
    const server = await ownServer(SITE);
    const page = await chromium.newPage();
    try {
      await page.goto(`${server.origin}/`);
      await settle(page);
      await underWorker(page);
      await page.setOfflineMode(true);
    } finally {
      await server.stop();
    }
    await page.reload();
    assert.equal(await settle(page), 'key');
    assert.match(await screenText(page), /^\*\*\*\*\* 霧の灯台 \*\*\*\*\*$/m);
    // A new reader instance (a restart) and a reading work offline too.
    const before = await waits(page);
    await page.click('#restart');
    await settle(page, before);
    await play(page, ['1', { line: '' }, { line: '' }]);
    assert.match(await screenText(page), /霧の濃い夜だった。/);
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  });
});

describe('screenshots', () => {
  test('of a scene on a desktop and on a phone', async () => {
    for (const [name, viewport] of [['desktop', DESKTOP], ['phone', PHONE]]) {
      const page = await chromium.newPage();
      await useLanguages(page, ['ja']);
      await page.setViewport(viewport);
      await loadPage(page, chromium.origin);
      await play(page, ['1', { line: '' }, { line: '' }]);
      await page.evaluate(() => document.activeElement?.blur());
      await page.screenshot({ path: join(SHOTS, `${name}.png`) });
      await page.browserContext().close();
    }
  });
});

// After Q and Y the page said it had finished reading, and a temporary
// save was confirmed nowhere.
describe('the status line', () => {
  test('says what Q, 7, 8 and an ending did', async () => {
    const page = await chromium.newPage();
    await useLanguages(page, ['ja']);
    await loadPage(page, chromium.origin);
    const status = () => page.$eval('#status', (p) => p.textContent);
    await play(page, ['1', { line: '' }, { line: '' }, '7', 'y']);
    assert.match(await status(), /^一時保存しました。/);
    await play(page, ['1']);
    assert.doesNotMatch(await status(), /一時保存/);
    await play(page, ['8', 'y']);
    assert.match(await status(), /^一時保存を開きました。/);
    assert.equal(await play(page, ['q', 'y']), 'ended');
    assert.match(await status(), /^保存して終了しました。/);
    const before = await waits(page);
    await page.click('#restart');
    await settle(page, before);
    const best = ['2', { line: '' }, { line: '' }, '11', '\r', '2', '\r', '1', '\r', 'n'];
    assert.equal(await play(page, best), 'ended');
    assert.match(await status(), /^読み終えました。/);
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  });
});

describe('a reading left without Q', () => {
  // The user files the page's store holds, path -> base64.
  const stored = (page) => page.evaluate(() => new Promise((resolve, reject) => {
    const request = indexedDB.open('/books', 21);
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const store = request.result.transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA');
      const keys = store.getAllKeys();
      const values = store.getAll();
      values.onsuccess = () => {
        request.result.close();
        const files = {};
        keys.result.forEach((key, i) => {
          const contents = values.result[i].contents;
          if (contents && !/\.kt[bj]$/i.test(key)) files[key] = btoa(String.fromCharCode(...contents));
        });
        resolve(files);
      };
    };
  }));
  const screenBytes = (page) => page.$eval('#screen', (screen) => screen.innerHTML);
  // Slot 1, a name, two choices, a temporary save, a scene on.
  const KEYS = ['1', { line: 'ナギ' }, { line: '' }, '1', '7', 'y', '1', '\r', '2'];

  test('goes on at the next visit at the same screen, byte for byte, the user files untouched until Q', async () => {
    const unbroken = await chromium.newPage();
    await useLanguages(unbroken, ['ja']);
    await loadPage(unbroken, chromium.origin);
    assert.equal(await play(unbroken, KEYS), 'key');
    const expected = await screenBytes(unbroken);
    await unbroken.browserContext().close();

    const context = await chromium.browser.createBrowserContext();
    const errors = [];
    // A visit: a new tab of the one profile.
    const visit = async () => {
      const tab = await context.newPage();
      tab.on('pageerror', (error) => errors.push(String(error)));
      await useLanguages(tab, ['ja']);
      await loadPage(tab, chromium.origin);
      return tab;
    };
    try {
      let page = await visit();
      assert.equal(await page.$eval('#resume', (p) => p.hidden), true);
      assert.equal(await play(page, KEYS), 'key');
      const left = await stored(page);
      // The tab goes without a word, as a phone discards it.
      await page.close({ runBeforeUnload: false });

      page = await visit();
      assert.match(await page.$eval('#resume', (p) => (p.hidden ? '' : p.textContent)), /続きから/);
      const before = await waits(page);
      await page.click('#resume-button');
      assert.equal(await settle(page, before), 'key');
      assert.equal(await screenBytes(page), expected);
      assert.deepEqual(await stored(page), left);
      // It goes on from there, and a new visit offers it again.
      assert.equal(await play(page, ['\r']), 'key');
      const further = await screenBytes(page);
      await page.close({ runBeforeUnload: false });
      page = await visit();
      const again = await waits(page);
      await page.click('#resume-button');
      await settle(page, again);
      assert.equal(await screenBytes(page), further);

      // Q ends it, and so do Start again and an ending: nothing is offered.
      assert.equal(await play(page, ['q', 'y']), 'ended');
      await page.reload();
      await settle(page);
      assert.equal(await page.$eval('#resume', (p) => p.hidden), true);
      assert.equal(await play(page, ['2', { line: '' }, { line: '' }]), 'key');
      await page.reload();
      await settle(page);
      assert.equal(await page.$eval('#resume', (p) => p.hidden), false);
      const restart = await waits(page);
      await page.click('#restart');
      await settle(page, restart);
      await page.reload();
      await settle(page);
      assert.equal(await page.$eval('#resume', (p) => p.hidden), true);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
