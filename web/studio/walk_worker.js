// The studio's walks, on a thread of their own: a story with long jump
// chains takes minutes to walk a thousand times, and the page must go on
// answering meanwhile. This worker holds its own copy of the authoring
// tools; it is sent the source of the last good pack, packs it again and
// walks it, and posts how many walks are done as they go, then the
// walker's answer. The page stops the walks by ending the worker.
//   in:  { source, count, seed, language }
//   out: { walked: N } now and then, then { done: {readings, findings} | {problem} }

import createAuthoring from './authoring.js';
import { codePage } from './code_page.js';

const ready = createAuthoring({ codePage, print() {}, printErr() {} }).then((authoring) => {
  authoring.FS.mkdir('/studio');
  return authoring;
});

// A few progress messages a second are enough for the page to show; one
// for every walk of a quick story would only fill its queue.
const PROGRESS_EVERY_MS = 100;

// Packs `source` again and walks it; the walker's answer.
function walk(authoring, { source, count, seed, language }) {
  // Its findings in the page's language, as the page's own check gives them.
  const size = authoring.lengthBytesUTF8(language) + 1;
  const pointer = authoring._malloc(size);
  authoring.stringToUTF8(language, pointer, size);
  authoring._studioLanguage(pointer);
  authoring._free(pointer);
  authoring.FS.writeFile('/studio/story.src', source);
  const checked = JSON.parse(authoring.UTF8ToString(authoring._studioCheck()));
  // A draft, with its ways to nowhere, is walked as the page plays it.
  if (!checked.scenes) return { problem: checked.errors[0]?.message ?? 'no packed story' };
  let toldAt = -Infinity;
  authoring.walked = (done) => {
    const now = performance.now();
    if (now - toldAt < PROGRESS_EVERY_MS && done < count) return;
    toldAt = now;
    self.postMessage({ walked: done });
  };
  return JSON.parse(authoring.UTF8ToString(authoring._studioWalk(count, seed)));
}

// A failure in here (the module's stack run out on a deep story, say)
// would reach no error handler of the page, which would wait for ever: it
// is the walks' answer instead.
self.addEventListener('message', async ({ data }) => {
  let result;
  try {
    result = walk(await ready, data);
  } catch (error) {
    result = { problem: String(error?.message ?? error) };
  }
  self.postMessage({ done: result });
});
