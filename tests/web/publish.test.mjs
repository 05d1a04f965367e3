// A gamebook published as one HTML file (zodedu-pack --web-file): opened
// from the disk as a double-click opens it, it reads to an ending and keeps
// its save over a reload, and asks for nothing outside itself.
//   node --test tests/web/publish.test.mjs   (ZODEDU_WEB_SITE: the built page,
//                                             ZODEDU_BUILD_DIR: the native build)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { openBrowser, play, screenText, settle } from './browser.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SITE = process.env.ZODEDU_WEB_SITE || join(ROOT, 'build', 'web');
const BUILD = process.env.ZODEDU_BUILD_DIR || join(ROOT, 'build');
const PACK = join(BUILD, 'zodedu-pack');

let chromium;
let work;

before(async () => {
  chromium = await openBrowser(SITE);
  work = mkdtempSync(join(tmpdir(), 'zodedu-publish-test-'));
});

after(async () => {
  await chromium.close();
  rmSync(work, { recursive: true, force: true });
});

test('a gamebook as one HTML file opens from the disk, reads to an ending and keeps its save', async () => {
  const file = join(work, 'toudai.html');
  const result = spawnSync(PACK, [join(ROOT, 'samples', 'toudai.src'), '--web-file', file, '--page', SITE]);
  assert.equal(result.status, 0, String(result.stderr));
  const address = pathToFileURL(file).href;
  const page = await chromium.newPage();
  const asked = [];
  page.on('request', (request) => asked.push(request.url()));
  await page.goto(address);
  assert.equal(await settle(page), 'key');
  assert.match(await screenText(page), /^\*\*\*\*\* 霧の灯台 \*\*\*\*\*$/m);
  const reading = ['1', { line: 'ハル' }, { line: '' }, '11', '\r', '2', '\r', '1', '\r', 'n'];
  assert.equal(await play(page, reading), 'ended');
  assert.equal(await page.$eval('body', (body) => body.dataset.exit), '0');
  await page.reload();
  assert.equal(await settle(page), 'key');
  assert.match(await screenText(page), /^File 1 : 名前:ハル$/m);
  assert.deepEqual(asked.filter((url) => url !== address && !url.startsWith('data:')), []);
  assert.deepEqual(page.errors, []);
  await page.browserContext().close();
});
