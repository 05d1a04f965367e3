// Archives opened on the page, in headless Chromium: LZHs packed by jlha
// and a ZIP, all with code page 932 names in a folder, and a ZIP with UTF-8
// ones, read as the loose files do; several books offered to choose from; a bad archive refused
// with its one line and nothing stored; and the first load leaves the
// archive reader out.
//   node --test tests/web/archive.test.mjs   (ZODEDU_WEB_SITE: the built page,
//                                             ZODEDU_BUILD_DIR: the native build)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
  haveLhaWriter, sjis, writeLzh, writeZip,
} from './archives.mjs';
import {
  loadPage, openBrowser, play, screenText, settle, useLanguages, waits,
} from './browser.mjs';
import {
  PACK, ROOT, SITE, SMALL_SOURCE, packSource,
} from './native.mjs';
import { serve } from '../../web/serve.mjs';

// The archive reader is built from libarchive's Debian source, which an
// ordinary user's machine may not be able to fetch (no source lines in
// apt's lists); as root, and in continuous integration, it always is.
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const built = existsSync(join(SITE, 'archive_reader.wasm'));
const mustHave = process.getuid?.() === 0 || process.env.CI === 'true';
const skip = built || mustHave ? false
  : 'the page was built without its archive reader: libarchive\'s source could not be had'
    + ' (apt-get source libarchive zlib needs deb-src lines in apt\'s lists)';

let chromium;
let work;
let folders = 0;

before(async () => {
  chromium = await openBrowser(SITE);
  work = mkdtempSync(join(tmpdir(), 'zodedu-archive-test-'));
});

after(async () => {
  await chromium.close();
  rmSync(work, { recursive: true, force: true });
});

function folder(name) {
  return join(work, `${++folders}-${name}`);
}

// The small book's files as an owner's archive has them: inside a folder,
// a Japanese name, the extensions in mixed case, slot 2 left out.
function bookMembers(dir, {
  folderName = '古い本/', name = '小話', source = SMALL_SOURCE, utf8 = false,
} = {}) {
  const encode = utf8 ? Buffer.from : sjis;
  const members = [];
  for (const path of packSource(dir, 'SMALL', source)) {
    const extension = path.slice(-3);
    if (extension === 'K02') continue;
    const stored = extension === 'KTB' ? 'ktb' : extension;
    members.push({ path: Buffer.concat([encode(`${folderName}${name}.`), Buffer.from(stored)]), bytes: readFileSync(path) });
  }
  return members;
}

// Names whose second bytes are "\\" (表 and ソ are 95 5C and 83 5C), in an
// LZH of the oldest header level, whose paths are DOS paths.
const KINDS = [
  { note: 'an LZH packed by jlha', file: 'BOOK.LZH', lzh: true, name: '小話' },
  { note: 'an LZH with DOS paths', file: 'old.lzh', lzh: true, level: 0, folderName: '表/', name: 'ソ話' },
  { note: 'a ZIP without the UTF-8 flag', file: 'book.zip', lzh: false, name: '小話' },
  { note: 'a ZIP whose header says UTF-8', file: 'new.zip', lzh: false, utf8: true, name: '小話' },
];

function makeArchive(kind, dir, members) {
  const file = join(dir, kind.file);
  if (kind.lzh) {
    writeLzh(dir, file, members, kind.level);
  } else {
    writeZip(file, members, kind);
  }
  return file;
}

// Opens `paths` through the page's file picker and waits for the reader.
async function choose(page, paths) {
  const before = await waits(page);
  await (await page.$('#open')).uploadFile(...paths);
  return settle(page, before);
}

// Drops `path` on the page, as a user drags a file from a folder.
async function drop(page, path) {
  const name = path.slice(path.lastIndexOf('/') + 1);
  await page.evaluate((fileName, bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(bytes)], fileName));
    document.getElementById('screen').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, name, [...readFileSync(path)]);
}

function status(page) {
  return page.$eval('#status', (element) => element.textContent);
}

// The paths the page's store holds, each with its size.
function stored(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const request = indexedDB.open('/books');
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('FILE_DATA')) {
        db.close();
        resolve({});
        return;
      }
      const store = db.transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA');
      const all = {};
      store.openCursor().onsuccess = (event) => {
        const cursor = event.target.result;
        if (cursor === null) {
          db.close();
          resolve(all);
          return;
        }
        all[cursor.key] = cursor.value.contents ? cursor.value.contents.length : null;
        cursor.continue();
      };
    };
  }));
}

const FIRST_KEYS = ['1', { line: 'ハル' }];

describe('an archive opened on the page', { skip }, () => {
  test('LZHs dropped and a ZIP chosen read as their loose files, and keep the saves made since', async () => {
    for (const kind of KINDS) {
      if (kind.lzh && !haveLhaWriter()) assert.fail('jlha is missing (scripts/build_env.sh installs it)');
      const dir = folder(kind.file);
      const loose = packSource(join(dir, 'loose'), 'SMALL', SMALL_SOURCE);
      const archive = makeArchive(kind, dir, bookMembers(dir, kind));

      const looseTab = await chromium.newPage();
      await loadPage(looseTab, chromium.origin);
      await choose(looseTab, loose);
      const looseList = await screenText(looseTab);
      await play(looseTab, FIRST_KEYS);
      const looseScene = await screenText(looseTab);
      await looseTab.browserContext().close();

      const page = await chromium.newPage();
      await loadPage(page, chromium.origin);
      if (kind.lzh) {
        const before = await waits(page);
        await drop(page, archive);
        await settle(page, before).catch(async (error) => { throw new Error(`${kind.note}: ${error.message}: ${await status(page)}`); });
      } else {
        await choose(page, [archive]);
      }
      assert.equal(await status(page), '', kind.note);
      assert.equal(await screenText(page), looseList, kind.note);
      assert.equal(await page.$eval('#book option:checked', (option) => option.dataset.name), kind.name, kind.note);
      await play(page, FIRST_KEYS);
      assert.equal(await screenText(page), looseScene, kind.note);
      // Read to the end, which saves slot 1; the archive opened again keeps
      // that save over the fresh one it brings.
      assert.equal(await play(page, ['1']), 'key');
      await play(page, ['n']);
      await choose(page, [archive]);
      assert.match(await screenText(page), /^File 1 : 名前:ハル$/m, kind.note);
      assert.deepEqual(page.errors, []);
      await page.browserContext().close();
    }
  });

  test('an archive of several books lets the reader choose one, and a list left stores nothing', async () => {
    const dir = folder('several');
    const members = [
      ...bookMembers(join(dir, 'a'), { folderName: 'A/', name: 'FIRST', source: SMALL_SOURCE.replace('小さな話', '一つ目') }),
      ...bookMembers(join(dir, 'b'), { folderName: '二/', name: '小話' }),
    ];
    const archive = join(dir, 'two.zip');
    writeZip(archive, members);
    const page = await chromium.newPage();
    await loadPage(page, chromium.origin);
    const kept = await stored(page);

    await (await page.$('#open')).uploadFile(archive);
    await page.waitForSelector('#archive-books[open]');
    assert.deepEqual(await page.$$eval('#archive-books button[data-book]', (buttons) => buttons.map((b) => b.textContent)),
      ['A/FIRST', '二/小話']);
    // The list takes the keyboard at its first book, and is named.
    assert.equal(await page.evaluate(() => document.activeElement.dataset.book), 'FIRST');
    await page.addScriptTag({ path: AXE });
    assert.deepEqual(await page.evaluate(async () => (await window.axe.run(document.getElementById('archive-books')))
      .violations.map((v) => `${v.id}: ${v.help}`)), []);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('archive-books'));
    assert.deepEqual(await stored(page), kept);

    await (await page.$('#open')).uploadFile(archive);
    await page.waitForSelector('#archive-books[open]');
    const before = await waits(page);
    await page.click('#archive-books button[data-book="小話"]');
    await settle(page, before);
    assert.match(await screenText(page), /^\*\*\*\*\* 小さな話 \*\*\*\*\*$/m);
    assert.equal(await page.$eval('#book option:checked', (option) => option.dataset.name), '小話');
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  });

  test('a bad archive is refused with its one line, and nothing is stored', async () => {
    const dir = folder('bad');
    const book = bookMembers(dir, { folderName: '本/' });
    const named = (path) => book.slice(0, 2).map((member, i) => ({
      path: Buffer.concat([path, Buffer.from(i === 0 ? '.KTB' : '.KTJ')]), bytes: member.bytes,
    }));
    const cases = [
      {
        note: 'an LZH cut short', file: 'cut.lzh', said: 'damaged or cut short',
        make: (file) => {
          writeLzh(join(dir, 'cut'), file, book);
          const bytes = readFileSync(file);
          writeFileSync(file, bytes.subarray(0, bytes.length / 2));
        },
      },
      { note: 'a member that climbs out', file: 'up.zip', said: "a member's path leads out of the archive", make: (file) => writeZip(file, named(Buffer.from('A/../../STORY'))) },
      { note: 'a member from the root', file: 'root.zip', said: "a member's path leads out of the archive", make: (file) => writeZip(file, named(Buffer.from('/tmp/STORY'))) },
      { note: 'a name that is not code page 932', file: 'name.zip', said: "a member's name is not in code page 932", make: (file) => writeZip(file, named(Buffer.from([0xff, 0xfe]))) },
      {
        note: 'a UTF-8 name that code page 932 has no characters for', file: 'emoji.zip', said: "a member's name is not in code page 932",
        make: (file) => writeZip(file, named(Buffer.from('本\u{1f4d6}')), { utf8: true }),
      },
      { note: 'no gamebook', file: 'empty.zip', said: 'holds no gamebook', make: (file) => writeZip(file, [{ path: Buffer.from('README.TXT'), bytes: Buffer.from('hello') }]) },
      {
        note: 'a member that unpacks to far more than it packs', file: 'bomb.zip', said: 'a member unpacks to more than 100 times its packed size',
        make: (file) => writeZip(file, [{ path: Buffer.from('STORY.KTB'), bytes: Buffer.alloc(3 << 20) }, ...named(Buffer.from('STORY')).slice(1)]),
      },
      { note: 'not an archive at all', file: 'text.zip', said: 'cannot be read as an LZH or ZIP archive', make: (file) => writeFileSync(file, 'not an archive\r\n') },
    ];
    if (!haveLhaWriter()) assert.fail('jlha is missing (scripts/build_env.sh installs it)');
    const page = await chromium.newPage();
    await loadPage(page, chromium.origin);
    const kept = await stored(page);
    const screen = await screenText(page);
    const count = await waits(page);
    for (const bad of cases) {
      const file = join(dir, bad.file);
      bad.make(file);
      await (await page.$('#open')).uploadFile(file);
      await page.waitForFunction((name) => document.getElementById('status').textContent.startsWith(`${name}: `), {}, bad.file);
      const said = await status(page);
      assert.ok(said.startsWith(`${bad.file}: ${bad.said}`), `${bad.note}: ${said}`);
      assert.ok(!said.includes('\n'), `${bad.note}: ${said}`);
      // The reading in progress goes on; nothing of the archive is kept.
      assert.equal(await waits(page), count, bad.note);
      assert.equal(await screenText(page), screen, bad.note);
      assert.deepEqual(await stored(page), kept, bad.note);
    }
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  });
});

// A page built where libarchive's source could not be had holds a stub in
// place of the archive reader, and says so when an archive is opened.
test('a page built without the archive reader says so of an archive, and stores nothing', async () => {
  const site = folder('no-reader');
  cpSync(SITE, site, { recursive: true });
  writeFileSync(join(site, 'archive_reader.js'), 'export default null;\n');
  rmSync(join(site, 'archive_reader.wasm'), { force: true });
  const server = await serve(site, 0);
  try {
    const page = await chromium.newPage();
    await useLanguages(page, ['en-US', 'en']);
    await loadPage(page, `http://127.0.0.1:${server.address().port}`);
    const kept = await stored(page);
    const archive = join(site, 'book.zip');
    writeZip(archive, bookMembers(folder('no-reader-book')));
    await (await page.$('#open')).uploadFile(archive);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('book.zip: '));
    assert.equal(await status(page),
      "book.zip: this page was built without archive support (unpack the gamebook's files and open those)");
    assert.deepEqual(await stored(page), kept);
    assert.deepEqual(page.errors, []);
    await page.browserContext().close();
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
});

// A page published as one file holds its modules inline and leaves the
// archive reader out: it says so of an archive, and asks for nothing.
test('a page published as one file says it cannot open an archive', async () => {
  const dir = folder('one-file');
  mkdirSync(dir);
  const file = join(dir, 'small.html');
  const packed = spawnSync(PACK, [join(ROOT, 'samples', 'toudai.src'), '--web-file', file, '--page', SITE]);
  assert.equal(packed.status, 0, String(packed.stderr));
  const page = await chromium.newPage();
  await useLanguages(page, ['en-US', 'en']);
  const address = pathToFileURL(file).href;
  await page.goto(address);
  await settle(page);
  const asked = [];
  page.on('request', (request) => asked.push(request.url()));
  const archive = join(dir, 'book.zip');
  writeZip(archive, bookMembers(join(dir, 'book')));
  await (await page.$('#open')).uploadFile(archive);
  await page.waitForFunction(() => document.getElementById('status').textContent !== '');
  assert.match(await status(page), /^This page cannot open archives \(unpack the gamebook's files and open those\): /);
  assert.deepEqual(asked.filter((url) => !url.startsWith('data:')), []);
  await page.browserContext().close();
});

// The first load's size against its budget is the benchmark's
// (bench/web_bench.mjs); what the archive reader may add to it is nothing.
test('the first load to the slot list fetches no part of the archive reader', async () => {
  const page = await chromium.newPage();
  const bodies = [];
  page.on('response', async (response) => {
    try {
      bodies.push({ url: response.url(), size: (await response.buffer()).length });
    } catch {
      // A response without a body transfers nothing here.
    }
  });
  await loadPage(page, chromium.origin);
  await page.waitForFunction(() => document.getElementById('screen').textContent.includes('File 1 :'));
  assert.ok(bodies.some(({ url }) => url.endsWith('/reader.js')));
  assert.deepEqual(bodies.filter(({ url }) => /archive/.test(url)), []);
  await page.browserContext().close();
});
