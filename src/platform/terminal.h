// What a modern terminal needs to show the reader as the DOS console did: the
// Shift-JIS text converted to the terminal's UTF-8 as it streams out, and the
// few escape sequences whose DOS meaning the terminal does not share. Each
// filter object owns its own conversion state; nothing here is global.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True for the names a locale gives to Shift-JIS or code page 932, in any
// letter case and with or without "-" and "_".
bool isShiftJisCharset(std::string_view charset);

// The character set of the locale the environment selects (LC_ALL, LC_CTYPE,
// LANG), found without changing the process's own locale. "ANSI_X3.4-1968"
// when the environment names no usable locale.
std::string environmentCharset();

// Turns the reader's output bytes into what a terminal is sent.
// - Text: with `toUtf8`, code page 932 becomes UTF-8. A lead byte whose
//   second byte is still to come is held until the next feed; a byte that
//   cannot be converted (a lead byte cut off by the next control byte, an
//   invalid pair, an unassigned code) becomes U+FFFD and conversion goes on.
//   Without `toUtf8` the text passes unchanged.
// - Only what the DOS console understood reaches the terminal, so that a
//   story cannot drive the terminal (set its title, reprogram it, make it
//   answer with a report that arrives as typed keys): the control sequences
//   of colours (SGR), cursor moves and erasing, and the control bytes BEL,
//   BS, TAB, LF and CR. Every other control byte, escape sequence, control
//   sequence and control string (OSC, DCS and the like, which end at BEL,
//   ST or a line end) is dropped whole, as is what is unfinished at the end.
// - The erase sequence ESC "[2J" also homes the cursor, as the DOS console
//   driver did, and in a colour sequence white (37) and black background
//   (40), the DOS defaults, become the terminal's own defaults (39 and 49),
//   so that the text stays readable whatever the terminal's colour theme.
class TerminalFilter {
 public:
  explicit TerminalFilter(bool toUtf8);
  ~TerminalFilter();
  TerminalFilter(const TerminalFilter&) = delete;
  TerminalFilter& operator=(const TerminalFilter&) = delete;

  // Appends to `*out` what `bytes` become; an unfinished character or escape
  // sequence at the end is held back.
  void feed(std::string_view bytes, std::string* out);
  // Appends what is held back: a held lead byte as U+FFFD; an unfinished
  // escape sequence is dropped.
  void finish(std::string* out);

 private:
  void feedByte(unsigned char byte, std::string* out);
  void feedEscape(unsigned char byte, std::string* out);
  void feedString(unsigned char byte, std::string* out);
  void endEscape(std::string* out);
  void convertText(std::string* out);

  bool toUtf8_;
  void* converter_;  // iconv_t, kept opaque so that users need no iconv.h
  int heldLead_ = -1;
  // Where an escape sequence stands: none, after ESC (and intermediate
  // bytes), inside a control sequence, inside a control string.
  enum class Escape { kNone, kStarted, kSequence, kString };
  Escape escapeState_ = Escape::kNone;
  // The control sequence so far, ESC "[" included; only one that may pass
  // is ever written out.
  std::string escape_;
  bool stringAfterEscape_ = false;
  // Complete characters not yet converted, so that a run of text costs one
  // conversion call.
  std::string text_;
};

}  // namespace platform
