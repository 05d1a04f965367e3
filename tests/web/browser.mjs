// Shared by the page's tests and its benchmark: the system's Chromium,
// headless, driven through puppeteer-core, on a page served from this
// machine's loopback address, and a few steps that play the reader as a user
// would.
import {
  existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

import { serve } from '../../web/serve.mjs';

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const FIREFOX = process.env.FIREFOX || '/usr/bin/firefox-esr';

// Debian's Firefox ESR, headless, driven through WebDriver BiDi, in a
// profile of its own that it keeps until it is closed.
export async function openFirefox() {
  const browser = await puppeteer.launch({
    browser: 'firefox', executablePath: FIREFOX, headless: true, protocolTimeout: 60000,
  });
  return { browser, close: () => browser.close() };
}

// Starts the browser and a server for `site`. Every request the page makes
// is recorded in `requests` (full URLs), so a test can check that it stays
// on its own site.
export async function openBrowser(site) {
  const profile = mkdtempSync(join(tmpdir(), 'zodedu-chromium-'));
  const server = await serve(site, 0);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`,
  ];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args, pipe: true });
  const requests = [];
  return {
    browser,
    origin,
    requests,
    // A page in a browser context of its own: its own IndexedDB, and its
    // downloads saved into `downloads` when that is given.
    async newPage(downloads) {
      const context = await browser.createBrowserContext(
        downloads ? { downloadBehavior: { policy: 'allow', downloadPath: downloads } } : {});
      const page = await context.newPage();
      page.on('request', (request) => requests.push(request.url()));
      page.on('pageerror', (error) => { page.errors.push(String(error)); });
      page.errors = [];
      return page;
    },
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The count of waits the page has begun (it rises each time the reader
// starts waiting for a key or a line, and when it ends).
export async function waits(page) {
  return Number(await page.$eval('body', (body) => body.dataset.waits || '0'));
}

// Waits until the reader waits for input (a key or a line) or has ended,
// after more than `after` waits (an end counts as one: a reading that had
// ended before is not the one waited for). The page writes these
// attributes together with the screen, so the screen then shows that wait.
export async function settle(page, after = 0) {
  await page.waitForFunction(
    (n) => {
      const { state, waits: count } = document.body.dataset;
      return (state === 'key' || state === 'line' || state === 'ended') && Number(count) > n;
    },
    { timeout: 20000 },
    after,
  );
  return page.$eval('body', (body) => body.dataset.state);
}

export async function loadPage(page, origin) {
  await page.goto(`${origin}/`);
  return settle(page);
}

export function screenText(page) {
  return page.$eval('#screen', (screen) => screen.textContent);
}

const KEY_NAMES = { '\r': 'Enter', '\x1b': 'Escape' };

// Types one key byte (a character of the key script) and waits until the
// reader has taken it and waits again or has ended.
export async function pressKey(page, character) {
  const before = await waits(page);
  await page.keyboard.press(KEY_NAMES[character] || character);
  return settle(page, before);
}

// Types a line into the line entry and submits it.
export async function enterLine(page, text) {
  const before = await waits(page);
  await page.$eval('#entry-text', (input, value) => { input.value = value; }, text);
  await page.click('#entry button');
  return settle(page, before);
}

// Plays a key script: a list of steps, each a string of key characters
// pressed one after the other, or { line: TEXT } for the line entry.
export async function play(page, steps) {
  let state = await page.$eval('body', (body) => body.dataset.state);
  for (const step of steps) {
    if (typeof step === 'object') {
      if (state !== 'line') throw new Error(`the reader waits for ${state}, not a line`);
      state = await enterLine(page, step.line);
      continue;
    }
    for (const character of step) {
      if (state !== 'key') throw new Error(`the reader waits for ${state}, not the key ${JSON.stringify(character)}`);
      state = await pressKey(page, character);
    }
  }
  return state;
}

// Downloads the stored file `name` of the open gamebook through the page's
// button and gives its bytes.
export async function download(page, downloads, name) {
  rmSync(join(downloads, name), { force: true });
  await page.click(`#saves button[data-file="${name}"]`);
  return waitForDownload(downloads, name);
}

// The bytes of the download `name` in `downloads`, once it has completed.
export async function waitForDownload(downloads, name) {
  const path = join(downloads, name);
  const deadline = Date.now() + 10000;
  // Chromium reserves the file's name with an empty file and writes the
  // bytes beside it, under .crdownload, until the download completes. User
  // files are never empty.
  const done = () => existsSync(path) && statSync(path).size > 0 &&
    !readdirSync(downloads).some((file) => file.endsWith('.crdownload'));
  while (!done()) {
    if (Date.now() > deadline) throw new Error(`no download of ${name} among ${readdirSync(downloads)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return readFileSync(path);
}

// The names of the user files the page offers for download.
export function savedFiles(page) {
  return page.$$eval('#saves button', (buttons) => buttons.map((b) => b.dataset.file));
}

// Moves the focus with Tab (Shift+Tab when `back`) until the element that
// `selector` names has it, as a keyboard user does; fails when it is not
// reached within `most` presses.
export async function tabTo(page, selector, { back = false, most = 60 } = {}) {
  for (let i = 0; i < most; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    if (back) await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    if (back) await page.keyboard.up('Shift');
  }
  const at = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80));
  throw new Error(`${selector} is not reached by ${back ? 'Shift+' : ''}Tab; the focus is on ${at}`);
}

// The page as the browser's languages (navigator.languages) would have it,
// from the next load on.
export function useLanguages(page, languages) {
  return page.evaluateOnNewDocument((list) => {
    Object.defineProperty(Navigator.prototype, 'languages', { get: () => list });
    Object.defineProperty(Navigator.prototype, 'language', { get: () => list[0] });
  }, languages);
}
