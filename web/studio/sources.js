// The author's sources, kept in the browser: one IndexedDB database of the
// studio's own (the reader's saves live elsewhere), one record per source,
// keyed by its name, and the source's last versions beside it, so that a
// source emptied or mangled by mistake can be brought back. A write that
// the browser refuses rejects, so that the page can say the source was not
// kept.

const DATABASE = 'zodedu-studio';
const STORE = 'sources';
const VERSIONS = 'versions';

// A version is the text a save replaces, kept when the last one kept is a
// few minutes old, or at once when the save loses more than half the text
// (a source emptied, or opened in the wrong code page and cut short). The
// last few of each source are kept.
const VERSION_EVERY_MS = 5 * 60 * 1000;
const KEPT_VERSIONS = 20;

let opened = null;

function database() {
  if (opened === null) {
    opened = new Promise((resolve, reject) => {
      const request = indexedDB.open(DATABASE, 2);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE, { keyPath: 'name' });
        if (!db.objectStoreNames.contains(VERSIONS)) {
          db.createObjectStore(VERSIONS, { keyPath: 'id', autoIncrement: true }).createIndex('name', 'name');
        }
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }
  return opened;
}

async function transact(stores, mode, work) {
  const db = await database();
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(stores, mode);
    const result = work(transaction);
    transaction.oncomplete = () => resolve(result?.result);
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error);
  });
}

// The names of the stored sources, sorted.
export async function listSources() {
  const keys = await transact(STORE, 'readonly', (t) => t.objectStore(STORE).getAllKeys());
  return keys.map(String).sort();
}

// The text of a stored source, or null.
export async function loadSource(name) {
  const record = await transact(STORE, 'readonly', (t) => t.objectStore(STORE).get(name));
  return record ? record.text : null;
}

// Keeps `text` as the source `name`, and the text it replaces as a version
// when one is due; in one transaction, so a version is never lost between
// the two.
export function saveSource(name, text) {
  return transact([STORE, VERSIONS], 'readwrite', (transaction) => {
    const sources = transaction.objectStore(STORE);
    const versions = transaction.objectStore(VERSIONS);
    const now = Date.now();
    sources.get(name).onsuccess = (event) => {
      const current = event.target.result;
      sources.put({ name, text, saved: now });
      if (!current || current.text === text) return;
      versions.index('name').getAll(name).onsuccess = (listed) => {
        const kept = listed.target.result;
        const last = kept[kept.length - 1];
        if (last && last.text === current.text) return;
        const due = !last || now - last.kept >= VERSION_EVERY_MS || text.length * 2 < current.text.length;
        if (!due) return;
        versions.add({ name, text: current.text, saved: current.saved, kept: now });
        for (const old of kept.slice(0, Math.max(0, kept.length + 1 - KEPT_VERSIONS))) versions.delete(old.id);
      };
    };
  });
}

// The kept versions of `name`, newest first: {id, text, saved}, `saved`
// being when that text was last kept as the source.
export async function listVersions(name) {
  const kept = await transact(VERSIONS, 'readonly', (t) => t.objectStore(VERSIONS).index('name').getAll(name));
  return kept.reverse().map(({ id, text, saved }) => ({ id, text, saved }));
}
