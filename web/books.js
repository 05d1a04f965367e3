// How the page keeps its books in the reader's file system: a folder for
// each book, named by its identity, holding the book's files under their
// own names; the files a user gives sorted into books; and the folders of
// earlier pages, kept by a book's name, moved to its identity.

import { IDENTITY, bookIdentity } from './storage.js';
import { text } from './strings.js';

export const BOOKS = '/books';
export const USER_EXTENSIONS = ['K01', 'K02', 'K03', 'K04', 'KT$'];
export const KNOWN_EXTENSIONS = ['KTB', 'KTJ', ...USER_EXTENSIONS];
const LF = 0x0a;
const CR = 0x0d;
const CTRL_Z = 0x1a;

export function upper(name) {
  return name.replace(/[a-z]/g, (c) => c.toUpperCase());
}

// "story.k01" -> { base: "STORY", extension: "K01" }, by the first dot as the
// reader cuts a name.
export function splitName(fileName) {
  const dot = fileName.indexOf('.');
  if (dot <= 0) return null;
  return { base: upper(fileName.slice(0, dot)), extension: upper(fileName.slice(dot + 1)) };
}

export function exists(fs, path) {
  return fs.analyzePath(path).exists;
}

// Each book is kept in a folder of its own, named by its identity (see
// bookIdentity in storage.js), under its files' own names:
// /books/<identity>/STORY.KTB, STORY.KTJ, STORY.K01 and so on. Two books of
// one name keep apart; `key` names a book's folder.
export function bookFolder(key) {
  return `${BOOKS}/${key}`;
}

// The stored file of the book `key` whose extension is `extension` in any
// letter case, as the reader would find it, or null.
export function findBookFile(fs, key, extension) {
  const folder = bookFolder(key);
  if (!exists(fs, folder)) return null;
  for (const name of fs.readdir(folder)) {
    const parts = splitName(name);
    if (parts && parts.extension === extension) return `${folder}/${name}`;
  }
  return null;
}

// The name the reader is given for the book `key`: that of its story file.
export function bookName(fs, key) {
  const path = findBookFile(fs, key, 'KTB');
  return path === null ? key : splitName(path.slice(path.lastIndexOf('/') + 1)).base;
}

// Stores a file under its own name, replacing a stored one of the same
// extension.
export function storeFile(fs, key, name, bytes) {
  const folder = bookFolder(key);
  if (!exists(fs, folder)) fs.mkdir(folder);
  const old = findBookFile(fs, key, splitName(name).extension);
  if (old !== null) fs.unlink(old);
  fs.writeFile(`${folder}/${name}`, bytes);
}

export function storedBooks(fs) {
  return fs.readdir(BOOKS)
    .filter((name) => name !== '.' && name !== '..')
    .filter((key) => findBookFile(fs, key, 'KTB') !== null)
    .sort((a, b) => bookName(fs, a).localeCompare(bookName(fs, b)) || a.localeCompare(b));
}

// The key of the book made of `story` and `index`: its identity, or its
// name where the browser gives no digest.
export async function keyOf(story, index, name) {
  return (await bookIdentity(story, index)) ?? name;
}

// Earlier versions of the page kept a book under its name (/books/STORY/).
// Such a folder moves to the book's identity with every file it holds, so
// its saves go on; were a file there twice, the newer one stays. Gives the
// old name -> key of what moved.
export async function keepByIdentity(fs) {
  const moved = new Map();
  for (const folder of fs.readdir(BOOKS)) {
    if (folder === '.' || folder === '..' || IDENTITY.test(folder)) continue;
    const story = findBookFile(fs, folder, 'KTB');
    const index = findBookFile(fs, folder, 'KTJ');
    if (story === null || index === null) continue;
    const key = await bookIdentity(fs.readFile(story), fs.readFile(index));
    if (key === null) break;
    const from = bookFolder(folder);
    const to = bookFolder(key);
    if (!exists(fs, to)) fs.mkdir(to);
    for (const name of fs.readdir(from)) {
      if (name === '.' || name === '..') continue;
      const parts = splitName(name);
      const there = parts ? findBookFile(fs, key, parts.extension) : null;
      if (there !== null) {
        if (fs.stat(`${from}/${name}`).mtime.getTime() <= fs.stat(there).mtime.getTime()) {
          fs.unlink(`${from}/${name}`);
          continue;
        }
        fs.unlink(there);
      }
      fs.rename(`${from}/${name}`, `${to}/${name}`);
    }
    fs.rmdir(from);
    moved.set(folder, key);
  }
  return moved;
}

// The bundled book's story and index always come from the site; its user
// files only when the browser holds none yet, so saves stay.
export function installBundled(fs, bundled) {
  if (bundled === null) return;
  for (const [name, bytes] of bundled.files) {
    const extension = splitName(name).extension;
    if (USER_EXTENSIONS.includes(extension) && findBookFile(fs, bundled.key, extension) !== null) continue;
    storeFile(fs, bundled.key, name, bytes);
  }
}

// The stored book named `base`: `current` when it is, else the first one.
export function storedByName(fs, base, current) {
  const named = storedBooks(fs).filter((key) => bookName(fs, key) === base);
  return named.includes(current) ? current : (named[0] ?? null);
}

// Takes the files the user gave; gives the book to open (or null) and what
// is to be said of the files that make no gamebook. A story and an index are a book of
// their own; user files alone, or a story or an index alone, go with the
// stored book of their name (the open one first). A story or an index
// changed is another book, whose saves start fresh.
export async function storeIncoming(fs, incoming, current) {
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
  const problems = refusedFiles(refused);
  for (const [base, files] of groups) {
    const stored = storedByName(fs, base, current);
    const given = (extension) => files.find((f) => splitName(f.name).extension === extension);
    const bytesOf = (extension) => {
      if (given(extension)) return given(extension).bytes;
      const path = stored === null ? null : findBookFile(fs, stored, extension);
      return path === null ? null : fs.readFile(path);
    };
    const story = bytesOf('KTB');
    const index = bytesOf('KTJ');
    if (story === null || index === null) {
      problems.push(text('needsBoth', { base }));
      continue;
    }
    const key = given('KTB') || given('KTJ') ? await keyOf(story, index, base) : stored;
    if (key !== stored) {
      storeFile(fs, key, `${base}.KTB`, story);
      storeFile(fs, key, `${base}.KTJ`, index);
      // A story or an index given alone replaces that file of the stored
      // book, as copying it into the book's folder would: the new book
      // starts from copies of the stored one's user files, which keeps its own.
      if (stored !== null && !(given('KTB') && given('KTJ'))) {
        for (const extension of USER_EXTENSIONS) {
          const path = findBookFile(fs, stored, extension);
          if (path !== null && findBookFile(fs, key, extension) === null) {
            storeFile(fs, key, path.slice(path.lastIndexOf('/') + 1), fs.readFile(path));
          }
        }
      }
    }
    for (const file of files) {
      // A save the page holds is the reader's own; the archive's is only
      // where the book starts from.
      const extension = splitName(file.name).extension;
      if (file.fromArchive && USER_EXTENSIONS.includes(extension) && findBookFile(fs, key, extension) !== null) continue;
      storeFile(fs, key, file.name, file.bytes);
    }
    if (opened === null || given('KTB')) opened = key;
  }
  return { opened, problems };
}

// What the page says of files that are no gamebook's: a source written for
// the packer is named as such, with the command that packs it.
function refusedFiles(names) {
  const isSource = (name) => /\.src$/i.test(name);
  const sources = names.filter(isSource);
  const others = names.filter((name) => !isSource(name));
  const problems = [];
  if (others.length) problems.push(text('notGamebook', { names: others.join(', ') }));
  if (sources.length) {
    const example = sources[0];
    const base = upper(example.slice(0, example.indexOf('.') > 0 ? example.indexOf('.') : undefined));
    problems.push(text('source', { names: sources.join(', '), example, base }));
  }
  return problems;
}

// The book's title as its first user file holds it on its first line (the
// slot list shows the same), or its name when that gives none.
export function bookTitle(fs, key) {
  const base = bookName(fs, key);
  const path = findBookFile(fs, key, 'K01');
  if (path === null) return base;
  const bytes = fs.readFile(path);
  let end = 0;
  while (end < bytes.length && end < 255 && ![CR, LF, CTRL_Z].includes(bytes[end])) end += 1;
  return new TextDecoder('shift_jis').decode(bytes.subarray(0, end)).trim() || base;
}

