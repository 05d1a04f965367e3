/*
 * Checks the terminal filter and the charset helpers by comparing whole output strings. Most
 * filter tests are tables: each case runs through a new filter by way of `render`, and its joined
 * output is compared with the expected bytes. One test feeds a filter by hand to see what comes
 * out between writes. The charset tests compare names directly and look up the environment's
 * charset while LC_ALL is temporarily replaced.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testing_support::sjis;

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

// Each element of `writes` is one `feed` call, so where a case splits its strings is where the
// filter must carry state over.
struct FilterCase {
  std::vector<std::string> writes;
  // Output of the whole run, `finish` included. The Japanese literals must compile to UTF-8 bytes
  // for the comparison to hold.
  std::string expected;
  const char* note;
};

// Feeds each write in turn, then finishes, as the console does over a run.
std::string render(bool toUtf8, const std::vector<std::string>& writes) {
  // A new filter per call keeps a held lead byte or open sequence from leaking into the next case.
  platform::TerminalFilter filter(toUtf8);
  std::string out;
  for (const std::string& bytes : writes) filter.feed(bytes, &out);
  // Needed for input that ends unfinished: "end\x82" gives just "end" until this call adds U+FFFD.
  filter.finish(&out);
  return out;
}

TEST(TerminalFilter, ConvertsCodePage932ToUtf8) {
  // A hex escape takes in every hex digit after it, so "\x85\x40" and "A" are separate literals.
  // The number of replacements matters: the pair 85 40 becomes one U+FFFD, while 80 A0 FD FF
  // become four. A byte that cuts off a lead byte survives, as the CR after 82 does.
  const FilterCase cases[] = {
      {{"Turn to 12.\r\n"}, "Turn to 12.\r\n", "ASCII and line ends unchanged"},
      {{"\x82\xa0\x8a\xbf\x8e\x9a"}, "あ漢字", "hiragana and kanji"},
      {{sjis("戦士は剣を抜いた。")}, "戦士は剣を抜いた。", "a sentence"},
      {{"\xb1\xb2\xb3\xdf"}, "ｱｲｳﾟ", "half-width katakana are single bytes"},
      {{"\x5c\x7e"}, "\\~", "0x5C stays a backslash, 0x7E a tilde"},
      {{"\x81\x5f\x81\x60"}, "＼～", "the full-width backslash and wave dash"},
      {{"\x87\x40\xed\x40"}, "①纊", "NEC and IBM extensions of code page 932"},
      {{"\x82", "\xa0"}, "あ", "a character split across two writes"},
      {{"\x82\xa0\x82", "", "\xa2!"}, "あい!", "a lead byte held over an empty write"},
      {{"\x82\r\n"}, kBad + "\r\n", "a lead byte cut off by a line end"},
      {{"\x82", "\r\n"}, kBad + "\r\n", "a cut lead byte at the end of a write"},
      {{"\x82 x"}, kBad + " x", "a lead byte before a byte that cannot follow it"},
      {{"\x85\x40"
        "A"},
       kBad + "A",
       "a pair with no character, conversion goes on"},
      {{"\x80\xa0\xfd\xff"
        "B"},
       kBad + kBad + kBad + kBad + "B",
       "bytes that are no character"},
      {{"\x82\x1b[31m"}, kBad + "\x1b[31m", "a lead byte cut off by an escape sequence"},
      {{"\x93\xfa"}, "日", "a second byte above 0x80"},
      {{"end\x82"}, "end" + kBad, "a lead byte left at the end of output"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(render(true, c.writes), c.expected);
  }
}

TEST(TerminalFilter, ShowsEscapeSequencesAsTheDosConsoleDid) {
  // Colour parameters are matched as whole numbers: 1;37;40 becomes 1;39;49, but 137 and 47 stay
  // as they are.
  const FilterCase cases[] = {
      {{"\x1b[31m\x1b[34m\x1b[K"}, "\x1b[31m\x1b[34m\x1b[K", "colours and others unchanged"},
      {{"\x1b[2J"}, "\x1b[2J\x1b[H", "erase also homes the cursor"},
      {{"\x1b[", "2J"}, "\x1b[2J\x1b[H", "erase split across two writes"},
      {{"\x1b", "[2", "J"}, "\x1b[2J\x1b[H", "erase split across three writes"},
      {{"\x1b[J\x1b[1J"}, "\x1b[J\x1b[1J", "partial erases do not home"},
      {{"\x1b[37m"}, "\x1b[39m", "white is the default foreground"},
      {{"\x1b[1;37;40m"}, "\x1b[1;39;49m", "white on black as the defaults"},
      {{"\x1b[0m\x1b[m\x1b[47m\x1b[137m"}, "\x1b[0m\x1b[m\x1b[47m\x1b[137m", "other attributes"},
      {{"\x1b[3\r\n"}, "\r\n", "a sequence broken off by a line end is dropped"},
      {{"\x1b[3"}, "", "an unfinished sequence at the end is dropped"},
      {{"\x1b[2;5H\x1b[3A\x1b[B\x1b[12C\x1b[D\x1b[1;1f\x1b[s\x1b[u"},
       "\x1b[2;5H\x1b[3A\x1b[B\x1b[12C\x1b[D\x1b[1;1f\x1b[s\x1b[u",
       "cursor moves"},
      {{"\x07\x08\t\r\n"}, "\x07\x08\t\r\n", "the control bytes of the DOS console"},
  };
  // These cases hold ASCII bytes only, so both modes must give the same output.
  for (bool toUtf8 : {true, false}) {
    for (const FilterCase& c : cases) {
      SCOPED_TRACE(std::string(c.note) + (toUtf8 ? ", UTF-8" : ", Shift-JIS"));
      EXPECT_EQ(render(toUtf8, c.writes), c.expected);
    }
  }
}

// Regression: scene text and titles went to the terminal raw, so a gamebook
// could set the window title, write the clipboard, reprogram the terminal
// or ask it for a report that then arrived as typed keys.
TEST(TerminalFilter, DropsWhatTheDosConsoleDidNotUnderstand) {
  // The "a" and "b" around a sequence show that dropping stops exactly at its end. In the
  // unterminated string the CR LF still goes out, and in the last case the second ESC discards
  // "[3" and starts afresh.
  const FilterCase cases[] = {
      {{"a\x1b[6nb"}, "ab", "a cursor position report"},
      {{"a\x1b[c\x1b[>0cb"}, "ab", "device attribute reports"},
      {{"a\x1b]0;title\x07"
        "b"},
       "ab",
       "an OSC string ended by BEL"},
      {{"a\x1b]52;c;ZXZpbA==\x1b\\b"}, "ab", "an OSC string ended by ST"},
      {{"a\x1bP$q", "m\x1b\\b"}, "ab", "a DCS string split across writes"},
      {{"a\x1b]0;never ended\r\nb"}, "a\r\nb", "a string without its end stops at the line end"},
      {{"a\x1b[?1049h\x1b[?25lb"}, "ab", "private modes"},
      {{"a\x1b[4ib\x1b[20h"}, "ab", "printer and other modes"},
      {{"a\x1b"
        "c\x1b"
        "7\x1b(0\x1b#8b"},
       "ab",
       "escape sequences that are no control sequence"},
      {{"a\x0c\x0e\x1a\x7f\x05"
        "b"},
       "ab",
       "other control bytes"},
      {{"\x1b[3\x1b[31m"}, "\x1b[31m", "a sequence broken off by the next one"},
  };
  for (bool toUtf8 : {true, false}) {
    for (const FilterCase& c : cases) {
      SCOPED_TRACE(std::string(c.note) + (toUtf8 ? ", UTF-8" : ", Shift-JIS"));
      EXPECT_EQ(render(toUtf8, c.writes), c.expected);
    }
  }
}

// Turning conversion off must not turn off the escape handling: the last case still gains the
// cursor-home sequence after its lone lead byte.
TEST(TerminalFilter, LeavesShiftJisTextAloneForAShiftJisTerminal) {
  const FilterCase cases[] = {
      {{"\x82\xa0\x8a\xbf\xb1\x5c\x7e"}, "\x82\xa0\x8a\xbf\xb1\x5c\x7e", "text unchanged"},
      {{"\x82", "\xa0"}, "\x82\xa0", "a split character"},
      {{"\x82\r\n"}, "\x82\r\n", "a cut lead byte goes out as it is"},
      {{"\x85\x40\x80"}, "\x85\x40\x80", "no replacement characters"},
      {{"\x82\x1b[2J"}, "\x82\x1b[2J\x1b[H", "escape sequences still as on DOS"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(render(false, c.writes), c.expected);
  }
}

// `out` accumulates over the feeds, so each check also proves that nothing was sent too early. The
// final 82 waits for A2 to make the second character, then ESC "[" waits for "37m", which leaves
// as 39. Nothing is held by then, so `finish` adds nothing.
TEST(TerminalFilter, HoldsBackOnlyWhatIsUnfinished) {
  platform::TerminalFilter filter(true);
  std::string out;
  filter.feed("\x82\xa0\x82", &out);
  EXPECT_EQ(out, "あ");
  filter.feed("\xa2\x1b[", &out);
  EXPECT_EQ(out, "あい");
  filter.feed("37m", &out);
  EXPECT_EQ(out, "あい\x1b[39m");
  filter.finish(&out);
  EXPECT_EQ(out, "あい\x1b[39m");
}

TEST(TerminalCharset, RecognisesTheNamesOfShiftJis) {
  struct Case {
    const char* name;
    bool shiftJis;
  };
  // SJIS2 guards against prefix matching: the whole name has to agree.
  const Case cases[] = {
      {"SHIFT_JIS", true},   {"Shift-JIS", true},       {"sjis", true},   {"CP932", true},
      {"WINDOWS-31J", true}, {"MS_KANJI", true},        {"UTF-8", false}, {"utf8", false},
      {"EUC-JP", false},     {"ANSI_X3.4-1968", false}, {"", false},      {"SJIS2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::isShiftJisCharset(c.name), c.shiftJis);
  }
}

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change below, because setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) previous_ = old;
    // A null value means the variable is to be absent, which differs from set but empty.
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the object; a string literal does.
  const char* name_;
  // Empty when the variable was not set before; the destructor then unsets it.
  std::optional<std::string> previous_;
};

TEST(TerminalCharset, FollowsTheEnvironmentsLocale) {
  struct Case {
    const char* lcAll;
    const char* expected;
  };
  // C.UTF-8 must be installed on the machine running the test. The unknown locale shows that the
  // charset is not simply read from the name's suffix: it falls back to the same answer as "C".
  const Case cases[] = {
      {"C.UTF-8", "UTF-8"},
      {"C", "ANSI_X3.4-1968"},
      {"xx_NOWHERE.UTF-8", "ANSI_X3.4-1968"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcAll);
    // LC_ALL outranks LC_CTYPE and LANG, so setting it alone decides the result. Its scope is one
    // pass, which restores the old value before the next case.
    ScopedEnv lcAll("LC_ALL", c.lcAll);
    EXPECT_EQ(platform::environmentCharset(), c.expected);
  }
}

}  // namespace
