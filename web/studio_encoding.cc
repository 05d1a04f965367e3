// Code page 932 in the studio's WebAssembly build: the browser's own
// Shift_JIS decoder, through the page (web/studio/code_page.js), in place of
// iconv, whose build for WebAssembly has no code page 932. Chosen at link
// time: this object defines what platform/encoding.h declares, so the iconv
// one is never linked into the studio.
#include <emscripten/emscripten.h>

#include <string>

#include "platform/encoding.h"

namespace {

// Converts the bytes and keeps the result in the page; gives its length.
EM_JS(int, pageConvert, (int toCp932, const char* data, std::size_t size), {
  Module.codePageResult = Module.codePage.convert(toCp932, HEAPU8.subarray(data, data + size));
  return Module.codePageResult.bytes.length;
});

// Copies the kept result out; gives the offset of the first character that
// did not convert, or -1.
EM_JS(int, pageConverted, (char* out), {
  const result = Module.codePageResult;
  Module.codePageResult = null;
  HEAPU8.set(result.bytes, out);
  return result.bad;
});

bool convert(bool toCp932, std::string_view input, std::string* output, std::size_t* badOffset) {
  output->assign(static_cast<std::size_t>(pageConvert(toCp932 ? 1 : 0, input.data(), input.size())),
                 '\0');
  int bad = pageConverted(output->data());
  if (bad < 0) return true;
  if (badOffset != nullptr) *badOffset = static_cast<std::size_t>(bad);
  return false;
}

}  // namespace

namespace platform {

bool utf8ToCp932(std::string_view utf8, std::string* cp932, std::size_t* badOffset) {
  return convert(true, utf8, cp932, badOffset);
}

bool cp932ToUtf8(std::string_view cp932, std::string* utf8, std::size_t* badOffset) {
  return convert(false, cp932, utf8, badOffset);
}

}  // namespace platform
