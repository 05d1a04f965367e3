// The page's one way to the browser's storage: the gamebooks and their user
// files in IndexedDB, copied into the reader's file system in memory and
// kept back from it, and the claim of a tab on the gamebook it reads (Web
// Locks), so that two tabs never write over each other's saves.
//
// The records are those the runtime's own IndexedDB file system kept before
// (database "/books", store FILE_DATA, a record per path with its time,
// mode and contents), so what a browser holds from earlier versions of the
// page still opens. Only the files this tab changed are written back, and
// only the files it removed are deleted: another tab's save, or a gamebook
// another tab added, is never overwritten with this tab's older copy.

const DATABASE_VERSION = 21;
const STORE = 'FILE_DATA';
const LOCK_PREFIX = 'zodedu gamebook ';

function requestDone(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function openDatabase(name) {
  const request = indexedDB.open(name, DATABASE_VERSION);
  request.onupgradeneeded = () => {
    const store = request.result.objectStoreNames.contains(STORE)
      ? request.transaction.objectStore(STORE)
      : request.result.createObjectStore(STORE);
    if (!store.indexNames.contains('timestamp')) store.createIndex('timestamp', 'timestamp', { unique: false });
  };
  return requestDone(request);
}

function isDirectory(mode) {
  return (mode & 0o170000) === 0o040000;
}

function within(path, folder) {
  return path === folder || path.startsWith(`${folder}/`);
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The files under `folder` (and the folder itself, unless it is the root)
// in the reader's file system `fs` (Emscripten's FS), as the store keeps
// them: path -> { mode, timestamp, contents } (no contents for a folder).
function filesOf(fs, folder, root) {
  const found = new Map();
  const note = (path) => {
    const stat = fs.stat(path);
    if (!isDirectory(stat.mode)) {
      found.set(path, { timestamp: stat.mtime, mode: stat.mode, contents: fs.readFile(path) });
      return;
    }
    if (path !== root) found.set(path, { timestamp: stat.mtime, mode: stat.mode });
    for (const name of fs.readdir(path)) {
      if (name !== '.' && name !== '..') note(`${path}/${name}`);
    }
  };
  if (fs.analyzePath(folder).exists) note(folder);
  return found;
}

function sameRecord(a, b) {
  if (a.mode !== b.mode) return false;
  if (isDirectory(a.mode)) return true;
  return sameBytes(a.contents, b.contents);
}

// The files of the store mounted at `root` in `fs`. Each method that writes
// resolves once the browser has committed the write, and rejects with the
// browser's error (a QuotaExceededError, say) when it refuses it; nothing of
// a refused write is then taken as kept.
export class KeptFiles {
  constructor(fs, root) {
    this.fs = fs;
    this.root = root;
    this.database = null;
    // What the store holds as far as this tab knows: what it read and what
    // it wrote since. Changes are measured against this.
    this.known = new Map();
    this.queue = Promise.resolve();
  }

  // Opens the store and copies all of it into the file system. Rejects when
  // the browser gives the page no storage; the files are then only in
  // memory, and every later write is refused the same way.
  async load() {
    this.database = await openDatabase(this.root);
    const records = await this.read(this.root);
    for (const [path, record] of [...records].sort(([a], [b]) => (a < b ? -1 : 1))) {
      if (this.place(path, record)) this.known.set(path, record);
    }
  }

  // Reads the folder `folder` from the store again and puts what it holds in
  // place of this tab's copy: what another tab kept before it let go of the
  // gamebook.
  async refresh(folder) {
    if (this.database === null) return;
    const records = await this.read(folder);
    const fs = this.fs;
    // A file this tab took as kept that is gone from the store was removed
    // by another tab; a file never kept stays.
    for (const path of [...this.known.keys()].sort().reverse()) {
      if (!within(path, folder) || records.has(path)) continue;
      this.known.delete(path);
      if (!fs.analyzePath(path).exists) continue;
      try {
        if (isDirectory(fs.stat(path).mode)) fs.rmdir(path); else fs.unlink(path);
      } catch {
        // A folder that still holds a file never kept stays with it.
      }
    }
    for (const [path, record] of [...records].sort(([a], [b]) => (a < b ? -1 : 1))) {
      if (this.place(path, record)) this.known.set(path, record);
    }
  }

  async read(folder) {
    const transaction = this.database.transaction([STORE], 'readonly');
    const store = transaction.objectStore(STORE);
    const range = IDBKeyRange.bound(folder, `${folder}/\uffff`);
    const [keys, values] = await Promise.all([
      requestDone(store.getAllKeys(range)), requestDone(store.getAll(range))]);
    const records = new Map();
    keys.forEach((key, i) => {
      if (within(key, folder) && key !== this.root) records.set(key, values[i]);
    });
    return records;
  }

  // Puts a record of the store in the file system; a record that holds no
  // file (damaged, or written by something else) is passed over, and is
  // then never taken as this tab's to remove. Gives whether it was put.
  place(path, record) {
    const fs = this.fs;
    if (!record || typeof record.mode !== 'number') return false;
    if (isDirectory(record.mode)) {
      fs.mkdirTree(path, record.mode);
    } else if (record.contents instanceof Uint8Array) {
      fs.mkdirTree(path.slice(0, path.lastIndexOf('/')));
      fs.writeFile(path, record.contents);
      fs.chmod(path, record.mode);
    } else {
      return false;
    }
    fs.utime(path, record.timestamp, record.timestamp);
    return true;
  }

  // Writes to the store what changed under `folder` (the whole store when
  // none is given) since this tab last read or wrote it, in one transaction.
  keep(folder = this.root) {
    const next = this.queue.then(() => this.write(folder));
    this.queue = next.catch(() => {});
    return next;
  }

  // Takes the files under `folder` as kept without writing them: after a
  // refused write that has been reported, so that the next write is only
  // what changes after it.
  forget(folder = this.root) {
    for (const path of [...this.known.keys()]) if (within(path, folder)) this.known.delete(path);
    for (const [path, record] of filesOf(this.fs, folder, this.root)) this.known.set(path, record);
  }

  async write(folder) {
    const now = filesOf(this.fs, folder, this.root);
    const puts = [];
    const removals = [];
    for (const [path, record] of now) {
      const known = this.known.get(path);
      if (!known || !sameRecord(known, record)) puts.push([path, record]);
    }
    for (const path of this.known.keys()) {
      if (within(path, folder) && !now.has(path)) removals.push(path);
    }
    if (puts.length === 0 && removals.length === 0) return;
    if (this.database === null) throw new DOMException('The browser gives this page no storage', 'UnknownError');
    const transaction = this.database.transaction([STORE], 'readwrite');
    const done = new Promise((resolve, reject) => {
      transaction.oncomplete = resolve;
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error || new DOMException('The write was cancelled', 'AbortError'));
    });
    try {
      const store = transaction.objectStore(STORE);
      for (const [path, record] of puts) store.put(record, path);
      for (const path of removals) store.delete(path);
    } catch (error) {
      try { transaction.abort(); } catch { /* already ended */ }
      done.catch(() => {});
      throw error;
    }
    await done;
    for (const [path, record] of puts) this.known.set(path, record);
    for (const path of removals) this.known.delete(path);
  }
}

// Claims the lock `lock` for this tab. Gives null when another tab holds
// it, unless `takeOver`, which takes it from that tab. A claim's `lost`
// settles when another tab takes it over; `release` gives it up. Without Web
// Locks (a page served over plain HTTP from another machine) every claim is
// granted.
export function claimInThisTab(lock, takeOver = false) {
  if (!navigator.locks) return Promise.resolve({ lost: new Promise(() => {}), release() {} });
  return new Promise((resolve) => {
    let release;
    let lose;
    const held = new Promise((done) => { release = done; });
    const lost = new Promise((done) => { lose = done; });
    navigator.locks.request(lock, takeOver ? { steal: true } : { ifAvailable: true }, (granted) => {
      if (granted === null) {
        resolve(null);
        return undefined;
      }
      resolve({ lost, release: () => release() });
      return held;
    }).catch(() => lose());
  });
}

// Claims the gamebook `name` for this tab, as claimInThisTab does. Without
// Web Locks the tabs still write only their own changes.
export function claimGamebook(name, takeOver = false) {
  return claimInThisTab(`${LOCK_PREFIX}${name}`, takeOver);
}

// A book's identity: the SHA-256, in lowercase hex, of the story's size (8
// bytes, little-endian), the story and the index. The page keeps a book's
// files under it, so that two books of one name keep their own saves and a
// book changed in any byte is another book. Null where the browser gives no
// digest (a page served over plain HTTP from another machine): the book is
// then kept under its name, as before.
export async function bookIdentity(story, index) {
  if (!globalThis.crypto?.subtle) return null;
  const bytes = new Uint8Array(8 + story.length + index.length);
  new DataView(bytes.buffer).setBigUint64(0, BigInt(story.length), true);
  bytes.set(story, 8);
  bytes.set(index, 8 + story.length);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export const IDENTITY = /^[0-9a-f]{64}$/;
