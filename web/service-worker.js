// Keeps the page, the WebAssembly reader and the bundled book (book/) for
// reading offline. The build writes the page's version, made of its files'
// contents, and their names into this file: a page published anew is a new
// worker, which fetches the new files into a cache of its own, and takes
// over at the page's next load (reader.js asks it to). The page's files come
// from the cache first; the book, which a publisher may replace without a
// new page, from the network first, and from the cache when offline.
// Gamebooks opened from files and the user files live in IndexedDB, not
// here.

const VERSION = '@PAGE_VERSION@';
const PAGE_FILES = [@PAGE_FILES@];

// Several pages may be published on one site, each in a folder of its own:
// the caches are named after the folder too.
const SCOPE = self.registration.scope;
const PAGE_CACHE = `zodedu page ${VERSION} ${SCOPE}`;
const BOOK_CACHE = `zodedu book ${SCOPE}`;
const BOOK = new URL('book/', SCOPE).href;

const fresh = (url) => new Request(url, { cache: 'no-cache' });

// The bundled book, as its list names its files. A page without one opens
// gamebooks from files only, so no book is no failure.
async function keepBook() {
  try {
    const response = await fetch(fresh(`${BOOK}book.json`));
    if (!response.ok) return;
    const manifest = await response.clone().json();
    const cache = await caches.open(BOOK_CACHE);
    await cache.addAll(manifest.files.map((name) => fresh(`${BOOK}${encodeURIComponent(name)}`)));
    await cache.put(`${BOOK}book.json`, response);
  } catch {
    // Offline during the install, or a broken list: the book is kept when
    // the page fetches it next.
  }
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(PAGE_CACHE);
    await cache.addAll(['./', ...PAGE_FILES].map((file) => fresh(new URL(file, SCOPE).href)));
    await keepBook();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('zodedu page ') && name.endsWith(` ${SCOPE}`) && name !== PAGE_CACHE) {
        await caches.delete(name);
      }
    }
    await self.clients.claim();
  })());
});

self.addEventListener('message', (event) => {
  if (event.data === 'take over') self.skipWaiting();
});

async function pageFile(request) {
  const cache = await caches.open(PAGE_CACHE);
  const cached = await cache.match(request, { ignoreSearch: true }) ??
    (request.mode === 'navigate' ? await cache.match(new URL('./', SCOPE).href) : undefined);
  return cached ?? fetch(request);
}

async function bookFile(request) {
  const cache = await caches.open(BOOK_CACHE);
  try {
    const response = await fetch(request);
    if (response.ok) await cache.put(request, response.clone());
    return response;
  } catch (error) {
    const cached = await cache.match(request);
    if (cached) return cached;
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || !request.url.startsWith(SCOPE)) return;
  event.respondWith(request.url.startsWith(BOOK) ? bookFile(request) : pageFile(request));
});
