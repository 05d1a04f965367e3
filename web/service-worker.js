// Keeps the reading page, the studio (studio/) and the bundled book (book/)
// for reading and writing offline, and answers for nothing else: any other
// address of the site goes to the network and gets the network's answer.
//
// The build writes into this file the page's version and every file of the
// page and the studio with its SHA-256. A page published anew is a new
// worker, which fetches those files into a cache of its own and takes them
// only if each is the one the build made, so a cache never holds two builds.
// A new worker waits until the reader asks for it (reader.js offers it);
// each page then goes on with the files of the build it was loaded from,
// however long it stays open, and the cache of a build goes once no page
// uses it. The book, which a publisher may replace without a new page, comes
// from the network first, and from the cache when offline. Gamebooks opened
// from files and the user files live in IndexedDB, not here.

const VERSION = '@PAGE_VERSION@';
// Path within the site -> SHA-256 of the build's file.
const BUILD_FILES = {@BUILD_FILES@};

// Several pages may be published on one site, each in a folder of its own:
// the caches are named after the folder too.
const SCOPE = self.registration.scope;
const PAGE_PREFIX = 'zodedu page ';
const PAGE_CACHE = `${PAGE_PREFIX}${VERSION} ${SCOPE}`;
const BOOK_CACHE = `zodedu book ${SCOPE}`;
// Which build's cache each open page was loaded from.
const CLIENT_CACHE = `zodedu pages ${SCOPE}`;
const CLIENT_LIST = new URL('zodedu-pages.json', SCOPE).href;
const BOOK = new URL('book/', SCOPE).href;
// A published folder holds the reading page alone; the studio is kept when
// the site has it.
const STUDIO = 'studio/';

const fresh = (url) => new Request(url, { cache: 'no-cache' });

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// The build's file at `path`, as fetched, or a refusal when the site holds
// another one: a build published while this worker installed.
async function buildFile(path) {
  const response = await fetch(fresh(new URL(path, SCOPE).href));
  if (!response.ok) return response;
  const digest = hex(await crypto.subtle.digest('SHA-256', await response.clone().arrayBuffer()));
  if (digest !== BUILD_FILES[path]) throw new Error(`${path} is not of the build ${VERSION}`);
  return response;
}

async function keepBuild() {
  const paths = Object.keys(BUILD_FILES);
  const page = paths.filter((path) => !path.startsWith(STUDIO));
  const studio = paths.filter((path) => path.startsWith(STUDIO));
  const fetched = await Promise.all(page.map(buildFile));
  if (fetched.some((response) => !response.ok)) throw new Error(`the page of ${VERSION} is incomplete`);
  const kept = page.map((path, i) => [path, fetched[i]]);
  const studioPage = await buildFile(`${STUDIO}index.html`);
  if (studioPage.ok) {
    const rest = await Promise.all(studio.map((path) => (path === `${STUDIO}index.html` ? studioPage : buildFile(path))));
    if (rest.some((response) => !response.ok)) throw new Error(`the studio of ${VERSION} is incomplete`);
    kept.push(...studio.map((path, i) => [path, rest[i]]));
  }
  const cache = await caches.open(PAGE_CACHE);
  await Promise.all(kept.map(([path, response]) => cache.put(new URL(path, SCOPE).href, response)));
}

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

// --- Which page runs which build --------------------------------------------

// Client id -> the name of the cache its page came from. The worker may be
// stopped between two fetches, so the list is kept in a cache of its own.
let clientCaches = null;
let listWritten = Promise.resolve();

async function clientList() {
  if (clientCaches === null) {
    const response = await (await caches.open(CLIENT_CACHE)).match(CLIENT_LIST);
    const loaded = new Map(response ? Object.entries(await response.json()) : []);
    if (clientCaches === null) clientCaches = loaded;
  }
  return clientCaches;
}

function writeClientList() {
  listWritten = listWritten.then(async () => {
    const body = JSON.stringify(Object.fromEntries(clientCaches));
    await (await caches.open(CLIENT_CACHE)).put(CLIENT_LIST, new Response(body, {
      headers: { 'Content-Type': 'application/json' },
    }));
  }).catch(() => {});
  return listWritten;
}

async function noteClient(id, cacheName) {
  const list = await clientList();
  list.set(id, cacheName);
  await writeClientList();
}

// The cache the page `id` runs from: the one it was loaded from, or this
// worker's when it was loaded before any worker kept the page.
async function cacheOf(id) {
  const name = id ? (await clientList()).get(id) : undefined;
  return name && (await caches.has(name)) ? name : PAGE_CACHE;
}

// Forgets the pages that are closed, and the caches of builds no open page
// runs any more.
async function dropUnused(keep = []) {
  const list = await clientList();
  const open = new Set((await self.clients.matchAll({ includeUncontrolled: true, type: 'all' })).map((c) => c.id));
  for (const id of [...list.keys()]) if (!open.has(id) && !keep.includes(id)) list.delete(id);
  await writeClientList();
  const used = new Set([PAGE_CACHE, ...list.values()]);
  for (const name of await caches.keys()) {
    if (isPageCache(name) && !used.has(name)) await caches.delete(name);
  }
  othersKept = (await caches.keys()).some((name) => isPageCache(name) && name !== PAGE_CACHE);
}

function isPageCache(name) {
  return name.startsWith(PAGE_PREFIX) && name.endsWith(` ${SCOPE}`);
}

// Whether a cache of another build may still be in use; then each fetch
// looks whether it can go.
let othersKept = true;

async function answer(event, path) {
  const { request } = event;
  let name;
  if (request.mode === 'navigate') {
    // A page loaded anew runs this worker's build.
    name = PAGE_CACHE;
  } else {
    name = await cacheOf(event.clientId);
  }
  // A page's dedicated worker runs the build of the page that starts it.
  // The list forgets closed pages at each new one, so it stays as long as
  // the pages open; while another build's cache is kept, every fetch looks
  // whether it can go.
  const id = event.resultingClientId;
  if (id) event.waitUntil(noteClient(id, name).then(() => dropUnused([id])));
  else if (othersKept) event.waitUntil(dropUnused());
  const cached = await (await caches.open(name)).match(new URL(path, SCOPE).href);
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

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    await keepBuild();
    await keepBook();
  })());
});

// The pages loaded before any worker kept them, which this one takes over,
// run the build of its cache from here on; those of an older worker go on
// with theirs.
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    await dropUnused();
    await self.clients.claim();
    const list = await clientList();
    for (const client of await self.clients.matchAll({ includeUncontrolled: true, type: 'all' })) {
      if (!list.has(client.id)) list.set(client.id, PAGE_CACHE);
    }
    await writeClientList();
  })());
});

// The page asks for the build that waits only when its reader says so.
self.addEventListener('message', (event) => {
  if (event.data === 'take over') self.skipWaiting();
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || !request.url.startsWith(SCOPE)) return;
  if (request.url.startsWith(BOOK)) {
    event.respondWith(bookFile(request));
    return;
  }
  const url = new URL(request.url);
  url.search = '';
  url.hash = '';
  let path = url.href.slice(SCOPE.length);
  if (path === '' || path.endsWith('/')) path += 'index.html';
  if (Object.hasOwn(BUILD_FILES, path)) event.respondWith(answer(event, path));
});
