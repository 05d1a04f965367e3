// The author's sources, kept in the browser: one IndexedDB database of the
// studio's own (the reader's saves live elsewhere), one record per source,
// keyed by its name. A write that the browser refuses rejects, so that the
// page can say the source was not kept.

const DATABASE = 'zodedu-studio';
const STORE = 'sources';

let opened = null;

function database() {
  if (opened === null) {
    opened = new Promise((resolve, reject) => {
      const request = indexedDB.open(DATABASE, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE, { keyPath: 'name' });
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }
  return opened;
}

async function transact(mode, work) {
  const db = await database();
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(STORE, mode);
    const result = work(transaction.objectStore(STORE));
    transaction.oncomplete = () => resolve(result.result);
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error);
  });
}

// The names of the stored sources, sorted.
export async function listSources() {
  const keys = await transact('readonly', (store) => store.getAllKeys());
  return keys.map(String).sort();
}

// The text of a stored source, or null.
export async function loadSource(name) {
  const record = await transact('readonly', (store) => store.get(name));
  return record ? record.text : null;
}

export function saveSource(name, text) {
  return transact('readwrite', (store) => store.put({ name, text, saved: Date.now() }));
}
