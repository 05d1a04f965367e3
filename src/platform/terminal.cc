// Streaming rendering of code page 932 output for a terminal, through iconv.
#include "platform/terminal.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>

#include "platform/shift_jis.h"

namespace platform {
namespace {

constexpr unsigned char kEscape = 0x1B;
// Longer than any sequence the reader or a story writes; a run of parameter
// bytes beyond it is not an escape sequence worth rewriting.
constexpr std::size_t kMaxEscapeBytes = 32;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The control bytes the DOS console acted on: bell, backspace, tab, line
// feed, carriage return.
bool isDosControl(unsigned char byte) {
  return byte == 0x07 || byte == 0x08 || byte == 0x09 || byte == 0x0A || byte == 0x0D;
}

iconv_t noConverter() { return reinterpret_cast<iconv_t>(-1); }

// The colour parameters whose DOS meaning is "the console's default".
std::string_view terminalColourParameter(std::string_view parameter) {
  if (parameter == "37") return "39";
  if (parameter == "40") return "49";
  return parameter;
}

}  // namespace

bool isShiftJisCharset(std::string_view charset) {
  std::string folded;
  for (char c : charset) {
    if (c == '-' || c == '_') continue;
    folded.push_back(static_cast<char>(toUpperAscii(static_cast<unsigned char>(c))));
  }
  for (std::string_view name : {"SHIFTJIS", "SJIS", "MSKANJI", "CP932", "WINDOWS31J", "IBM943",
                                "CSSHIFTJIS", "CSWINDOWS31J"}) {
    if (folded == name) return true;
  }
  return false;
}

std::string environmentCharset() {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";
  std::string charset = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return charset;
}

TerminalFilter::TerminalFilter(bool toUtf8) : toUtf8_(toUtf8), converter_(nullptr) {
  if (!toUtf8_) return;
  iconv_t cd = ::iconv_open("UTF-8", "CP932");
  if (cd != noConverter()) converter_ = cd;
}

TerminalFilter::~TerminalFilter() {
  if (converter_ != nullptr) ::iconv_close(static_cast<iconv_t>(converter_));
}

void TerminalFilter::feed(std::string_view bytes, std::string* out) {
  for (char byte : bytes) feedByte(static_cast<unsigned char>(byte), out);
  convertText(out);
}

void TerminalFilter::finish(std::string* out) {
  convertText(out);
  if (heldLead_ >= 0) {
    out->append(kReplacement);
    heldLead_ = -1;
  }
  escapeState_ = Escape::kNone;
  escape_.clear();
}

void TerminalFilter::feedByte(unsigned char byte, std::string* out) {
  switch (escapeState_) {
    case Escape::kStarted:
    case Escape::kSequence:
      feedEscape(byte, out);
      return;
    case Escape::kString:
      feedString(byte, out);
      return;
    case Escape::kNone:
      break;
  }
  if (heldLead_ >= 0) {
    if (isTrailByte(byte)) {
      text_.push_back(static_cast<char>(heldLead_));
      text_.push_back(static_cast<char>(byte));
      heldLead_ = -1;
      return;
    }
    // A lead byte without its second byte, as a line cut at its byte limit
    // leaves it: it stands for nothing, and the byte after it is its own.
    convertText(out);
    out->append(kReplacement);
    heldLead_ = -1;
  }
  if (byte == kEscape) {
    convertText(out);
    escapeState_ = Escape::kStarted;
    escape_.assign(1, static_cast<char>(kEscape));
    return;
  }
  if (byte < 0x20 || byte == 0x7F) {
    convertText(out);
    if (isDosControl(byte)) out->push_back(static_cast<char>(byte));
    return;
  }
  // ESC and the control bytes are never the second byte of a Shift-JIS
  // character, so unconverted text needs no tracking of characters here.
  if (!toUtf8_ || byte < 0x80) {
    convertText(out);
    out->push_back(static_cast<char>(byte));
    return;
  }
  if (isLeadByte(byte)) {
    heldLead_ = byte;
    return;
  }
  text_.push_back(static_cast<char>(byte));
}

void TerminalFilter::feedEscape(unsigned char byte, std::string* out) {
  if (escapeState_ == Escape::kStarted) {
    if (byte == '[' && escape_.size() == 1) {
      escape_.push_back('[');
      escapeState_ = Escape::kSequence;
      return;
    }
    if (escape_.size() == 1 &&
        (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_')) {
      escapeState_ = Escape::kString;
      stringAfterEscape_ = false;
      return;
    }
    // An escape sequence: intermediate bytes, then a final byte. Dropped.
    if (byte >= 0x20 && byte <= 0x2F) {
      escape_.push_back(static_cast<char>(byte));
      return;
    }
    escapeState_ = Escape::kNone;
    escape_.clear();
    if (byte >= 0x30 && byte <= 0x7E) return;
    // Not an escape sequence at all: the byte is read afresh.
    feedByte(byte, out);
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    escape_.push_back(static_cast<char>(byte));
    endEscape(out);
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F) {
    if (escape_.size() < kMaxEscapeBytes) escape_.push_back(static_cast<char>(byte));
    return;
  }
  // A control sequence broken off: dropped, and the byte is read afresh.
  escapeState_ = Escape::kNone;
  escape_.clear();
  feedByte(byte, out);
}

void TerminalFilter::feedString(unsigned char byte, std::string* out) {
  if (stringAfterEscape_) {
    stringAfterEscape_ = false;
    if (byte == '\\') {
      escapeState_ = Escape::kNone;
      return;
    }
  }
  if (byte == kEscape) {
    stringAfterEscape_ = true;
    return;
  }
  if (byte == 0x07) {
    escapeState_ = Escape::kNone;
    return;
  }
  // A string that a story never ends must not swallow the rest of it.
  if (byte == '\r' || byte == '\n') {
    escapeState_ = Escape::kNone;
    out->push_back(static_cast<char>(byte));
  }
}

void TerminalFilter::endEscape(std::string* out) {
  std::string_view sequence = escape_;
  escapeState_ = Escape::kNone;
  std::string_view parameters = sequence.substr(2, sequence.size() - 3);
  char final = sequence.back();
  bool plain = sequence.size() <= kMaxEscapeBytes &&
               parameters.find_first_not_of("0123456789;") == std::string_view::npos;
  if (!plain || std::string_view("mABCDHfJKsu").find(final) == std::string_view::npos) {
    escape_.clear();
    return;
  }
  if (sequence == "\x1b[2J") {
    out->append("\x1b[2J\x1b[H");
  } else if (final == 'm') {
    out->append("\x1b[");
    for (;;) {
      std::size_t end = parameters.find(';');
      out->append(terminalColourParameter(parameters.substr(0, end)));
      if (end == std::string_view::npos) break;
      out->push_back(';');
      parameters.remove_prefix(end + 1);
    }
    out->push_back('m');
  } else {
    out->append(sequence);
  }
  escape_.clear();
}

void TerminalFilter::convertText(std::string* out) {
  if (text_.empty()) return;
  iconv_t cd = converter_ != nullptr ? static_cast<iconv_t>(converter_) : noConverter();
  char* in = text_.data();
  std::size_t inLeft = text_.size();
  char chunk[1024];
  while (inLeft > 0) {
    char* chunkEnd = chunk;
    std::size_t chunkLeft = sizeof chunk;
    std::size_t rc = cd == noConverter() ? static_cast<std::size_t>(-1)
                                         : ::iconv(cd, &in, &inLeft, &chunkEnd, &chunkLeft);
    int error = cd == noConverter() ? EILSEQ : errno;
    out->append(chunk, static_cast<std::size_t>(chunkEnd - chunk));
    if (rc != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    // Only whole characters are queued, so what stops the conversion is a
    // code with no counterpart: it shows as U+FFFD and the text goes on.
    std::size_t length = isLeadByte(static_cast<unsigned char>(*in)) && inLeft >= 2 ? 2 : 1;
    out->append(kReplacement);
    in += length;
    inLeft -= length;
    if (cd != noConverter()) ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  text_.clear();
}

}  // namespace platform
