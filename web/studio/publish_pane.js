// The studio's Publish pane: the last good pack as the book's files in one
// .zip, and as one HTML file holding the reading page and the book.

import { downloadBytes } from '../download.js';
import { T } from './studio_strings.js';
import { BOOK, EXTENSIONS, tools } from './tools.js';

const $ = (id) => document.getElementById(id);
const ui = {
  bookName: $('book-name'),
  publishFiles: $('publish-files'),
  publishPage: $('publish-page'),
  publishStatus: $('publish-status'),
};

function bookName() {
  return /^[A-Za-z0-9_]{1,8}$/.test(ui.bookName.value) ? ui.bookName.value.toUpperCase() : BOOK;
}

export function showPublish() {
  const name = bookName();
  ui.publishFiles.textContent = T.publishFiles(name);
  ui.publishFiles.dataset.file = `${name}.zip`;
  ui.publishPage.textContent = T.publishPage(name);
  ui.publishPage.dataset.file = `${name}.html`;
}

// The book's files as one download: a .zip of the last good pack, by
// fflate (zip.js, loaded the first time it is wanted).
let zipReady = null;

// A draft is not published, as zodedu-pack without --draft refuses it: a
// reader that took its way to nowhere would stop.
function publishable() {
  if (!tools.good) ui.publishStatus.textContent = T.noPack;
  else if (tools.good.draft) ui.publishStatus.textContent = T.draftNotPublished;
  else return true;
  return false;
}

async function publishFiles() {
  if (!publishable()) return;
  const name = bookName();
  const files = tools.good.files;
  try {
    zipReady ||= import('./zip.js');
    const { zipSync } = await zipReady;
    const entries = Object.fromEntries(EXTENSIONS.map((extension) => [`${name}.${extension}`, files.get(extension)]));
    downloadBytes(`${name}.zip`, zipSync(entries), 'application/zip');
    ui.publishStatus.textContent = T.published(`${name}.zip`);
  } catch (error) {
    zipReady = null;
    ui.publishStatus.textContent = T.publishFailed(error.message);
  }
}
ui.publishFiles.addEventListener('click', publishFiles);
ui.bookName.addEventListener('input', () => tools.good && showPublish());

// The reader page's files, fetched once into the module's file system,
// where zodedu-pack's writer of one-file pages reads them as it reads a
// built page's folder: index.html, the style sheet and the script modules
// it names, and the reader's WebAssembly.
const PAGE = '/studio/page';
let pageFetched = null;

async function fetchPage() {
  const fetchBytes = async (name) => {
    const response = await fetch(new URL(`../${name}`, document.baseURI));
    if (!response.ok) throw new Error(`${name}: ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
  };
  const index = await fetchBytes('index.html');
  const html = new DOMParser().parseFromString(new TextDecoder().decode(index), 'text/html');
  const named = Array.from(
    html.querySelectorAll('link[rel=stylesheet], link[rel=modulepreload], script[type=module][src]'),
    (element) => element.getAttribute('href') ?? element.getAttribute('src'));
  const names = [...new Set([...named.filter((name) => /^[\w.-]+$/.test(name)), 'zodedu.wasm'])];
  const files = await Promise.all(names.map(async (name) => [name, await fetchBytes(name)]));
  if (!tools.authoring.FS.analyzePath(PAGE).exists) tools.authoring.FS.mkdir(PAGE);
  for (const [name, bytes] of [['index.html', index], ...files]) tools.authoring.FS.writeFile(`${PAGE}/${name}`, bytes);
}

async function publishPage() {
  if (!publishable()) return;
  const name = bookName();
  ui.publishStatus.textContent = T.publishing;
  try {
    pageFetched ||= fetchPage();
    await pageFetched;
  } catch (error) {
    pageFetched = null;
    ui.publishStatus.textContent = T.publishFailed(error.message);
    return;
  }
  const nameText = tools.cString(name);
  const problem = tools.authoring.UTF8ToString(tools.authoring._studioPublishFile(nameText));
  tools.authoring._free(nameText);
  if (problem) {
    ui.publishStatus.textContent = T.publishFailed(problem);
    return;
  }
  const bytes = tools.authoring.FS.readFile('/studio/book.html');
  tools.authoring.FS.unlink('/studio/book.html');
  downloadBytes(`${name}.html`, bytes, 'text/html');
  ui.publishStatus.textContent = T.published(`${name}.html`);
}
ui.publishPage.addEventListener('click', publishPage);
ui.publishPage.textContent = T.publishPage(bookName());
ui.publishFiles.textContent = T.publishFiles(bookName());
