// Where the page keeps its files: two tabs of one browser reading the same
// gamebooks keep each other's saves and gamebooks, a second tab on a
// gamebook says it is open elsewhere and can take it over, and a write the
// browser refuses ends the reading as a failed save ends the terminal
// reader, with the user files still to be downloaded. Saves that earlier
// versions of the page kept still open.
//   node --test tests/web/storage.test.mjs   (ZODEDU_WEB_SITE: the built page,
//                                             ZODEDU_BUILD_DIR: the native build)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { encodeShiftJis } from '../../web/shift_jis.js';
import { serve } from '../../web/serve.mjs';
import { download, loadPage, openBrowser, play, savedFiles, screenText, settle, waits } from './browser.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SITE = process.env.ZODEDU_WEB_SITE || join(ROOT, 'build', 'web');
const BUILD = process.env.ZODEDU_BUILD_DIR || join(ROOT, 'build');
const PACK = join(BUILD, 'zodedu-pack');
const NATIVE = join(BUILD, 'zodedu');

// The sample from its slot list to its best ending, in slot `slot` under
// the name `name`, saved as it ends.
function sampleReading(slot, name) {
  return [slot, { line: name }, { line: '' }, '11', '\r', '2', '\r', '1', '\r', 'n'];
}

const SMALL_SOURCE = `@@title 小さな話
@@scene START
扉の前にいる。
?
開ける
OPEN
?END
OPEN
@@scene OPEN
扉の向こうは海だった。
/
`;

let chromium;
let work;

before(async () => {
  chromium = await openBrowser(SITE);
  work = mkdtempSync(join(tmpdir(), 'zodedu-storage-test-'));
});

after(async () => {
  await chromium.close();
  rmSync(work, { recursive: true, force: true });
});

// Another tab in the browser context of `page`: the same IndexedDB, the
// same locks.
async function secondTab(page) {
  const tab = await page.browserContext().newPage();
  tab.errors = [];
  tab.on('pageerror', (error) => tab.errors.push(String(error)));
  return tab;
}

// The tab the user looks at. A hidden tab draws nothing (the browser gives
// it no animation frames), so a test works in one tab at a time.
async function front(page) {
  await page.bringToFront();
  return page;
}

// A page served over plain HTTP from another machine has no Web Locks.
function withoutWebLocks(page) {
  return page.evaluateOnNewDocument(() => {
    Object.defineProperty(Navigator.prototype, 'locks', { get: () => undefined, configurable: true });
  });
}

function status(page) {
  return page.$eval('#status', (element) => element.textContent);
}

async function takeOver(page) {
  const before = await waits(page);
  await page.click('#take-over');
  return settle(page, before);
}

function slotLines(text) {
  return text.split('\n').filter((line) => /^File \d : /.test(line));
}

describe('two tabs on one gamebook', () => {
  test('two tabs lose a save: each tab keeps only its own changes, without Web Locks', async () => {
    const later = await chromium.newPage();
    await withoutWebLocks(later);
    const earlier = await secondTab(later);
    await withoutWebLocks(earlier);
    // The earlier tab waits at the slot list while the later one saves.
    assert.equal(await loadPage(await front(earlier), chromium.origin), 'key');
    assert.equal(await loadPage(await front(later), chromium.origin), 'key');
    assert.equal(await play(later, sampleReading('1', 'ハル')), 'ended');
    assert.equal(await play(await front(earlier), sampleReading('2', 'アキ')), 'ended');
    await (await front(later)).reload();
    await settle(later);
    assert.deepEqual(slotLines(await screenText(later)).slice(0, 2),
      ['File 1 : 名前:ハル', 'File 2 : 名前:アキ']);
    assert.deepEqual([...later.errors, ...earlier.errors], []);
    await later.browserContext().close();
  });

  test('a second tab says the gamebook is open in another tab, and takes it over', async () => {
    const first = await chromium.newPage();
    const second = await secondTab(first);
    assert.equal(await loadPage(await front(first), chromium.origin), 'key');
    assert.equal(await loadPage(await front(second), chromium.origin), 'ended');
    assert.match(await status(second), /open in another tab/);
    assert.equal(await second.$eval('body', (body) => body.dataset.exit), undefined);

    assert.equal(await takeOver(second), 'key');
    // The first tab stops reading and offers to take the gamebook back.
    await (await front(first)).waitForSelector('#take-over');
    assert.equal(await first.$eval('body', (body) => body.dataset.state), 'ended');
    assert.match(await status(first), /read there now/);
    assert.equal(await play(await front(second), sampleReading('2', 'アキ')), 'ended');

    // Taken back, the first tab shows the save the second one made.
    assert.equal(await takeOver(await front(first)), 'key');
    assert.deepEqual(slotLines(await screenText(first)).slice(0, 2),
      ['File 1 : 未使用ファイルです。', 'File 2 : 名前:アキ']);
    assert.equal(await play(first, sampleReading('1', 'ハル')), 'ended');
    // A tab whose reading has ended holds the gamebook no longer.
    await (await front(second)).reload();
    assert.equal(await settle(second), 'key');
    assert.deepEqual(slotLines(await screenText(second)).slice(0, 2),
      ['File 1 : 名前:ハル', 'File 2 : 名前:アキ']);
    assert.deepEqual([...first.errors, ...second.errors], []);
    await first.browserContext().close();
  });

  test('a gamebook opened in one tab stays when another tab saves', async () => {
    const dir = join(work, 'small');
    spawnSync('mkdir', ['-p', dir]);
    writeFileSync(join(dir, 'small.src'), SMALL_SOURCE);
    const packed = spawnSync(PACK, [join(dir, 'small.src'), '-o', join(dir, 'SMALL')]);
    assert.equal(packed.status, 0, String(packed.stderr));

    const reading = await chromium.newPage();
    const opening = await secondTab(reading);
    assert.equal(await loadPage(await front(reading), chromium.origin), 'key');
    await loadPage(await front(opening), chromium.origin);
    const before = await waits(opening);
    await (await opening.$('#open')).uploadFile(join(dir, 'SMALL.KTB'), join(dir, 'SMALL.KTJ'));
    assert.equal(await settle(opening, before), 'key');
    assert.match(await screenText(opening), /^\*\*\*\*\* 小さな話 \*\*\*\*\*$/m);
    assert.equal(await play(await front(reading), sampleReading('1', 'ハル')), 'ended');
    await (await front(opening)).reload();
    await settle(opening);
    assert.deepEqual(await opening.$$eval('#book option', (options) => options.map((o) => o.dataset.name)),
      ['SMALL', 'TOUDAI']);
    assert.match(await screenText(opening), /^\*\*\*\*\* 小さな話 \*\*\*\*\*$/m);
    await reading.browserContext().close();
  });
});

// Writes `files` (path -> bytes) into the page's store as the runtime's
// file system wrote them: the path as the key, its time as a Date, its
// mode, its bytes; and its folders.
function writeRecords(page, files) {
  return page.evaluate((entries) => new Promise((resolve, reject) => {
    const request = indexedDB.open('/books', 21);
    request.onerror = () => reject(request.error);
    request.onupgradeneeded = () => {
      request.result.createObjectStore('FILE_DATA').createIndex('timestamp', 'timestamp', { unique: false });
    };
    request.onsuccess = () => {
      const transaction = request.result.transaction(['FILE_DATA'], 'readwrite');
      const store = transaction.objectStore('FILE_DATA');
      const folders = new Set(entries.map(([path]) => path.slice(0, path.lastIndexOf('/'))));
      for (const folder of folders) store.put({ timestamp: new Date(2020, 0, 1), mode: 0o40777 }, folder);
      for (const [path, bytes] of entries) {
        store.put({ timestamp: new Date(2020, 0, 1), mode: 0o100644, contents: Uint8Array.from(bytes) }, path);
      }
      transaction.oncomplete = () => { request.result.close(); resolve(); };
      transaction.onerror = () => reject(transaction.error);
    };
  }), Object.entries(files).map(([path, bytes]) => [path, [...bytes]]));
}

// The paths the page's store holds, each with its bytes (null for a folder).
function records(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const request = indexedDB.open('/books', 21);
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const store = request.result.transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA');
      const keys = store.getAllKeys();
      const values = store.getAll();
      values.onsuccess = () => {
        request.result.close();
        resolve(Object.fromEntries(keys.result.map((key, i) => [key, values.result[i].contents ? [...values.result[i].contents] : null])));
      };
      values.onerror = () => reject(values.error);
    };
  }));
}

describe('saves kept by earlier versions of the page', () => {
  test('under the book\'s name move to its identity at the first opening, nothing lost', async () => {
    // A slot the terminal reader saved: slot 1, the name アキ, quit with a save.
    const dir = join(work, 'earlier');
    spawnSync('mkdir', ['-p', dir]);
    const packed = spawnSync(PACK, [join(ROOT, 'samples', 'toudai.src'), '-o', join(dir, 'TOUDAI')]);
    assert.equal(packed.status, 0, String(packed.stderr));
    const keys = Buffer.from([0x31, ...encodeShiftJis('アキ'), 0x0a, 0x0a, 0x39, 0x79]);
    const native = spawnSync(NATIVE, ['TOUDAI', '-nocol'], { cwd: dir, input: keys, timeout: 20000 });
    assert.equal(native.status, 0, String(native.stderr));
    const file = (extension) => readFileSync(join(dir, `TOUDAI.${extension}`));
    const size = Buffer.alloc(8);
    size.writeBigUInt64LE(BigInt(file('KTB').length));
    const key = createHash('sha256').update(size).update(file('KTB')).update(file('KTJ')).digest('hex');

    // A profile that an earlier page left: the book and its save under
    // /books/TOUDAI, written before this page was ever opened in it.
    const page = await chromium.newPage();
    await page.goto(`${chromium.origin}/no-page-here.html`);
    await writeRecords(page, Object.fromEntries(['KTB', 'KTJ', 'K01', 'K02'].map(
      (extension) => [`/books/TOUDAI/TOUDAI.${extension}`, file(extension)])));
    await page.goto(`${chromium.origin}/`);
    assert.equal(await settle(page), 'key');
    assert.match(await screenText(page), /^File 1 : 名前:アキ$/m);
    const kept = await records(page);
    assert.deepEqual(Object.keys(kept).filter((path) => path.startsWith('/books/TOUDAI')), []);
    assert.deepEqual(kept[`/books/${key}/TOUDAI.K01`], [...file('K01')]);
    assert.deepEqual(kept[`/books/${key}/TOUDAI.K02`], [...file('K02')]);
    // And so it stays, and reads on.
    await page.reload();
    assert.equal(await settle(page), 'key');
    assert.match(await screenText(page), /^File 1 : 名前:アキ$/m);
    assert.equal(await play(page, ['1']), 'key');
    assert.doesNotMatch(await screenText(page), /error/);
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  });
});

describe('two books of one name', () => {
  const OTHER_SOURCE = SMALL_SOURCE.replace('小さな話', '別の話').replace('扉の向こうは海だった。', '扉の向こうは森だった。');

  // Both published as STORY, one page each, in folders a/ and b/, or on one
  // site in two folders.
  function publish(where) {
    const made = {};
    for (const [folder, source] of [['a', SMALL_SOURCE], ['b', OTHER_SOURCE]]) {
      const dir = join(work, where, folder);
      spawnSync('mkdir', ['-p', dir]);
      writeFileSync(join(dir, 'story.src'), source);
      const out = where === 'files' ? ['--web-file', join(dir, 'STORY.html')] : ['--web', join(dir, 'page')];
      const packed = spawnSync(PACK, [join(dir, 'story.src'), ...out, '--page', SITE]);
      assert.equal(packed.status, 0, String(packed.stderr));
      made[folder] = dir;
    }
    return made;
  }

  const slots = async (page) => slotLines(await screenText(page));
  const heading = (page) => page.$eval('#title', (title) => title.textContent);

  for (const where of ['files', 'site']) {
    test(`keep their own saves, ${where === 'files' ? 'as one-file pages opened from file://' : 'in two folders of one site'}`, async () => {
      const made = publish(where);
      let address;
      let server = null;
      if (where === 'files') {
        address = (folder) => pathToFileURL(join(made[folder], 'STORY.html')).href;
      } else {
        server = await serve(join(work, where), 0);
        address = (folder) => `http://127.0.0.1:${server.address().port}/${folder}/page/`;
      }
      const context = await chromium.browser.createBrowserContext();
      try {
        const page = await context.newPage();
        page.errors = [];
        page.on('pageerror', (error) => page.errors.push(String(error)));
        const open = async (folder) => {
          await page.goto(address(folder));
          assert.equal(await settle(page), 'key');
        };
        await open('a');
        const fresh = await slots(page);
        assert.equal(await heading(page), '小さな話');
        assert.equal(await play(page, ['1', '1', 'n']), 'ended');
        await open('a');
        const savedA = await slots(page);
        assert.notDeepEqual(savedA, fresh);

        await open('b');
        assert.equal(await heading(page), '別の話');
        assert.deepEqual(await slots(page), fresh);
        assert.equal(await play(page, ['2', '1', 'n']), 'ended');
        assert.match(await screenText(page), /森だった/);

        await open('a');
        assert.equal(await heading(page), '小さな話');
        assert.deepEqual(await slots(page), savedA);
        assert.equal(await play(page, ['1']), 'key');
        assert.doesNotMatch(await screenText(page), /error/);
        assert.deepEqual(page.errors, []);
      } finally {
        await context.close();
        if (server) await new Promise((resolve) => server.close(resolve));
      }
    });
  }
});

describe('a write the browser refuses', () => {
  const SHIFT_JIS = new TextDecoder('shift_jis');
  const cases = [
    // The ending saves the reading before it asks whether to read again.
    { note: 'the save at the ending', keys: sampleReading('1', 'ハル').slice(0, -1), file: 'TOUDAI.K01' },
    { note: 'the temporary save', keys: ['1', { line: 'ハル' }, { line: '' }, '7y'], file: 'TOUDAI.KT$' },
  ];
  for (const { note, keys, file } of cases) {
    test(`${note}: stops with the terminal's line and exit code, the files still to download`, async () => {
      const downloads = join(work, `downloads-${file}`);
      spawnSync('mkdir', ['-p', downloads]);
      const page = await chromium.newPage(downloads);
      assert.equal(await loadPage(page, chromium.origin), 'key');
      // As when the browser's storage is full.
      await page.evaluate(() => {
        IDBObjectStore.prototype.put = () => {
          throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        };
      });
      assert.equal(await play(page, keys), 'ended');
      const lines = (await screenText(page)).split('\n');
      assert.equal(lines.filter((line) => line !== '').at(-1), 'ユーザーデータ書込み不能');
      assert.equal(await page.$eval('body', (body) => body.dataset.exit), '255');
      // It stays on screen (nothing reports an ending after it).
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
      assert.match(await status(page), /did not keep the user files \(QuotaExceededError\)/);
      assert.ok((await savedFiles(page)).includes(file), String(await savedFiles(page)));
      assert.match(SHIFT_JIS.decode(await download(page, downloads, file)), /ハル/);
      // Leaving asks first; the refused save is not in the browser.
      page.on('dialog', (dialog) => dialog.accept());
      await page.reload();
      await settle(page);
      assert.match(await screenText(page), /^File 1 : 未使用ファイルです。$/m);
      assert.deepEqual(page.errors, []);
      await page.browserContext().close();
    });
  }
});
