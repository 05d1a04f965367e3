// The page around the reader: it starts the WebAssembly reader on a
// gamebook (reader_host.js), hands it keys and lines, draws what it writes,
// and keeps the gamebooks (books.js) and their user files in the browser
// (storage.js), and the journal of a reading (journal.js). The scene
// language lives only in the reader. Its own words are in strings.js;
// service-worker.js keeps it for offline (offline.js).
//
// Scripts play the reader through `reader.typeKeys(bytes)`, the page's
// counterpart of piping keys into the terminal reader: the bytes are read in
// order and none is discarded, a line entry takes the bytes up to LF (a CR
// before it dropped), and Ctrl-C ends the reader. The promise it gives
// settles, with the page's state and the count of typed bytes left unread,
// once the reader waits for more than was typed, or has ended.

import { downloadBytes } from './download.js';
import { keepOffline } from './offline.js';
import { echoLine, enteredLine, newReader } from './reader_host.js';
import { Screen, drawScreen, keyByte } from './screen.js';
import { encodeShiftJis } from './shift_jis.js';
import { KeptFiles, claimGamebook } from './storage.js';
import {
  BOOKS, USER_EXTENSIONS, bookFolder, bookName, bookTitle, findBookFile, installBundled, keepByIdentity,
  keyOf, splitName, storeFile, storedBooks, storeIncoming, upper,
} from './books.js';
import {
  endJournal, keepJournal, readJournal, replayOf, toBase64,
} from './journal.js';
import { text, translatePage } from './strings.js';

const SWITCHES = ['-nocls', '-nocol', '-norepeat', '-debug'];
// The book last read, by each page: every page opened from a file shares
// one origin, and so one local storage, with every other, and each opens its
// own book first.
const STORAGE_BOOK = `zodedu.book ${window.location.pathname}`;
const EARLIER_STORAGE_BOOK = 'zodedu.book';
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
  title: document.getElementById('title'),
  announce: document.getElementById('announce'),
  saving: document.getElementById('saving'),
  panel: document.getElementById('panel'),
  update: document.getElementById('update'),
  resume: document.getElementById('resume'),
  next: document.getElementById('next'),
  resumeButton: document.getElementById('resume-button'),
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
  if (next === 'key' || next === 'line' || next === 'ended') waits += 1;
}

// The state as the page's attributes (data-state, data-waits), for scripts
// that drive the page. They are written with the screen, once a frame,
// rather than twice a key, so what they say is what the screen shows.
// data-waits counts the waits for a key or a line and the ends, so that a
// script can tell the end of the reading it started from an earlier one.
function showState() {
  const body = document.body.dataset;
  body.state = state;
  body.waits = String(waits);
}

function say(message) {
  page.status.textContent = message;
  delete page.status.dataset.hint;
  delete page.status.dataset.reading;
}

// A word on what the last key did, which goes with the next key.
function sayOfReading(message) {
  say(message);
  page.status.dataset.reading = '';
}

// The open book's title heads the page and names its tab.
function showTitle(title) {
  page.title.textContent = title ?? text('pageTitle');
  document.title = title ?? text('pageTitle');
}

// Each book by its title and name; books that would read alike there are
// told apart by the start of their identity.
function listBooks(fs, current) {
  const keys = storedBooks(fs);
  const labels = keys.map((key) => {
    const base = bookName(fs, key);
    const title = bookTitle(fs, key);
    return title === base ? base : `${title} (${base})`;
  });
  page.book.replaceChildren(...keys.map((key, i) => {
    const option = document.createElement('option');
    option.value = key;
    option.dataset.name = bookName(fs, key);
    const alike = labels.filter((label) => label === labels[i]).length > 1;
    option.textContent = alike ? `${labels[i]} ${key.slice(0, 8)}` : labels[i];
    option.lang = 'ja';
    option.selected = key === current;
    return option;
  }));
}

function listSaves(fs, key) {
  const buttons = [];
  for (const extension of USER_EXTENSIONS) {
    const path = findBookFile(fs, key, extension);
    if (path === null) continue;
    const button = document.createElement('button');
    button.type = 'button';
    const name = path.slice(path.lastIndexOf('/') + 1);
    button.textContent = name;
    button.dataset.file = name;
    button.addEventListener('click', () => downloadBytes(name, run.fs.readFile(path)));
    buttons.push(button);
  }
  if (buttons.length === 0) {
    const none = document.createElement('span');
    none.textContent = text('noSaves');
    buttons.push(none);
  }
  page.saves.replaceChildren(...buttons);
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
  // A choice that was focused is gone with the screen it was on; the focus
  // stays on the screen, so the keyboard goes on from there.
  const focused = document.activeElement;
  const focusInScreen = focused !== page.screen && page.screen.contains(focused);
  // Choices are buttons only while the reader waits for their key.
  drawScreen(self.screen, page.screen, { taps: state === 'key' });
  if (focusInScreen) page.screen.focus({ preventScroll: true });
  // The cursor shows only while the reader waits; the Y and N keys stand
  // out while a Y/N question does.
  const waiting = state === 'key' || state === 'line';
  page.screen.classList.toggle('waiting', waiting);
  const lastLine = self.screen.lineText(self.screen.row);
  const asking = state === 'key' && lastLine.endsWith('Y/N)');
  page.keys.classList.toggle('asking', asking);
  showWayOn(self, asking);
  showBookTitle(self);
  page.screen.scrollTop = page.screen.scrollHeight;
  if (waiting) announce(self);
  showSaving(self);
  showState();
}

// How the reading goes on from here by a tap, said on the status line: a
// numbered choice or slot is a button of the screen, a lone choice too
// (Enter), and a wait for Enter or for a line takes a tap anywhere on the
// screen, or on the Enter button under it.
function showWayOn(self, asking) {
  const numbered = page.screen.querySelector('[data-key]:not([data-key="Enter"])') !== null;
  const lone = page.screen.querySelector('[data-key="Enter"]') !== null;
  const enter = (state === 'key' && !asking && !numbered) || state === 'line';
  self.enterWait = enter;
  page.screen.classList.toggle('enter-tap', enter);
  page.next.hidden = !enter;
  let hint = '';
  if (state === 'line') hint = text('tapLine');
  else if (enter) hint = text(lone ? 'tapLone' : 'tapScreen');
  // A word the reading said since its last key stays.
  if (page.status.dataset.hint !== undefined || page.status.textContent === '') {
    page.status.textContent = hint;
    if (hint) page.status.dataset.hint = ''; else delete page.status.dataset.hint;
  }
}

// The title heads the page as the reader's slot list names it, whatever
// the book's files are called.
function showBookTitle(self) {
  if (self.titled || self.screen.lines.length < 5) return;
  const match = /^\*{5} (.+) \*{5}$/.exec(self.screen.lineText(4));
  if (match && self.screen.lineText(0).startsWith('KTB Browser')) {
    self.titled = true;
    showTitle(match[1].trim());
  }
}

// What a screen reader is to say of the screen: at each wait, the text
// that came since the last wait, once (the screen itself is redrawn whole,
// so it is not a live region). A screen that only grew gives what was added;
// a cleared one, all of it.
function announce(self) {
  const lines = self.screen.lines.map((line, index) => self.screen.lineText(index));
  const spoken = self.spoken;
  const last = spoken.length - 1;
  const grew = spoken.length > 0 && spoken.length <= lines.length &&
    spoken.every((line, i) => (i === last ? lines[i].startsWith(line) : lines[i] === line));
  const fresh = grew ? [lines[last].slice(spoken[last].length), ...lines.slice(spoken.length)] : lines;
  self.spoken = lines;
  const said = fresh.map((line) => line.trim()).filter((line) => line !== '').join('\n');
  if (said !== '') page.announce.textContent = said;
}

// The line under the keys says how a reading is saved, and says it louder
// while leaving would lose something.
function showSaving(self) {
  const unsaved = self.unsaved && state !== 'ended';
  page.saving.textContent = text(unsaved ? 'unsaved' : 'saving');
  page.saving.classList.toggle('unsaved', unsaved);
}

// Whether the reader holds its story file open: from the first scene of a
// reading until the reading is saved at its end or by quitting. Keys taken
// in that time change what only those saves keep.
function storyOpen(fs) {
  return fs !== null && fs.streams.some((stream) => stream && /\.ktb$/i.test(stream.path));
}

// --- The journal (journal.js) ----------------------------------------------

// The journal of the reading about to start in `self`: what it starts from.
function beginJournal(self, switches) {
  const files = {};
  for (const extension of USER_EXTENSIONS) {
    const path = findBookFile(self.fs, self.book, extension);
    if (path !== null) files[path.slice(path.lastIndexOf('/') + 1)] = toBase64(self.fs.readFile(path));
  }
  self.journal = { book: self.book, switches, files, entries: [] };
  self.journalDirty = false;
}

// A key (a byte) or a line (its bytes, and what the page echoed of it) the
// reader took. A journal is written once it holds a key, so a reading only
// opened leaves the one before it alone.
function note(self, entry) {
  if (self.journal === null || self.replay !== null) return;
  self.journal.entries.push(entry);
  self.journalDirty = true;
  if (run === self) page.resume.hidden = true;
}

function noteLine(self, bytes, echo = null) {
  note(self, { line: bytes === null ? null : toBase64(bytes), echo: echo === null ? null : toBase64(echo) });
}

function writeJournal(self) {
  if (!self || !self.journalDirty || self.stopped) return;
  self.journalDirty = false;
  // Without room, the reading goes on, kept as before only by its saves.
  keepJournal(self.journal);
}

// Hidden, a tab may be discarded without a word: what it has is written now.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') writeJournal(run);
});
window.addEventListener('pagehide', () => writeJournal(run));

// The reader's questions whose answer the page's status line confirms.
const PROMPTS = [['一時保存を開きます.', 'readBack'], ['一時保存します.', 'tempSave'], ['終了します.', 'quit']];

function promptOf(line) {
  return PROMPTS.find(([words]) => line.includes(words))?.[1] ?? null;
}

function answeredYes(self, prompt) {
  const { answered } = self;
  return answered != null && answered.prompt === prompt && (answered.value === 0x59 || answered.value === 0x79);
}

// Hands the reader what it waits for.
function answerReader(self, value) {
  const resolve = self.answer;
  self.answer = null;
  self.answered = { prompt: promptOf(self.screen.lineText(self.screen.row)), value };
  if (page.status.dataset.reading !== undefined) say('');
  if (storyOpen(self.fs)) self.unsaved = true;
  setState('busy');
  resolve(value);
}

// The next typed byte, or -1.
function typedKey(self) {
  if (self.typedAt >= self.typed.length) return -1;
  const key = self.typed[self.typedAt++];
  note(self, key);
  return key;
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
  const line = typed[end] === CTRL_C ? Uint8Array.of(CTRL_C)
    : typed.subarray(start, end > start && typed[end - 1] === CR ? end - 1 : end);
  noteLine(self, line);
  return line;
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
    // A journal taken again: the reader is handed what it took before, and
    // the files it writes meanwhile are kept once it waits for the reader.
    if (self.replay !== null && run === self && !self.stopped) {
      const entry = self.replay.length > 0 && self.replay[0].kind === kind ? self.replay.shift() : null;
      if (entry !== null) {
        if (entry.echo) echoLine(self.screen, entry.echo);
        if (storyOpen(self.fs)) self.unsaved = true;
        return entry.value;
      }
      self.replay = null;
    }
    const wrote = self.dirty;
    if (self.dirty) {
      self.dirty = false;
      if (!(await keepUserFiles(self))) return new Promise(() => {});
    }
    if (run !== self || self.stopped) return new Promise(() => {});
    // A temporary save kept, or read back: the status says so.
    if (answeredYes(self, 'tempSave') && wrote) sayOfReading(text('tempSaved'));
    else if (answeredYes(self, 'readBack')) sayOfReading(text('readBack'));
    self.answered = null;
    // Keys typed while the files were kept are read as if they had come
    // before the read.
    if (kind === 'key' && self.typedAt < self.typed.length) return typedKey(self);
    const line = kind === 'line' ? typedLine(self) : null;
    if (line !== null) return line;
    if (!storyOpen(self.fs)) self.unsaved = false;
    if (kind === 'line') {
      page.entry.hidden = false;
      page.entryText.value = '';
      page.entryText.focus();
    }
    setState(kind);
    draw(self);
    typingDone(self);
    writeJournal(self);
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
      self.journal = null;
      endJournal(self.book);
      self.claim.release();
      if (run === self) {
        listSaves(self.fs, self.book);
        document.body.dataset.exit = String(code);
        setState('ended');
        drawNow(self);
        typingDone(self);
        say(text(code !== 0 ? 'stopped' : answeredYes(self, 'quit') ? 'quitSaved' : 'ended'));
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
  hideEntry();
  document.body.dataset.exit = '255';
  setState('ended');
  listSaves(self.fs, self.book);
  drawNow(self);
  typingDone(self);
  say(text('refused', { error: error && error.name ? error.name : error }));
}

// Another tab took the gamebook over: this one stops reading it and writes
// nothing more, so that the two never write over each other's saves.
function loseToAnotherTab(self) {
  if (self.stopped) return;
  self.stopped = true;
  if (run !== self) return;
  hideEntry();
  setState('ended');
  drawNow(self);
  typingDone(self);
  offerTakeOver(self.book, text('takenElsewhere'));
}

function offerTakeOver(book, message) {
  say(message);
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'take-over';
  button.textContent = text('readHere');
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
  note(run, byte);
  answerReader(run, byte);
}

function enterLine(text) {
  if (run === null || state !== 'line') return;
  const { bytes, echo } = enteredLine(text);
  echoLine(run.screen, echo);
  noteLine(run, bytes, echo);
  hideEntry();
  answerReader(run, bytes);
}

// The line entry goes once its line is taken; a focus in it goes back to
// the screen.
function hideEntry() {
  if (page.entry.contains(document.activeElement)) page.screen.focus({ preventScroll: true });
  page.entry.hidden = true;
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
      hideEntry();
      answerReader(self, answer);
    }
  }
  return done;
}

window.reader = { typeKeys: (bytes) => typeKeys(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes)) };

// Starts a fresh reader: a new WebAssembly instance, so that every run begins
// from the program's own start values. `incoming` are files the user gave;
// `wanted` a stored book to open; `takeOver` takes that book from another
// tab that reads it.
async function start({
  incoming = [], wanted = null, takeOver = false, resume = null,
} = {}) {
  if (run !== null && run.claim !== null) run.claim.release();
  page.resume.hidden = true;
  const previous = run && run.book;
  const self = {
    screen: new Screen(), answer: null, dirty: false, drawing: false, fs: null, files: null, book: null,
    typed: new Uint8Array(0), typedAt: 0, typing: [], spoken: [], unsaved: false, claim: null,
    stopped: false, unkept: false, journal: null, journalDirty: false, replay: null,
  };
  run = self;
  hideEntry();
  delete document.body.dataset.exit;
  setState('loading');
  showState();
  say('');
  let module;
  try {
    module = await newReader(makeHost(self), readerOptions());
  } catch (error) {
    if (run === self) say(text('notStarted', { error }));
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
  const moved = await keepByIdentity(fs);
  if (run !== self) return;
  // What an earlier page remembered, by the book's name, for all pages.
  const earlier = localStorage.getItem(EARLIER_STORAGE_BOOK);
  if (earlier !== null) {
    if (moved.has(earlier) && localStorage.getItem(STORAGE_BOOK) === null) localStorage.setItem(STORAGE_BOOK, moved.get(earlier));
    localStorage.removeItem(EARLIER_STORAGE_BOOK);
  }
  installBundled(fs, bundled);
  let book = null;
  if (incoming.length) {
    const given = await storeIncoming(fs, incoming, previous);
    if (run !== self) return;
    book = given.opened;
    if (given.problems.length) say(given.problems.join(' '));
  }
  if (problem === null) {
    await files.keep().catch((error) => { problem = error; });
    if (run !== self) return;
  }
  if (problem !== null) {
    // The gamebooks are read from memory, and a save will be refused.
    files.forget();
    say(text('notKept', { error: problem }));
  }
  const books = storedBooks(fs);
  for (const candidate of [book, wanted, localStorage.getItem(STORAGE_BOOK), bundled && bundled.key]) {
    if (candidate && books.includes(candidate)) {
      book = candidate;
      break;
    }
  }
  listBooks(fs, book);
  if (!book || !books.includes(book)) {
    setState('ended');
    showState();
    showTitle(null);
    say(text('chooseBook'));
    return;
  }
  self.book = book;
  showTitle(bookTitle(fs, book));
  localStorage.setItem(STORAGE_BOOK, book);
  const claim = await claimGamebook(book, takeOver);
  if (run !== self) {
    if (claim) claim.release();
    return;
  }
  if (claim === null) {
    setState('ended');
    showState();
    offerTakeOver(book, text('openElsewhere'));
    return;
  }
  self.claim = claim;
  claim.lost.then(() => loseToAnotherTab(self));
  // What the tab that read the book before kept up to now.
  await files.refresh(bookFolder(book)).catch(() => {});
  if (run !== self || self.stopped) return;
  let switches = chosenSwitches();
  if (resume !== null) {
    // The user files as the reading started from them, in memory: the
    // stored ones change only as the reading taken again changes them.
    for (const extension of USER_EXTENSIONS) {
      const path = findBookFile(fs, book, extension);
      if (path !== null) fs.unlink(path);
    }
    for (const [name, data] of Object.entries(resume.files)) storeFile(fs, book, name, inlineBytes(data));
    switches = SWITCHES.filter((word) => resume.switches.includes(word));
    for (const box of page.options.querySelectorAll('input[type=checkbox]')) box.checked = switches.includes(box.value);
    self.journal = resume;
    self.replay = replayOf(resume);
  } else {
    beginJournal(self, switches);
    if (readJournal(book) !== null) page.resume.hidden = false;
  }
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
  module.callMain([bookName(fs, book), ...switches]);
}

// A page published as one file holds its gamebook and the reader's
// WebAssembly in elements of its own, in base64: it opens from a disk, where
// nothing can be fetched beside it.
function inlineBytes(base64) {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

const inlineWasm = document.getElementById('reader-wasm');
const wasmBinary = inlineWasm ? inlineBytes(inlineWasm.textContent.trim()).buffer : null;

function readerOptions() {
  const options = {};
  // The runtime would look for its file beside a script that has no place.
  if (wasmBinary) Object.assign(options, { wasmBinary, locateFile: (name) => name });
  return options;
}

async function bundledBook(name, files) {
  const bytesOf = (extension) => files.find(([file]) => splitName(file).extension === extension)?.[1];
  const base = upper(name);
  return { name: base, files, key: await keyOf(bytesOf('KTB'), bytesOf('KTJ'), base) };
}

async function loadBundled() {
  const inline = document.getElementById('bundled-book');
  if (inline) {
    const manifest = JSON.parse(inline.textContent);
    bundled = await bundledBook(manifest.name, manifest.files.map(([name, data]) => [name, inlineBytes(data)]));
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
    bundled = await bundledBook(manifest.name, files);
  } catch (error) {
    say(text('bundledFailed', { error: error.message }));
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

// Keys are the reader's when nothing in particular has the focus, or the
// screen or the row of keys has it; every other control keeps its keys. On
// a button of the screen or the row, Enter and space press that button, so
// a focused "2" types 2.
function keyIsReaders(event) {
  const target = event.target;
  if (target === document || target === document.body || target === document.documentElement) return true;
  if (!page.screen.contains(target) && !page.keys.contains(target)) return false;
  return !(target instanceof HTMLButtonElement && (event.key === 'Enter' || event.key === ' '));
}

document.addEventListener('keydown', (event) => {
  if (event.defaultPrevented || event.isComposing || !keyIsReaders(event)) return;
  const byte = keyByte(event);
  if (byte === null) return;
  if (state === 'ended' && byte === 0x0d && run !== null && run.book !== null) {
    // The reading is over: Enter reads again, as "Start again" does.
    event.preventDefault();
    start({ wanted: run.book });
    return;
  }
  if (state !== 'key') return;
  event.preventDefault();
  pressKey(byte);
});

function hasUnsavedKeys() {
  return run !== null && run.unsaved && state !== 'ended';
}

// Leaving while a reading has keys taken since it was last saved loses
// them: the browser asks first.
window.addEventListener('beforeunload', (event) => {
  if (!hasUnsavedKeys() || changingBuild) return;
  event.preventDefault();
  event.returnValue = '';
});

// Changing to a new build of the page asks in the page, not again as it leaves.
let changingBuild = false;

// So does anything on the page that starts another reading in its place.
function mayDropReading() {
  return !hasUnsavedKeys() || window.confirm(text('dropReading'));
}

page.keys.addEventListener('click', (event) => {
  const button = event.target.closest('button[data-key]');
  if (button) pressKey(button.dataset.key === 'Enter' ? 0x0d : button.dataset.key.charCodeAt(0));
});

page.screen.addEventListener('click', (event) => {
  if (!window.getSelection().isCollapsed) return; // selecting text, not tapping
  const line = event.target.closest('[data-key]');
  if (line) pressKey(line.dataset.key === 'Enter' ? CR : line.dataset.key.charCodeAt(0));
  else goOn();
});

// Enter, by a tap: at a wait for Enter, and to take the line entered.
function goOn() {
  if (run === null || !run.enterWait) return;
  if (state === 'line') enterLine(page.entryText.value);
  else pressKey(CR);
}
page.next.addEventListener('click', goOn);

page.entry.addEventListener('submit', (event) => {
  event.preventDefault();
  enterLine(page.entryText.value);
});

// Named in a variable, so that a page published as one file, which holds
// its modules inline, leaves the archive reader out.
const ARCHIVE_MODULE = './archive.js';

async function openFiles(fileList) {
  if (fileList.length === 0 || !mayDropReading()) return;
  let incoming = await readChosenFiles(fileList);
  // An archive is opened into the files of its book (archive.js, loaded
  // only for one); a refused one leaves everything as it was.
  if (incoming.some((file) => /\.(lzh|lha|zip)$/i.test(file.name))) {
    try {
      incoming = await (await import(ARCHIVE_MODULE)).openArchives(incoming, say);
    } catch (error) {
      say(text('noArchives', { error }));
      return;
    }
    if (incoming === null) return;
  }
  start({ incoming });
}

page.open.addEventListener('change', async () => {
  await openFiles(page.open.files);
  page.open.value = '';
});
page.upload.addEventListener('change', async () => {
  await openFiles(page.upload.files);
  page.upload.value = '';
});
page.book.addEventListener('change', () => {
  if (mayDropReading()) {
    start({ wanted: page.book.value });
  } else if (run && run.book) {
    page.book.value = run.book;
  }
});
// Start again ends the journal of the reading put aside, or of the one
// before that the page offered to go on with.
page.restart.addEventListener('click', () => {
  if (!mayDropReading()) return;
  endJournal(run && run.book);
  start({ wanted: run && run.book });
});
page.resumeButton.addEventListener('click', () => {
  const journal = run && run.book ? readJournal(run.book) : null;
  if (journal !== null && mayDropReading()) start({ wanted: journal.book, resume: journal });
});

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
    if (!mayDropReading()) {
      box.checked = !box.checked;
      return;
    }
    localStorage.setItem(STORAGE_SWITCHES, JSON.stringify(chosenSwitches()));
    start({ wanted: run && run.book });
  });
}

// A control clicked with a mouse or a finger gives the focus back to the
// screen, so that the keys typed next are the reader's (Enter after a
// clicked "1" is Enter, not that button again); one worked by the keyboard
// keeps the focus, so that the keyboard goes on from there.
for (const area of [page.keys, page.panel]) {
  area.addEventListener('click', (event) => {
    if (event.detail === 0 || !event.target.closest('button, input[type="checkbox"]')) return;
    page.screen.focus({ preventScroll: true });
  });
}

translatePage(document);
showTitle(null);
keepOffline('service-worker.js', page.update, () => {
  changingBuild = mayDropReading();
  return changingBuild;
});
// The reader's instance and the bundled gamebook load side by side.
bundledReady = loadBundled();
await document.fonts.ready;
fitColumns();
start();
