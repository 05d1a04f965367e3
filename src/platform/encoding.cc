// Whole-text conversion between code page 932 and UTF-8 through iconv.
#include "platform/encoding.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace {

bool convert(const char* to, const char* from, std::string_view input, std::string* output,
             std::size_t* badOffset) {
  output->clear();
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (badOffset != nullptr) *badOffset = 0;
    return false;
  }
  // iconv takes a non-const input pointer but never writes through it.
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char chunk[1024];
  bool ok = true;
  // A last pass with no input lets a stateful encoder write its closing
  // sequence; neither side here has one, but it costs nothing.
  bool flushing = false;
  while (true) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    std::size_t rc = flushing ? ::iconv(cd, nullptr, nullptr, &out, &outLeft)
                              : ::iconv(cd, &in, &inLeft, &out, &outLeft);
    int error = errno;
    output->append(chunk, static_cast<std::size_t>(out - chunk));
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (error == E2BIG) continue;
    // EILSEQ: a character without counterpart; EINVAL: the text ends in
    // the middle of a character. Either way `in` stops at its first byte.
    ok = false;
    if (badOffset != nullptr) *badOffset = static_cast<std::size_t>(in - input.data());
    break;
  }
  ::iconv_close(cd);
  return ok;
}

}  // namespace

bool utf8ToCp932(std::string_view utf8, std::string* cp932, std::size_t* badOffset) {
  return convert("CP932", "UTF-8", utf8, cp932, badOffset);
}

bool cp932ToUtf8(std::string_view cp932, std::string* utf8, std::size_t* badOffset) {
  return convert("UTF-8", "CP932", cp932, utf8, badOffset);
}

}  // namespace platform
