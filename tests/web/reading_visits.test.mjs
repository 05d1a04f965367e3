// The page and the studio as a returning visitor has them, in headless
// Chromium and Firefox: one browser profile kept across visits, its service worker
// active, on a site of the test's own (so each test starts with a profile
// that has never seen that site, and can take the site offline). The
// reading page then the studio and the studio then the reading page, online
// and offline; any other address of the site answered by the network; a new
// build published while a tab is still reading is offered there, not mixed
// into it.
//   node --test tests/web/reading_visits.test.mjs
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  openBrowser, openFirefox, play, screenText, settle, useLanguages, waits,
} from './browser.mjs';
import { SITE } from './native.mjs';
import { serve } from '../../web/serve.mjs';

const BROWSERS = { Chromium: () => openBrowser(SITE), Firefox: openFirefox };
let work;
let folders = 0;

before(() => {
  work = mkdtempSync(join(tmpdir(), 'zodedu-visits-test-'));
});

after(() => {
  rmSync(work, { recursive: true, force: true });
});

// A site of the test's own, to be taken offline.
async function ownSite(folder = SITE) {
  const server = await serve(folder, 0);
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// A copy of the built site, to publish a new build into.
function siteCopy() {
  const folder = join(work, `site-${++folders}`);
  cpSync(SITE, folder, { recursive: true });
  return folder;
}

// A tab of the one profile (the browser's own context, kept across visits),
// with the answers it got recorded.
async function newTab(browser) {
  const page = await browser.newPage();
  page.errors = [];
  page.answers = [];
  page.on('pageerror', (error) => page.errors.push(String(error)));
  page.on('response', (response) => page.answers.push({
    url: response.url(), status: response.status(), worker: servedByWorker(response),
  }));
  page.on('dialog', (dialog) => dialog.accept());
  return page;
}

// Firefox's driver does not tell; the test then asks the page.
function servedByWorker(response) {
  try {
    return response.fromServiceWorker();
  } catch {
    return null;
  }
}

const underWorker = (page) => page.waitForFunction(
  () => navigator.serviceWorker?.controller != null, { timeout: 20000 });

async function readingPage(page, origin) {
  await page.goto(`${origin}/`);
  assert.equal(await settle(page), 'key');
  assert.match(await screenText(page), /File 1 :/);
}

// The studio, whole: its editor and style are there, it has checked its
// source, and none of its files was refused.
async function studio(page, origin) {
  page.answers.length = 0;
  await page.goto(`${origin}/studio/`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 30000 });
  const shown = await page.evaluate(() => ({
    title: document.title,
    editor: document.querySelector('#editor .cm-editor') !== null,
    styled: getComputedStyle(document.getElementById('studio')).display,
  }));
  assert.match(shown.title, /書く|Write/);
  assert.ok(shown.editor, 'the studio shows no editor');
  assert.notEqual(shown.styled, 'block', 'the studio has no style');
  const refused = page.answers.filter((answer) => answer.status >= 400);
  assert.deepEqual(refused, []);
  assert.deepEqual(page.errors, []);
}

const SHARED = ['screen.js', 'storage.js', 'zodedu.js', 'offline.js'];

// What the worker answered of the studio's own files and of those it shares
// with the reading page.
function fromWorker(page) {
  const names = page.answers.filter((answer) => answer.worker).map((answer) => new URL(answer.url).pathname);
  return {
    studio: names.includes('/studio/') && names.includes('/studio/studio.js'),
    shared: SHARED.filter((name) => names.includes(`/${name}`)),
  };
}

// Publishes a new build into `folder`: `edit` changes the text of a file,
// and the worker is written anew with that file's digest and a new
// version, as the build writes it.
function publishBuild(folder, file, edit, version) {
  const path = join(folder, file);
  const changed = edit(readFileSync(path, 'utf8'));
  writeFileSync(path, changed);
  const digest = createHash('sha256').update(changed).digest('hex');
  const workerPath = join(folder, 'service-worker.js');
  const worker = readFileSync(workerPath, 'utf8')
    .replace(/const VERSION = '[^']*'/, `const VERSION = '${version}'`)
    .replace(new RegExp(`'${file.replace('.', '\\.')}': '[0-9a-f]+'`), `'${file}': '${digest}'`);
  writeFileSync(workerPath, worker);
}

const EDITION = '<meta name="edition" content="2">';
const edition = (page) => page.evaluate(() => document.querySelector('meta[name="edition"]') !== null);
const readerText = (page) => page.evaluate(async () => (await fetch('reader.js')).text());
const pageCaches = (page) => page.evaluate(async () => (await caches.keys()).filter((name) => name.startsWith('zodedu page ')));

for (const [engine, launch] of Object.entries(BROWSERS)) {
  describe(engine, () => {
    let browser;
    before(async () => { browser = await launch(); });
    after(() => browser.close());
    const tab = () => newTab(browser.browser);

    describe('a returning visitor', () => {
      for (const order of [['reading page', 'studio'], ['studio', 'reading page']]) {
        test(`opens the ${order[0]} and then the ${order[1]}, online and offline`, async () => {
          const site = await ownSite();
          const page = await tab();
          const open = { 'reading page': readingPage, studio };
          try {
            await open[order[0]](page, site.origin);
            await underWorker(page);
            await open[order[1]](page, site.origin);
            // Back to both with the worker active: the studio whole, from the
            // worker's one cache, shared files and all.
            await studio(page, site.origin);
            // (Firefox's driver does not say what the worker answered.)
            if (engine === 'Chromium') assert.deepEqual(fromWorker(page), { studio: true, shared: ['screen.js', 'storage.js', 'zodedu.js', 'offline.js'] });
            await readingPage(page, site.origin);
          } finally {
            await site.stop();
          }
          for (const name of [...order, 'reading page']) await open[name](page, site.origin);
          await play(page, ['1', { line: '' }, { line: '' }]);
          assert.match(await screenText(page), /霧の濃い夜だった。/);
          assert.deepEqual(page.errors, []);
          await page.close();
        });
      }

      test('any other address of the site gets the network\'s answer, not the reading page', async () => {
        const site = await ownSite();
        const page = await tab();
        try {
          await readingPage(page, site.origin);
          await underWorker(page);
          for (const address of ['about.html', 'studo/', 'studio/about.html', 'reader.js.map']) {
            const response = await page.goto(`${site.origin}/${address}`);
            assert.equal(response.status(), 404, address);
            assert.equal(await page.evaluate(() => document.body.textContent.trim()), 'not found', address);
          }
        } finally {
          await site.stop();
        }
        // Offline, such an address fails as the network fails.
        await assert.rejects(page.goto(`${site.origin}/about.html`), /ERR_|NS_ERROR_/);
        await readingPage(page, site.origin);
        await page.close();
      });
    });

    describe('a new build', () => {
      test('is offered to a tab still reading and taken only when asked for, never mixed into a page', async () => {
        const folder = siteCopy();
        const site = await ownSite(folder);
        try {
          const reading = await tab();
          await useLanguages(reading, ['ja']);
          await readingPage(reading, site.origin);
          await underWorker(reading);
          await play(reading, ['1', { line: '' }, { line: '' }]);
          const screen = await screenText(reading);
          await reading.evaluate(() => { window.stillThisPage = true; });
          const oldReader = await readerText(reading);

          publishBuild(folder, 'index.html', (html) => html.replace('<title>', `${EDITION}\n<title>`), 'edition 2');
          publishBuild(folder, 'reader.js', (script) => `${script}// edition 2\n`, 'edition 2');
          // Another visit finds the new build; it waits, and both tabs say so,
          // each in its own language. (The book is the first tab's: this one
          // offers to take it over.)
          const other = await tab();
          await useLanguages(other, ['en']);
          await other.goto(`${site.origin}/`);
          await settle(other);
          await other.waitForFunction(() => !document.getElementById('update').hidden, { timeout: 20000 });
          assert.match(await other.$eval('#update', (p) => p.textContent), /^A new version of the page is ready\./);
          assert.equal(await edition(other), false);
          await reading.waitForFunction(() => !document.getElementById('update').hidden, { timeout: 20000 });
          assert.match(await reading.$eval('#update', (p) => p.textContent), /^新しい版があります。/);
          assert.equal(await screenText(reading), screen);

          // Asked for in the other tab: that one changes to it.
          await Promise.all([other.waitForNavigation(), other.click('#update-now')]);
          await settle(other);
          assert.equal(await edition(other), true);
          assert.match(await readerText(other), /edition 2\n$/);

          // The tab still reading is the page it was, and every file it asks for
          // is of its own build, even after it starts a new reader. (Brought to
          // the front, where the browser shows its questions.)
          await reading.bringToFront();
          assert.equal(await reading.evaluate(() => window.stillThisPage), true);
          assert.equal(await screenText(reading), screen);
          assert.equal(await readerText(reading), oldReader);
          await reading.waitForFunction(() => !document.getElementById('update').hidden);
          const before = await waits(reading);
          await reading.click('#restart');
          assert.equal(await settle(reading, before), 'key');
          assert.match(await screenText(reading), /File 1 :/);
          assert.deepEqual(reading.errors, []);

          // It changes when asked, and the old build's cache then goes.
          await Promise.all([reading.waitForNavigation(), reading.click('#update-now')]);
          await settle(reading);
          assert.equal(await edition(reading), true);
          await reading.waitForFunction(async () => {
            await fetch('index.html');
            return (await caches.keys()).filter((name) => name.startsWith('zodedu page ')).length === 1;
          }, { timeout: 20000, polling: 200 });
          assert.match((await pageCaches(reading))[0], /^zodedu page edition 2 /);
          await reading.close();
          await other.close();
        } finally {
          await site.stop();
        }
      });

      test('whose files are not all on the site yet is not taken, and the kept build stays whole', async () => {
        const folder = siteCopy();
        const site = await ownSite(folder);
        try {
          const page = await tab();
          await readingPage(page, site.origin);
          await underWorker(page);
          // The worker of the next build is on the site, but the old index.html.
          const workerPath = join(folder, 'service-worker.js');
          writeFileSync(workerPath, readFileSync(workerPath, 'utf8')
            .replace(/const VERSION = '[^']*'/, "const VERSION = 'edition 2'")
            .replace(/'index\.html': '[0-9a-f]+'/, `'index.html': '${'0'.repeat(64)}'`));
          await page.reload();
          await settle(page);
          await page.waitForFunction(async () => {
            const registration = await navigator.serviceWorker.getRegistration();
            return registration && !registration.installing;
          }, { timeout: 20000 });
          assert.equal(await page.$eval('#update', (p) => p.hidden), true);
          assert.deepEqual((await pageCaches(page)).length, 1);
          assert.doesNotMatch((await pageCaches(page))[0], /edition 2/);
          await page.close();
        } finally {
          await site.stop();
        }
      });
    });
  });
}
