// The authoring tools (the packer, checker, map and walker, compiled to
// WebAssembly in authoring.js) as the studio's page uses them, and the last
// source they packed: its text, its files and its scenes, which the
// player, the map, the walks and the publisher all read. A source with no
// error but a way to nowhere is packed as a draft, as zodedu-pack --draft
// packs it: it can be played, mapped and walked, not published.

import createAuthoring from './authoring.js';
import { codePage } from './code_page.js';

export const BOOK = 'STORY';
export const EXTENSIONS = ['KTB', 'KTJ', 'K01', 'K02', 'K03', 'K04'];

const authoring = await createAuthoring({ codePage, print() {}, printErr() {} });
authoring.FS.mkdir('/studio');

// A C string in the module's memory; the caller frees it.
function cString(text) {
  const size = authoring.lengthBytesUTF8(text) + 1;
  const pointer = authoring._malloc(size);
  authoring.stringToUTF8(text, pointer, size);
  return pointer;
}

// The findings in `language`, from the tools' own catalogue.
function useLanguage(language) {
  const pointer = cString(language);
  authoring._studioLanguage(pointer);
  authoring._free(pointer);
}

// `good`: the last good pack, {text, files (by extension), scenes, draft,
// version}, the version counting the good packs; null before the first.
export const tools = {
  authoring,
  cString,
  useLanguage,
  good: null,
  // Packs and checks `text`: the tools' answer, with `took` in ms.
  check(text) {
    const started = performance.now();
    authoring.FS.writeFile('/studio/story.src', text);
    const result = JSON.parse(authoring.UTF8ToString(authoring._studioCheck()));
    result.took = performance.now() - started;
    if (result.scenes) {
      const files = new Map();
      for (const extension of EXTENSIONS) {
        files.set(extension, authoring.FS.readFile(`/studio/out/${BOOK}.${extension}`));
      }
      this.good = { text, files, scenes: result.scenes, draft: result.draft, version: (this.good ? this.good.version : 0) + 1 };
    }
    return result;
  },
};
