// Gamebooks inside the LZH and ZIP archives they were passed around in,
// opened on the page: the archive is unpacked in memory by libarchive
// compiled to WebAssembly (archive_reader.c, loaded only here), the member
// names decoded from code page 932 (or UTF-8 where a ZIP says so), and each book found by its story file in
// any folder and letter case, by the rules of the native reader
// (src/platform/archive.cc), with its bounds and its messages. Nothing here
// stores anything: the page stores the book it is given.

import { encodeShiftJis } from './shift_jis.js';
import { language } from './strings.js';

const WORDS = {
  ja: {
    choose: '{archive} にはゲームブックがいくつかあります。読むものを選んでください。',
    cancel: '取り消す',
    unsupported: '{archive}: このページはアーカイブを開けるように作られていません（ゲームブックのファイルを取り出して開いてください）',
  },
  en: {
    choose: '{archive} holds several gamebooks. Choose the one to read.',
    cancel: 'Cancel',
    unsupported: '{archive}: this page was built without archive support (unpack the gamebook\'s files and open those)',
  },
};

function word(key, values) {
  const words = WORDS[language] ?? WORDS.ja;
  return words[key].replace(/\{(\w+)\}/g, (all, name) => values[name] ?? all);
}

// The bound of all the members read from one archive (four times that of
// one member, which archive_reader.c keeps).
const MAX_UNPACKED_BYTES = 4 * (64 << 20);
const KINDS = ['KTB', 'KTJ', 'K01', 'K02', 'K03', 'K04'];

export function isArchiveName(name) {
  return /\.(lzh|lha|zip)$/i.test(name);
}

// ASCII letters upper-cased: the form in which two DOS names are one.
function dosKey(name) {
  return name.replace(/[a-z]/g, (c) => c.toUpperCase());
}

let readerModule = null;

// The WebAssembly reader, or null where the page was built without it.
async function archiveReader() {
  if (readerModule === null) {
    const { default: create } = await import('./archive_reader.js');
    readerModule = create === null ? Promise.resolve(null) : create();
  }
  return readerModule;
}

class Refusal extends Error {}

// The members of the archive at `at` in `module`'s memory, read in the C
// locale or (`utf8`) a UTF-8 one: each with its raw name, whether it is a
// regular file, whether its header was read whole and its position; and
// the problem of the last one that was not.
function listMembers(module, at, size, utf8) {
  if (module._archiveList(at, size, utf8) !== 0) throw new Refusal(module.UTF8ToString(module._archiveProblem()));
  const problem = module.UTF8ToString(module._archiveProblem());
  const listing = module.HEAPU8.slice(module._archiveResult(), module._archiveResult() + module._archiveResultSize());
  const view = new DataView(listing.buffer);
  const members = [];
  for (let offset = 0; offset < listing.length;) {
    const length = view.getUint32(offset, true);
    const rawName = listing.subarray(offset + 4, offset + 4 + length);
    offset += 4 + length;
    members.push({
      rawName, regular: listing[offset] === 1, whole: listing[offset + 1] === 1, position: members.length, utf8,
    });
    offset += 10;
  }
  return { members, problem };
}

// The members with their names as the archive means them: code page 932
// bytes, or UTF-8 where a ZIP's header says so (libarchive then converts
// the name, which only a UTF-8 locale holds).
function readMembers(module, at, size) {
  const first = listMembers(module, at, size, 0);
  if (first.members.every((member) => member.whole)) return first.members;
  const again = listMembers(module, at, size, 1).members;
  return first.members.map((member, i) => {
    if (member.whole) return member;
    if (!again[i] || !again[i].whole) throw new Refusal(first.problem);
    return again[i];
  });
}

function unpackMember(module, at, size, member) {
  if (module._archiveMember(at, size, member.position, member.utf8) !== 0) {
    throw new Refusal(module.UTF8ToString(module._archiveProblem()));
  }
  return module.HEAPU8.slice(module._archiveResult(), module._archiveResult() + module._archiveResultSize());
}

// libarchive turns each "\" of an old LHA header into "/", the second byte
// of a two-byte character too; no such character ends in "/", so one that
// does is given its "\" back.
function restoreSecondBytes(name) {
  const bytes = Uint8Array.from(name);
  for (let i = 0; i < bytes.length; i += 1) {
    if (!((bytes[i] >= 0x81 && bytes[i] <= 0x9f) || (bytes[i] >= 0xe0 && bytes[i] <= 0xfc))) continue;
    if (bytes[i + 1] === 0x2f) bytes[i + 1] = 0x5c;
    i += 1;
  }
  return bytes;
}

// A member's path split at "/" and "\" once decoded (in the raw bytes a
// "\" may be the second byte of a character); null where it starts at the
// root or a drive, or climbs with "..".
function splitMemberPath(path) {
  if (path.startsWith('/') || path.startsWith('\\')) return null;
  const parts = [];
  for (const part of path.split(/[/\\]/)) {
    if (part === '' || part === '.') continue;
    if (part === '..') return null;
    if (parts.length === 0 && part.length >= 2 && part[1] === ':') return null;
    parts.push(part);
  }
  return parts;
}

// The files of books among the members: each with its folder, its name cut
// at the first ".", its kind (an index into KINDS) and its bytes.
function bookMembers(module, at, size) {
  const cp932 = new TextDecoder('shift_jis', { fatal: true });
  const utf8 = new TextDecoder('utf-8', { fatal: true });
  const found = [];
  let unpacked = 0;
  for (const member of readMembers(module, at, size)) {
    let path;
    try {
      path = member.utf8 ? utf8.decode(member.rawName) : cp932.decode(restoreSecondBytes(member.rawName));
    } catch {
      path = null;
    }
    // A UTF-8 name the reader's files could not be named by is none either.
    if (path === null || (member.utf8 && encodeShiftJis(path) === null)) {
      throw new Refusal("a member's name is not in code page 932");
    }
    const parts = splitMemberPath(path);
    if (parts === null) throw new Refusal("a member's path leads out of the archive");
    if (!member.regular || parts.length === 0) continue;
    const name = parts.pop();
    const kind = KINDS.findIndex((extension) => dosKey(name).endsWith(`.${extension}`));
    // ".KTB" alone names no book: the reader's files are NAME + extension.
    if (kind < 0 || name.startsWith('.')) continue;
    const bytes = unpackMember(module, at, size, member);
    unpacked += bytes.length;
    if (unpacked > MAX_UNPACKED_BYTES) throw new Refusal('a member is larger than 64 MiB');
    found.push({ folder: parts.map((part) => `${part}/`).join(''), name: name.slice(0, name.indexOf('.')), kind, bytes });
  }
  return found;
}

// The books of the members, as the native reader finds them: a story file
// and the index beside it, of one name (any letter case) in one folder.
function collectBooks(members) {
  const books = new Map();
  for (const member of members) {
    if (member.kind !== 0) continue;
    const key = dosKey(member.name);
    if (books.has(key)) throw new Refusal(`holds two gamebooks named ${member.name}`);
    books.set(key, { folder: member.folder, name: member.name, files: new Map([['KTB', member.bytes]]) });
  }
  for (const member of members) {
    const book = books.get(dosKey(member.name));
    if (member.kind === 0 || !book || dosKey(member.folder) !== dosKey(book.folder)) continue;
    if (member.kind === 1 && book.files.has('KTJ')) throw new Refusal(`holds two index files for the gamebook ${book.name}`);
    book.files.set(KINDS[member.kind], member.bytes);
  }
  const whole = [...books.values()].filter((book) => book.files.has('KTJ'));
  if (whole.length === 0) throw new Refusal('holds no gamebook (a .KTB with its .KTJ beside it)');
  return whole;
}

// The books of the archive `archive` ({ name, bytes }); throws a Refusal
// whose message is the one line the page shows.
async function readBooks(archive) {
  const module = await archiveReader();
  if (module === null) throw new Refusal(word('unsupported', { archive: archive.name }));
  const at = module._malloc(Math.max(archive.bytes.length, 1));
  if (at === 0) throw new Refusal(`${archive.name}: cannot be read: no memory`);
  try {
    module.HEAPU8.set(archive.bytes, at);
    return collectBooks(bookMembers(module, at, archive.bytes.length));
  } catch (error) {
    if (error instanceof Refusal && !error.message.startsWith(`${archive.name}: `)) {
      throw new Refusal(`${archive.name}: ${error.message}`);
    }
    throw error;
  } finally {
    module._free(at);
  }
}

// Lets the reader choose among the books of `archive`: a modal list of
// their names; gives the book chosen, or null.
function chooseBook(archive, books) {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    dialog.id = 'archive-books';
    const heading = document.createElement('p');
    heading.id = 'archive-books-heading';
    heading.textContent = word('choose', { archive: archive.name });
    dialog.setAttribute('aria-labelledby', heading.id);
    const list = document.createElement('p');
    list.setAttribute('role', 'group');
    list.setAttribute('aria-labelledby', heading.id);
    let chosen = null;
    for (const book of books) {
      const button = document.createElement('button');
      button.type = 'button';
      button.lang = 'ja';
      button.dataset.book = book.name;
      button.textContent = `${book.folder}${book.name}`;
      button.addEventListener('click', () => {
        chosen = book;
        dialog.close();
      });
      list.append(button, ' ');
    }
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = word('cancel', {});
    cancel.addEventListener('click', () => dialog.close());
    dialog.append(heading, list, cancel);
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(chosen);
    });
    document.body.append(dialog);
    dialog.showModal();
  });
}

// The files given, with every archive among them replaced by the files of
// its book (the reader choosing where it holds several), marked fromArchive:
// the page keeps a user file it already has over one the archive brings.
// Null, after `say` has the one line, when an archive is refused or no book
// is chosen; then nothing of the files is to be stored.
export async function openArchives(incoming, say) {
  const files = [];
  for (const file of incoming) {
    if (!isArchiveName(file.name)) {
      files.push(file);
      continue;
    }
    let books;
    try {
      books = await readBooks(file);
    } catch (error) {
      say(error instanceof Refusal ? error.message : `${file.name}: ${error.message ?? error}`);
      return null;
    }
    const book = books.length === 1 ? books[0] : await chooseBook(file, books);
    if (book === null) return null;
    for (const [extension, bytes] of book.files) {
      files.push({ name: `${book.name}.${extension}`, bytes, fromArchive: true });
    }
  }
  return files;
}
