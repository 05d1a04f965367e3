// The page in headless Chromium: the sample opens at once, reads to an
// ending by keys and by taps, keeps its slot over a reload, opens a user's
// scenario from the file input, stops on a truncated story without touching
// the earlier save, drops keys pressed while the reader is busy, and shows
// the same screens and writes the same user-file bytes as the native reader
// given the same keys, typed by a script or pressed.
//   node --test tests/web/       (ZODEDU_WEB_SITE: the built page, default
//                                 build/web; ZODEDU_BUILD_DIR: the native build)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  download, loadPage, openBrowser, play, pressKey, savedFiles, screenText, settle,
} from './browser.mjs';
import { playableCases } from './golden_cases.mjs';
import {
  PACK, ROOT, SITE, SMALL_SOURCE, keyStream, packSource, runNative,
} from './native.mjs';
import { serve } from '../../web/serve.mjs';

// The sample to its best ending: slot 1, a name typed, the cat's name kept,
// the beach, the cat, on to the tower, the cat searches, back, the lamp, the
// implicit target, and no second reading.
const SAMPLE_SCRIPT = ['1', { line: 'ハル' }, { line: '' }, '11', '\r', '2', '\r', '1', '\r', 'n'];


let chromium;
let work;

before(async () => {
  chromium = await openBrowser(SITE);
  work = mkdtempSync(join(tmpdir(), 'zodedu-web-test-'));
});

after(async () => {
  await chromium.close();
  rmSync(work, { recursive: true, force: true });
});

let folders = 0;
function folder(name) {
  const path = join(work, `${++folders}-${name}`);
  return path;
}

async function openFiles(page, paths) {
  const before = Number(await page.$eval('body', (body) => body.dataset.waits || '0'));
  const input = await page.$('#open');
  await input.uploadFile(...paths);
  return settle(page, before);
}


// Plays the key bytes in the page as a user types them: a key for each
// wait for a key, the bytes up to LF for each wait for a line, until the
// keys run out or the reader ends.
async function playBytes(page, keys) {
  const decoder = new TextDecoder('shift_jis');
  let state = await page.$eval('body', (body) => body.dataset.state);
  let i = 0;
  while (i < keys.length && state !== 'ended') {
    if (state === 'line') {
      let end = keys.indexOf(0x0a, i);
      if (end < 0) end = keys.length;
      state = await play(page, [{ line: decoder.decode(keys.subarray(i, end)) }]);
      i = end + 1;
    } else {
      state = await pressKey(page, String.fromCharCode(keys[i]));
      i += 1;
    }
  }
  return state;
}

// Types the key bytes as a script does (the page's reader.typeKeys), the
// counterpart of piping them into the native reader, and waits until the
// screen shows where they led.
async function typeBytes(page, keys) {
  const { state } = await page.evaluate(async (bytes) => {
    const result = await window.reader.typeKeys(bytes);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return result;
  }, Array.from(keys));
  return state;
}

// The colours of every character the page shows, line by line, as its
// drawing classes name them.
function shownColours(page) {
  return page.$$eval('#screen .line', (lines) => lines.map((line) => Array.from(line.children)
    .filter((run) => !run.classList.contains('cursor'))
    .flatMap((run) => {
      const colour = `${/\bf(\d+)/.exec(run.className)[1]}/${/\bb(\d+)/.exec(run.className)[1]}`;
      return Array.from(run.textContent, () => colour);
    })));
}

async function pageFiles(page, downloads) {
  const files = {};
  for (const name of await savedFiles(page)) files[name.toUpperCase()] = await download(page, downloads, name);
  return files;
}

async function setSwitches(page, switches) {
  for (const word of ['-nocls', '-nocol', '-norepeat', '-debug']) {
    const box = await page.$(`#options input[value="${word}"]`);
    const checked = await box.evaluate((element) => element.checked);
    if (checked !== switches.includes(word)) {
      await box.click();
      await settle(page);
    }
  }
}

describe('the bundled sample', () => {
  test('opens at once with its slot list as text, fetching only from its own site', async () => {
    const page = await chromium.newPage();
    assert.equal(await loadPage(page, chromium.origin), 'key');
    const text = await screenText(page);
    for (const line of ['KTB Browser for DOS v1.12 / zodedu', '***** 霧の灯台 *****',
      'File 1 : 未使用ファイルです。', '選択してください.(1-4:ファイルを選択, 5-8: ファイルを初期化)']) {
      assert.ok(text.split('\n').includes(line), `no line ${line} in:\n${text}`);
    }
    // The browser's own search finds the screen's text.
    assert.ok(await page.evaluate(() => window.find('霧の灯台')));
    assert.deepEqual(chromium.requests.filter((url) => !url.startsWith(`${chromium.origin}/`)), []);
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  });

  test('reads to an ending by keyboard and keeps the slot over a reload', async () => {
    const page = await chromium.newPage();
    await loadPage(page, chromium.origin);
    assert.equal(await play(page, SAMPLE_SCRIPT.slice(0, -1)), 'key');
    const text = await screenText(page);
    assert.match(text, />>> \[読了\] もう一度最初から読みますか？ \(Y\/N\)$/);
    assert.ok(await page.$('#keys.asking'), 'the Y/N question does not point to the Y and N keys');
    // The scene's colour directives show as DOS colours: the opening scene
    // is cyan, and the end line yellow.
    assert.ok(await page.$('#screen .f6'));
    assert.equal(await play(page, ['n']), 'ended');
    assert.equal(await page.$eval('body', (body) => body.dataset.exit), '0');
    await page.reload();
    await settle(page);
    assert.match(await screenText(page), /^File 1 : 名前:ハル$/m);
    await page.browserContext().close();
  });

  test('reads to an ending by taps on the screen and the on-screen keys', async () => {
    const page = await chromium.newPage();
    await loadPage(page, chromium.origin);
    const tap = async (selector) => {
      const before = Number(await page.$eval('body', (body) => body.dataset.waits));
      await page.click(selector);
      return settle(page, before);
    };
    assert.equal(await tap('#screen [data-key="1"]'), 'line'); // the line "File 1 : ..."
    await play(page, [{ line: 'ハル' }, { line: '' }]);
    await tap('#screen [data-key="1"]'); // 浜辺を歩く
    await tap('#screen [data-key="1"]'); // 猫の声を追う
    await tap('#keys [data-key="Enter"]');
    await tap('#screen [data-key="2"]');
    await tap('#keys [data-key="Enter"]');
    await tap('#screen [data-key="1"]');
    await tap('#keys [data-key="Enter"]');
    assert.match(await screenText(page), />>> \[読了\] /);
    assert.equal(await tap('#keys [data-key="N"]'), 'ended');
    await page.browserContext().close();
  });
});

describe('a scenario of the user', () => {
  test('opens through the file input and saves what the terminal reader saves', async () => {
    const dir = folder('user');
    const downloads = folder('downloads');
    const files = packSource(dir, 'MINE', SMALL_SOURCE);
    const page = await chromium.newPage(downloads);
    await loadPage(page, chromium.origin);
    // File names in another letter case are matched as the terminal does.
    const given = folder('given');
    spawnSync('mkdir', ['-p', given]);
    const lower = files.map((path) => {
      const renamed = join(given, path.slice(path.lastIndexOf('/') + 1).toLowerCase());
      writeFileSync(renamed, readFileSync(path));
      return renamed;
    });
    assert.equal(await openFiles(page, lower), 'key');
    assert.match(await screenText(page), /^\*\*\*\*\* 小さな話 \*\*\*\*\*$/m);
    assert.equal(await page.$eval('#book option:checked', (option) => option.dataset.name), 'MINE');
    assert.equal(await page.$eval('#title', (title) => title.textContent), '小さな話');
    const steps = ['1', { line: 'アキ' }, '1', 'n'];
    assert.equal(await play(page, steps), 'ended');
    const native = runNative(dir, ['MINE'], keyStream(steps));
    assert.equal(await screenText(page), native.text);
    assert.deepEqual(await download(page, downloads, 'mine.k01'), native.files['MINE.K01']);
    await page.browserContext().close();
  });

  test('a truncated story stops with the error line and keeps the earlier save', async () => {
    const dir = folder('truncated');
    const downloads = folder('downloads');
    const [story, index, ...users] = packSource(dir, 'CUT', SMALL_SOURCE);
    const page = await chromium.newPage(downloads);
    await loadPage(page, chromium.origin);
    await openFiles(page, [story, index, ...users]);
    await play(page, ['1', { line: '' }, '1', 'n']);
    const saved = await download(page, downloads, 'CUT.K01');
    // The story cut inside the first scene, where the saved reading starts.
    writeFileSync(story, readFileSync(story).subarray(0, 20));
    assert.equal(await openFiles(page, [story]), 'key');
    assert.equal(await play(page, ['1']), 'ended');
    const lines = (await screenText(page)).split('\n');
    assert.ok(lines.includes('KTB File address error.'), lines.join('\n'));
    assert.equal(await page.$eval('body', (body) => body.dataset.exit), '255');
    assert.deepEqual(await download(page, downloads, 'CUT.K01'), saved);
    await page.reload();
    assert.equal(await settle(page), 'key');
    assert.match(await screenText(page), /^File 1 : 名前:ユウ$/m);
    await page.browserContext().close();
  });
});

describe('user files from the terminal and files dropped on the page', () => {
  test('a reading saved by the terminal reader goes on in the page after an upload', async () => {
    const dir = folder('carried');
    const [story, index] = packSource(dir, 'GO', SMALL_SOURCE);
    // The terminal: slot 1, a name, then quit with a save.
    const native = runNative(dir, ['GO'], keyStream(['1', { line: 'アキ' }, '9y']));
    assert.equal(native.status, 0);
    const page = await chromium.newPage();
    await loadPage(page, chromium.origin);
    await openFiles(page, [story, index]);
    assert.match(await screenText(page), /^File 1 : 未使用ファイルです。$/m);
    const before = Number(await page.$eval('body', (body) => body.dataset.waits));
    await (await page.$('#upload')).uploadFile(join(dir, 'GO.K01'));
    await settle(page, before);
    assert.match(await screenText(page), /^File 1 : 名前:アキ$/m);
    // The saved position is the start scene, shown again with the name.
    await play(page, ['1']);
    assert.match(await screenText(page), /^アキは扉の前にいる。$/m);
    await page.browserContext().close();
  });

  test('gamebook files dropped on the page open like chosen ones', async () => {
    const dir = folder('dropped');
    const files = packSource(dir, 'DROP', SMALL_SOURCE);
    const page = await chromium.newPage();
    await loadPage(page, chromium.origin);
    const before = Number(await page.$eval('body', (body) => body.dataset.waits));
    const contents = files.map((path) => ({ name: path.slice(path.lastIndexOf('/') + 1), bytes: [...readFileSync(path)] }));
    await page.evaluate((given) => {
      const transfer = new DataTransfer();
      for (const { name, bytes } of given) transfer.items.add(new File([Uint8Array.from(bytes)], name));
      document.getElementById('screen').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, contents);
    await settle(page, before);
    assert.match(await screenText(page), /^\*\*\*\*\* 小さな話 \*\*\*\*\*$/m);
    assert.equal(await page.$eval('#book option:checked', (option) => option.dataset.name), 'DROP');
    await page.browserContext().close();
  });
});

describe('keys pressed while the reader is busy', () => {
  // Two scenes that lead to each other: each key taken is one step.
  const LOOP_SOURCE = `@@title 往復
@@scene HERE
こちら側。
?
向こうへ
THERE
?END
THERE
@@scene THERE
向こう側。
?
戻る
HERE
?END
HERE
`;

  test('are dropped, as the DOS key call dropped type-ahead, where typed keys are kept', async () => {
    const dir = folder('busy');
    const files = packSource(dir, 'LOOP', LOOP_SOURCE);
    const page = await chromium.newPage();
    await loadPage(page, chromium.origin);
    await openFiles(page, files);
    assert.equal(await play(page, ['1']), 'key');
    assert.match(await screenText(page), /^こちら側。$/m);
    // Two presses within one task: the first is taken, and the reader
    // works on it while the second comes.
    const before = Number(await page.$eval('body', (body) => body.dataset.waits));
    await page.evaluate(() => {
      for (let i = 0; i < 2; i++) document.dispatchEvent(new KeyboardEvent('keydown', { key: '1', bubbles: true }));
    });
    await settle(page, before);
    // Frames enough for a kept key to have been taken.
    await page.evaluate(async () => {
      for (let i = 0; i < 5; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    assert.equal(Number(await page.$eval('body', (body) => body.dataset.waits)), before + 1);
    assert.match(await screenText(page), /^向こう側。$/m);
    // The same three typed by a script are all read.
    assert.equal(await typeBytes(page, [0x31, 0x31, 0x31]), 'key');
    assert.match(await screenText(page), /^こちら側。$/m);
    await page.browserContext().close();
  });
});

describe('publishing', () => {
  test('zodedu-pack --web makes a folder whose page opens the gamebook at once', async () => {
    const dir = folder('publish');
    spawnSync('mkdir', ['-p', dir]);
    writeFileSync(join(dir, 'tale.src'), SMALL_SOURCE);
    const out = join(dir, 'site');
    const result = spawnSync(PACK, [join(dir, 'tale.src'), '--web', out, '--page', SITE]);
    assert.equal(result.status, 0, String(result.stderr));
    const server = await serve(out, 0);
    try {
      const page = await chromium.newPage();
      await page.goto(`http://127.0.0.1:${server.address().port}/`);
      assert.equal(await settle(page), 'key');
      assert.match(await screenText(page), /^\*\*\*\*\* 小さな話 \*\*\*\*\*$/m);
      assert.equal(await page.$eval('#book option:checked', (option) => option.dataset.name), 'TALE');
      await page.browserContext().close();
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  });
});

describe('the screen', () => {
  test('full-width characters fill two columns, and a narrow screen wraps', async () => {
    const page = await chromium.newPage();
    await page.setViewport({ width: 1000, height: 800 });
    await loadPage(page, chromium.origin);
    const widths = await page.evaluate(() => {
      const measure = (text, className) => {
        const span = document.createElement('span');
        span.className = className;
        span.textContent = text;
        document.getElementById('screen').appendChild(span);
        const width = span.getBoundingClientRect().width;
        span.remove();
        return width;
      };
      return { wide: measure('霧の灯台霧の灯台', 'w'), narrow: measure('0123456789abcdef', '') };
    });
    assert.ok(Math.abs(widths.wide - widths.narrow) < 1, JSON.stringify(widths));
    await page.setViewport({ width: 320, height: 640 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `the page scrolls sideways by ${overflow}px`);
    await page.browserContext().close();
  });
});

describe('the page and the native reader on the same keys', () => {
  const cases = playableCases(join(ROOT, 'tests', 'golden'), PACK);
  const sample = {
    name: 'sample',
    base: 'TOUDAI',
    switches: [],
    args: ['TOUDAI'],
    keys: keyStream(SAMPLE_SCRIPT),
    setUp(dir) {
      packSource(dir, 'TOUDAI', readFileSync(join(ROOT, 'samples', 'toudai.src'), 'utf8'));
    },
  };

  test('the golden cases give the page enough fixtures', () => {
    assert.ok(cases.length >= 20, `only ${cases.length} golden cases are playable`);
  });

  // The native reader reads its keys from a pipe; the page is given them
  // typed by a script, and, for the sample, pressed one by one as a user
  // would, a key for each wait.
  const runs = [
    ...[sample, ...cases].map((fixture) => ({ fixture, way: 'typed', play: typeBytes })),
    { fixture: sample, way: 'pressed', play: playBytes },
  ];
  for (const { fixture, way, play: playKeys } of runs.filter((r) => !process.env.ONLY || r.fixture.name === process.env.ONLY)) {
    test(`${fixture.name}, ${way}`, async () => {
      const dir = folder(fixture.name);
      const downloads = folder('downloads');
      fixture.setUp(dir);
      const scenario = readdirSync(dir).filter((name) => !name.endsWith('.src')).map((name) => join(dir, name));
      const page = await chromium.newPage(downloads);
      await loadPage(page, chromium.origin);
      await setSwitches(page, fixture.switches);
      await openFiles(page, scenario);
      const state = await playKeys(page, fixture.keys);
      const shown = await screenText(page);
      const colours = await shownColours(page);
      const exit = await page.$eval('body', (body) => body.dataset.exit);
      const files = await pageFiles(page, downloads);
      await page.browserContext().close();

      const native = runNative(dir, fixture.args, fixture.keys);
      assert.equal(shown, native.text);
      assert.deepEqual(colours, native.colours);
      // The native reader also ends when its keys run out; the page waits.
      if (state === 'ended') assert.equal(exit, String(native.status));
      assert.deepEqual(Object.keys(files).sort(), Object.keys(native.files).sort());
      for (const name of Object.keys(files)) assert.deepEqual(files[name], native.files[name], name);
    });
  }
});
