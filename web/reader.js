// The page around the reader: it starts the WebAssembly reader on a
// gamebook, hands it keys and lines, draws what it writes, and keeps the
// gamebooks and their user files in the browser (web/storage.js). The scene
// language lives only in the reader.
//
// Scripts play the reader through `reader.typeKeys(bytes)`, the page's
// counterpart of piping keys into the terminal reader: the bytes are read in
// order and none is discarded, a line entry takes the bytes up to LF (a CR
// before it dropped), and Ctrl-C ends the reader. The promise it gives
// settles, with the page's state and the count of typed bytes left unread,
// once the reader waits for more than was typed, or has ended.

import createReader from './zodedu.js';
import { Screen, drawScreen } from './screen.js';
import { encodeShiftJis } from './shift_jis.js';
import { KeptFiles, claimGamebook } from './storage.js';

const BOOKS = '/books';
const SWITCHES = ['-nocls', '-nocol', '-norepeat', '-debug'];
const USER_EXTENSIONS = ['K01', 'K02', 'K03', 'K04', 'KT$'];
const KNOWN_EXTENSIONS = ['KTB', 'KTJ', ...USER_EXTENSIONS];
const STORAGE_BOOK = 'zodedu.book';
const STORAGE_SWITCHES = 'zodedu.switches';
const LF = 0x0a;
const CR = 0x0d;
const CTRL_C = 0x03;

const page = {
  screen: document.getElementById('screen'),
  entry: document.getElementById('entry'),
  entryText: document.getElementById('entry-text'),
  keys: document.getElementById('keys'),
  status: document.getElementById('status'),
  book: document.getElementById('book'),
  open: document.getElementById('open'),
  upload: document.getElementById('upload'),
  saves: document.getElementById('saves'),
  restart: document.getElementById('restart'),
  options: document.getElementById('options'),
};

// The bundled gamebook (book/ beside the page), fetched once; the promise
// settles when it has been tried.
let bundled = null;
let bundledReady = null;
// The reader in progress. A new run replaces it whole; callbacks of an
// older run check `run === self` and do nothing once it is replaced.
let run = null;
// What the reader does: 'loading', 'busy', waiting for a 'key' or a 'line',
// or 'ended'. Every wait counts up, so that a driver can tell a new wait
// from the one it answered.
let state = 'loading';
let waits = 0;

function setState(next) {
  state = next;
  if (next === 'key' || next === 'line') waits += 1;
}

// The state as the page's attributes (data-state, data-waits), for scripts
// that drive the page. They are written with the screen, once a frame,
// rather than twice a key, so what they say is what the screen shows.
function showState() {
  const body = document.body.dataset;
  body.state = state;
  body.waits = String(waits);
}

function say(message) {
  page.status.textContent = message;
}

function upper(name) {
  return name.replace(/[a-z]/g, (c) => c.toUpperCase());
}

// "story.k01" -> { base: "STORY", extension: "K01" }, by the first dot as the
// reader cuts a name.
function splitName(fileName) {
  const dot = fileName.indexOf('.');
  if (dot <= 0) return null;
  return { base: upper(fileName.slice(0, dot)), extension: upper(fileName.slice(dot + 1)) };
}

// --- Files -----------------------------------------------------------------

function exists(fs, path) {
  return fs.analyzePath(path).exists;
}

function bookFolder(base) {
  return `${BOOKS}/${base}`;
}

// The stored file of `base` whose extension is `extension` in any letter
// case, as the reader would find it, or null.
function findBookFile(fs, base, extension) {
  const folder = bookFolder(base);
  if (!exists(fs, folder)) return null;
  for (const name of fs.readdir(folder)) {
    const parts = splitName(name);
    if (parts && parts.base === base && parts.extension === extension) return `${folder}/${name}`;
  }
  return null;
}

// Stores a file under its own name, replacing a stored one whose name
// differs only in letter case.
function storeFile(fs, base, name, bytes) {
  const folder = bookFolder(base);
  if (!exists(fs, folder)) fs.mkdir(folder);
  const old = findBookFile(fs, base, splitName(name).extension);
  if (old !== null) fs.unlink(old);
  fs.writeFile(`${folder}/${name}`, bytes);
}

function storedBooks(fs) {
  return fs.readdir(BOOKS)
    .filter((name) => name !== '.' && name !== '..')
    .filter((base) => findBookFile(fs, base, 'KTB') !== null)
    .sort();
}

// The bundled book's story and index always come from the site; its user
// files only when the browser holds none yet, so saves stay.
function installBundled(fs) {
  if (bundled === null) return;
  for (const [name, bytes] of bundled.files) {
    const extension = splitName(name).extension;
    if (USER_EXTENSIONS.includes(extension) && findBookFile(fs, bundled.name, extension) !== null) continue;
    storeFile(fs, bundled.name, name, bytes);
  }
}

// Takes the files the user gave; gives the book to open, or null with a
// message when they make no gamebook.
function storeIncoming(fs, incoming) {
  const groups = new Map();
  const refused = [];
  for (const file of incoming) {
    const parts = splitName(file.name);
    if (!parts || !KNOWN_EXTENSIONS.includes(parts.extension)) {
      refused.push(file.name);
      continue;
    }
    if (!groups.has(parts.base)) groups.set(parts.base, []);
    groups.get(parts.base).push(file);
  }
  let opened = null;
  const problems = refused.length ? [`Not a gamebook file: ${refused.join(', ')}`] : [];
  for (const [base, files] of groups) {
    const has = (extension) => files.some((f) => splitName(f.name).extension === extension) ||
      findBookFile(fs, base, extension) !== null;
    if (!has('KTB') || !has('KTJ')) {
      problems.push(`${base} needs both ${base}.KTB and ${base}.KTJ`);
      continue;
    }
    for (const file of files) storeFile(fs, base, file.name, file.bytes);
    if (opened === null || files.some((f) => splitName(f.name).extension === 'KTB')) opened = base;
  }
  if (problems.length) say(problems.join('. '));
  return opened;
}

function listBooks(fs, current) {
  page.book.replaceChildren(...storedBooks(fs).map((base) => {
    const option = document.createElement('option');
    option.value = base;
    option.textContent = base;
    option.selected = base === current;
    return option;
  }));
}

function listSaves(fs, base) {
  const buttons = [];
  for (const extension of USER_EXTENSIONS) {
    const path = findBookFile(fs, base, extension);
    if (path === null) continue;
    const button = document.createElement('button');
    button.type = 'button';
    const name = path.slice(path.lastIndexOf('/') + 1);
    button.textContent = name;
    button.dataset.file = name;
    button.addEventListener('click', () => download(run.fs, path, name));
    buttons.push(button);
  }
  page.saves.replaceChildren(...buttons);
}

function download(fs, path, name) {
  const bytes = fs.readFile(path);
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function readChosenFiles(fileList) {
  return Promise.all(Array.from(fileList, async (file) => ({
    name: file.name,
    bytes: new Uint8Array(await file.arrayBuffer()),
  })));
}

// --- The reader --------------------------------------------------------------

function chosenSwitches() {
  return SWITCHES.filter((word) => page.options.querySelector(`[value="${word}"]`).checked);
}

// Drawing waits for the next frame, so that keys coming faster than frames
// (a held key, a script) cost the reader nothing.
function draw(self) {
  if (self.drawing) return;
  self.drawing = true;
  requestAnimationFrame(() => drawNow(self));
}

function drawNow(self) {
  self.drawing = false;
  if (run !== self) return;
  // The reader's output goes on the screen model once a frame; the model
  // skips what a later erase in it blanks, so a burst of scenes costs it
  // only the last screen.
  self.screen.show();
  drawScreen(self.screen, page.screen);
  // The cursor shows only while the reader waits; the Y and N keys stand
  // out while a Y/N question does.
  page.screen.classList.toggle('waiting', state === 'key' || state === 'line');
  const lastLine = self.screen.lineText(self.screen.row);
  page.keys.classList.toggle('asking', state === 'key' && lastLine.endsWith('Y/N)'));
  page.screen.scrollTop = page.screen.scrollHeight;
  showState();
}

// The next typed byte, or -1.
function typedKey(self) {
  return self.typedAt < self.typed.length ? self.typed[self.typedAt++] : -1;
}

// The next typed line without its line end, or null while none is whole.
// Ctrl-C ends piped input wherever it comes, so a line holding one is given
// as that byte alone, which ends the reader.
function typedLine(self) {
  const { typed } = self;
  let end = self.typedAt;
  while (end < typed.length && typed[end] !== LF && typed[end] !== CTRL_C) end += 1;
  if (end === typed.length) return null;
  const start = self.typedAt;
  self.typedAt = end + 1;
  if (typed[end] === CTRL_C) return Uint8Array.of(CTRL_C);
  return typed.subarray(start, end > start && typed[end - 1] === CR ? end - 1 : end);
}

// Settles the scripts' promises once the reader waits for more than they
// typed, or has ended.
function typingDone(self) {
  if (self.typing.length === 0) return;
  self.screen.show();
  const result = { state, unread: self.typed.length - self.typedAt };
  for (const resolve of self.typing.splice(0)) resolve(result);
}

// The host object the WebAssembly side calls (src/platform/host_console_web.cc).
function makeHost(self) {
  const waitFor = async (kind) => {
    if (self.dirty) {
      self.dirty = false;
      if (!(await keepUserFiles(self))) return new Promise(() => {});
    }
    if (run !== self || self.stopped) return new Promise(() => {});
    // Keys typed while the files were kept are read as if they had come
    // before the read.
    if (kind === 'key' && self.typedAt < self.typed.length) return typedKey(self);
    const line = kind === 'line' ? typedLine(self) : null;
    if (line !== null) return line;
    if (kind === 'line') {
      page.entry.hidden = false;
      page.entryText.value = '';
      page.entryText.focus();
    }
    setState(kind);
    draw(self);
    typingDone(self);
    return new Promise((resolve) => { self.answer = resolve; });
  };
  return {
    // `bytes` is a view of the reader's memory, good only during the call,
    // and so is `escapes`, where its ESC bytes are (or null).
    output(bytes, escapes) {
      self.screen.write(bytes, escapes);
    },
    typedKey() {
      return typedKey(self);
    },
    typedLine() {
      return typedLine(self);
    },
    key() {
      return waitFor('key');
    },
    line() {
      return waitFor('line');
    },
    // Called as the reader stops; it does not wait for this.
    async end(code) {
      if (self.stopped || !(await keepUserFiles(self))) return;
      self.claim.release();
      if (run === self) {
        listSaves(self.fs, self.book);
        document.body.dataset.exit = String(code);
        setState('ended');
        drawNow(self);
        typingDone(self);
        say(code === 0 ? 'The reading has ended.' : 'The reader stopped.');
      }
    },
  };
}

// The line the terminal reader stops with when it cannot write a user file.
const CANNOT_WRITE = encodeShiftJis('ユーザーデータ書込み不能\r\n');

// Keeps what the reader changed in its gamebook's folder. A write the
// browser refuses ends the reading as a save the terminal reader cannot
// write does: that line, exit code 255. The files stay in memory, to be
// downloaded. Gives whether the files are kept.
async function keepUserFiles(self) {
  if (self.stopped) return false;
  try {
    await self.files.keep(bookFolder(self.book));
  } catch (error) {
    if (!self.stopped) refuseWrite(self, error);
    return false;
  }
  if (run === self) listSaves(self.fs, self.book);
  return true;
}

function refuseWrite(self, error) {
  self.stopped = true;
  self.unkept = true;
  self.claim.release();
  if (run !== self) return;
  // The browser answers at the reader's next wait, after what the reader
  // wrote since the save: the line goes below that, on a line of its own.
  self.screen.show();
  if (self.screen.column > 0) self.screen.write(Uint8Array.of(CR, LF));
  self.screen.write(CANNOT_WRITE);
  page.entry.hidden = true;
  document.body.dataset.exit = '255';
  setState('ended');
  listSaves(self.fs, self.book);
  drawNow(self);
  typingDone(self);
  say(`The browser did not keep the user files (${error && error.name ? error.name : error}), so the reader ` +
    'stopped as it does when a save cannot be written. Download the user files below before you leave ' +
    'this page: they are not kept when it closes.');
}

// Another tab took the gamebook over: this one stops reading it and writes
// nothing more, so that the two never write over each other's saves.
function loseToAnotherTab(self) {
  if (self.stopped) return;
  self.stopped = true;
  if (run !== self) return;
  page.entry.hidden = true;
  setState('ended');
  drawNow(self);
  typingDone(self);
  offerTakeOver(self.book, 'This gamebook was opened in another tab, and is read there now.');
}

function offerTakeOver(book, message) {
  say(message);
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'take-over';
  button.textContent = 'Read it here';
  button.addEventListener('click', () => start({ wanted: book, takeOver: true }));
  page.status.append(' ', button);
}

// Leaving a page whose user files the browser refused loses them: the
// browser asks first.
window.addEventListener('beforeunload', (event) => {
  if (!run || !run.unkept) return;
  event.preventDefault();
  event.returnValue = '';
});

// Gives a key byte to the reader when it waits for one; otherwise the key is
// dropped, as keys typed ahead were on DOS.
function pressKey(byte) {
  if (run === null || state !== 'key') return;
  const answer = run.answer;
  run.answer = null;
  setState('busy');
  answer(byte);
}

function enterLine(text) {
  if (run === null || state !== 'line') return;
  const bytes = encodeShiftJis(text);
  // The console echoes the typed line; a character the reader cannot take
  // shows as "?" and the reader asks again.
  const echo = bytes ?? encodeShiftJis(Array.from(text, (c) => (encodeShiftJis(c) ? c : '?')).join(''));
  run.screen.feed(echo);
  run.screen.feed(Uint8Array.of(0x0d, 0x0a));
  page.entry.hidden = true;
  const answer = run.answer;
  run.answer = null;
  setState('busy');
  answer(bytes);
}

// Hands bytes to the reader as a script's keys (see the top of this file).
function typeKeys(bytes) {
  const self = run;
  if (self === null) return Promise.resolve({ state, unread: bytes.length });
  const left = self.typed.subarray(self.typedAt);
  const typed = new Uint8Array(left.length + bytes.length);
  typed.set(left);
  typed.set(bytes, left.length);
  self.typed = typed;
  self.typedAt = 0;
  const done = new Promise((resolve) => self.typing.push(resolve));
  if (state === 'ended') {
    typingDone(self);
  } else if (state === 'key' || state === 'line') {
    // A waiting reader takes what it waits for, if the script typed it.
    const answer = state === 'key' ? typedKey(self) : typedLine(self);
    if (answer === -1 || answer === null) {
      typingDone(self);
    } else {
      page.entry.hidden = true;
      const resolve = self.answer;
      self.answer = null;
      setState('busy');
      resolve(answer);
    }
  }
  return done;
}

window.reader = { typeKeys: (bytes) => typeKeys(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes)) };

// Starts a fresh reader: a new WebAssembly instance, so that every run begins
// from the program's own start values. `incoming` are files the user gave;
// `wanted` a stored book to open; `takeOver` takes that book from another
// tab that reads it.
async function start({ incoming = [], wanted = null, takeOver = false } = {}) {
  if (run !== null && run.claim !== null) run.claim.release();
  const self = {
    screen: new Screen(), answer: null, dirty: false, drawing: false, fs: null, files: null, book: null,
    typed: new Uint8Array(0), typedAt: 0, typing: [], claim: null, stopped: false, unkept: false,
  };
  run = self;
  page.entry.hidden = true;
  delete document.body.dataset.exit;
  setState('loading');
  showState();
  say('');
  let module;
  try {
    module = await createReader(readerOptions(self));
  } catch (error) {
    if (run === self) say(`The reader did not start in this browser: ${error}`);
    return;
  }
  if (run !== self) return;
  const fs = module.FS;
  self.fs = fs;
  fs.mkdir(BOOKS);
  const files = new KeptFiles(fs, BOOKS);
  self.files = files;
  let problem = null;
  await Promise.all([files.load().catch((error) => { problem = error; }), bundledReady]);
  if (run !== self) return;
  installBundled(fs);
  let book = incoming.length ? storeIncoming(fs, incoming) : null;
  if (problem === null) {
    await files.keep().catch((error) => { problem = error; });
    if (run !== self) return;
  }
  if (problem !== null) {
    // The gamebooks are read from memory, and a save will be refused.
    files.forget();
    say(`The browser did not keep the files: ${problem}`);
  }
  const books = storedBooks(fs);
  for (const candidate of [book, wanted, localStorage.getItem(STORAGE_BOOK), bundled && bundled.name]) {
    if (candidate && books.includes(candidate)) {
      book = candidate;
      break;
    }
  }
  listBooks(fs, book);
  if (!book || !books.includes(book)) {
    setState('ended');
    showState();
    say('Open a gamebook: its .KTB and .KTJ files, and any .K01 to .K04 to go on reading.');
    return;
  }
  self.book = book;
  localStorage.setItem(STORAGE_BOOK, book);
  const claim = await claimGamebook(book, takeOver);
  if (run !== self) {
    if (claim) claim.release();
    return;
  }
  if (claim === null) {
    setState('ended');
    showState();
    offerTakeOver(book, 'This gamebook is open in another tab.');
    return;
  }
  self.claim = claim;
  claim.lost.then(() => loseToAnotherTab(self));
  // What the tab that read the book before kept up to now.
  await files.refresh(bookFolder(book)).catch(() => {});
  if (run !== self || self.stopped) return;
  listSaves(fs, book);
  // From here on every change of a file is kept at the reader's next wait.
  for (const name of ['write', 'rename', 'unlink', 'truncate', 'mknod']) {
    const original = fs[name];
    fs[name] = (...args) => {
      self.dirty = true;
      return original.apply(fs, args);
    };
  }
  fs.chdir(bookFolder(book));
  setState('busy');
  module.callMain([book, ...chosenSwitches()]);
}

// A page published as one file holds its gamebook and the reader's
// WebAssembly in elements of its own, in base64: it opens from a disk, where
// nothing can be fetched beside it.
function inlineBytes(base64) {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

const inlineWasm = document.getElementById('reader-wasm');
const wasmBinary = inlineWasm ? inlineBytes(inlineWasm.textContent.trim()).buffer : null;

function readerOptions(self) {
  const options = { noInitialRun: true, host: makeHost(self) };
  // The runtime would look for its file beside a script that has no place.
  if (wasmBinary) Object.assign(options, { wasmBinary, locateFile: (name) => name });
  return options;
}

async function loadBundled() {
  const inline = document.getElementById('bundled-book');
  if (inline) {
    const manifest = JSON.parse(inline.textContent);
    bundled = { name: upper(manifest.name), files: manifest.files.map(([name, data]) => [name, inlineBytes(data)]) };
    return;
  }
  try {
    const response = await fetch('book/book.json');
    if (!response.ok) return;
    const manifest = await response.json();
    const files = await Promise.all(manifest.files.map(async (name) => {
      const file = await fetch(`book/${encodeURIComponent(name)}`);
      if (!file.ok) throw new Error(`book/${name}: ${file.status}`);
      return [name, new Uint8Array(await file.arrayBuffer())];
    }));
    bundled = { name: upper(manifest.name), files };
  } catch (error) {
    say(`The bundled gamebook did not load: ${error.message}`);
  }
}

// Full-width characters fill two columns and half-width katakana one, as on
// DOS, whatever advance the font that the browser picked gives them.
function fitColumns() {
  const probe = document.createElement('span');
  probe.style.cssText = 'position: absolute; visibility: hidden; white-space: pre;';
  page.screen.appendChild(probe);
  const width = (text) => {
    probe.textContent = text.repeat(20);
    return probe.getBoundingClientRect().width / 20;
  };
  const column = width('0');
  const wide = width('\u6f22');
  const half = width('\uff71');
  const size = parseFloat(getComputedStyle(page.screen).fontSize);
  probe.remove();
  if (!(column > 0 && size > 0)) return;
  const root = document.documentElement.style;
  root.setProperty('--wide-gap', `${(2 * column - wide) / size}em`);
  root.setProperty('--half-gap', `${(column - half) / size}em`);
}

// --- Keys and controls ---------------------------------------------------------

function keyByte(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  if (event.key === 'Enter') return 0x0d;
  if (event.key === 'Escape') return 0x1b;
  if (event.key === 'Backspace') return 0x08;
  if (event.key.length === 1) {
    const code = event.key.charCodeAt(0);
    if (code >= 0x20 && code < 0x7f) return code;
  }
  return null;
}

document.addEventListener('keydown', (event) => {
  // Keys typed into the line entry or a list are theirs; from anywhere else
  // (a button, a switch just ticked) they go to the reader.
  const target = event.target;
  if (target === page.entryText || target instanceof HTMLSelectElement) return;
  if (state !== 'key') return;
  const byte = keyByte(event);
  if (byte === null) return;
  // A focused button would take Enter or space as a click as well.
  event.preventDefault();
  pressKey(byte);
});

page.keys.addEventListener('click', (event) => {
  const button = event.target.closest('button[data-key]');
  if (button) pressKey(button.dataset.key === 'Enter' ? 0x0d : button.dataset.key.charCodeAt(0));
});

page.screen.addEventListener('click', (event) => {
  if (!window.getSelection().isCollapsed) return; // selecting text, not tapping
  const line = event.target.closest('[data-key]');
  if (line) pressKey(line.dataset.key.charCodeAt(0));
});

page.entry.addEventListener('submit', (event) => {
  event.preventDefault();
  enterLine(page.entryText.value);
});

async function openFiles(fileList) {
  if (fileList.length === 0) return;
  start({ incoming: await readChosenFiles(fileList) });
}

page.open.addEventListener('change', () => openFiles(page.open.files));
page.upload.addEventListener('change', () => openFiles(page.upload.files));
page.book.addEventListener('change', () => start({ wanted: page.book.value }));
page.restart.addEventListener('click', () => start({ wanted: run && run.book }));

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  openFiles(event.dataTransfer.files);
});

const savedSwitches = JSON.parse(localStorage.getItem(STORAGE_SWITCHES) || '[]');
for (const box of page.options.querySelectorAll('input[type=checkbox]')) {
  box.checked = savedSwitches.includes(box.value);
  box.addEventListener('change', () => {
    localStorage.setItem(STORAGE_SWITCHES, JSON.stringify(chosenSwitches()));
    start({ wanted: run && run.book });
  });
}

// The reader's instance and the bundled gamebook load side by side.
bundledReady = loadBundled();
await document.fonts.ready;
fitColumns();
start();
