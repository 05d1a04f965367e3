/*
 * Runs checkScenario over small scenarios and compares the label, line, text and severity of what
 * it finds. Sources go through parseSource, pack and readPacked, so the checker sees packed bytes
 * as it would from files; faults that a source cannot express are made in the Scenario or in the
 * packed bytes. Most tests are tables whose rows hold one fault and expect exactly one finding, so
 * a stray second finding fails as surely as a missing one. The rest pin the order of findings, the
 * stack used by the loop search, a sample story and the printed form.
 */
#include "authoring/checker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "authoring/source_format.h"
#include "support/temp_dir.h"

namespace authoring {
namespace {

// EXPECT does not stop the helper, so after a parse error the test goes on with whatever was
// parsed; the line and message printed here are then the ones to read first, before any failures
// that follow from it.
PackedScenario packSource(std::string_view source) {
  Scenario scenario;
  SourceError error;
  EXPECT_TRUE(parseSource(source, &scenario, &error)) << error.line << ": " << error.message;
  return pack(scenario);
}

PackedFiles packedFrom(std::string_view source) {
  PackedScenario packed = packSource(source);
  return readPacked(packed.story, packed.index);
}

// Keeps the order it is given and ends each finding with a newline. It serves both as the text
// shown on failure and as the value compared where order matters.
std::string allFindings(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings) text += formatFinding(finding) + "\n";
  return text;
}

// The start scene S offers M and ends at E; each case puts one fault into it.
struct Case {
  std::string source;
  std::string label;  // of the one finding expected; empty for none
  // Counted from 1 within the scene, commands included, or within the defaults block; 0 for a
  // finding about a whole scene and where none is expected.
  int line;
  // A part of the message that must occur in it; SetButNeverTestedIsANote puts the expected
  // severity here instead.
  std::string phrase;
  const char* note;
};

// A case must supply both M and E, or S itself would gain a finding for a target that names no
// scene. Since S leads to both, neither is reported as unreachable.
const std::string kHead = "@@title T\n@@scene S\nはじめ\n?\n進む\nM\n?END\nE\n";
// Goes last in most cases. Its place matters where text runs on: a scene M before it runs into E,
// and a scene M after it runs into the defaults block.
const std::string kEnd = "@@scene E\n/\n";

TEST(Checker, FindsEachFaultOnItsOwn) {
  const std::vector<Case> cases = {
      {kHead + "@@scene M\n/\n" + kEnd, "", 0, "", "a clean scenario"},
      {kHead + "@@scene M\n本文\n?\n行く\nX\n?END\nE\n" + kEnd, "M", 4,
       "choice target \"X\" names no scene", "a choice target"},
      {kHead + "@@scene M\n!005\n本文\n?\n行く\n?005,X\nE\n?END\nE\n" + kEnd, "M", 5,
       "\"X\" names no scene", "an alternative target"},
      {kHead + "@@scene M\n本文\n?\n行く\nE\n?END\nX\n" + kEnd, "M", 6,
       "implicit target \"X\" names no scene", "an implicit target"},
      {kHead + "@@scene M\n!005\n@NOWAIT\nメモ\n?005,X\nE\n" + kEnd, "M", 4,
       "jump target \"X\" names no scene", "a jump target behind a condition"},
      {kHead + "@@scene M\n本文だけ\n" + kEnd, "M", 1, "reading runs on into the scene E",
       "a scene without an end runs into the next"},
      {kHead + kEnd + "@@scene M\n本文だけ\n", "M", 1, "runs on into the defaults block",
       "the last scene runs into the defaults block"},
      {kHead + "@@scene M\n!A+\n?A=A\n@NOWAIT\nメモ\nE\n" + kEnd, "M", 5, "runs on into",
       "a false guard drops @NOWAIT and the text runs on"},
      {kHead + "@@scene M\n@NOWAIT\nメモ\nJ\n@@scene J\n!-005x005\n@NOWAIT\nメモ\nM\n" + kEnd, "M",
       0, "the @NOWAIT chain M -> J -> M never ends", "a jump loop with one way on"},
      {kHead + "@@scene M\n@NOWAIT\nメモ\n?005,M\nE\n@@scene E\n!005\n/\n", "M", 0,
       "can go round for ever", "a jump loop whose scenes change nothing"},
      {kHead + "@@scene M\n!A+\n@NOWAIT\nメモ\n?A=E,E\nM\n" + kEnd, "", 0, "",
       "a counting jump loop ends"},
      {kHead + "@@scene M\n!-01\n本文\n/\n" + kEnd, "M", 1, "flag -1 is outside 0..999",
       "a flag out of range in a command"},
      {kHead + "@@scene M\n!NOT-05\n本文\n/\n" + kEnd, "M", 1, "flag -5 is outside",
       "a flag out of range in a flag list"},
      {kHead + "@@scene M\n!+000x-01\n本文\n/\n" + kEnd, "M", 1, "flag -1 is outside",
       "a flag out of range in a copy"},
      {kHead + "@@scene M\n本文\n?-05\n行く\nE\n?END\nE\n" + kEnd, "M", 2, "flag -5 is outside",
       "a flag out of range in a choice header"},
      {kHead + "@@scene M\n本文\n?\n行く\n?-01,E\nE\n?END\nE\n" + kEnd, "M", 4,
       "flag -1 is outside", "a flag out of range in an alternative"},
      {kHead + "@@scene M\n?5  \n本文\n/\n" + kEnd, "M", 1, "it reads as flag 0",
       "a flag number with trailing spaces"},
      {kHead + "@@scene M\n!a+\n本文\n/\n" + kEnd, "M", 1, "\"a\" is not a register",
       "a register out of range in a command"},
      {kHead + "@@scene M\n本文\n?a=B\n行く\nE\n?END\nE\n" + kEnd, "M", 2,
       "\"a\" is not a register", "a register out of range in a condition"},
      {kHead + "@@scene M\n!A0\n本文\n?A:b\n行く\nE\n?END\nE\n" + kEnd, "M", 3,
       "\"b\" is not a register", "the second register of a comparison"},
      {kHead + "@@scene M\n!A#\n本文\n/\n" + kEnd, "M", 1, "does nothing",
       "a register command without effect"},
      {"@@param 名前 %1\n" + kHead + "@@scene M\n/\n" + kEnd, "KTBALTER", 2,
       "parameter 1 leads back to itself", "a parameter that refers to itself"},
      {kHead + "@@scene M\n%3さん\n/\n" + kEnd, "M", 1, "parameter 3",
       "a parameter the defaults block leaves unused"},
      {kHead + "@@scene M\n/\n@@scene U\n/\n" + kEnd, "U", 1, "no choice or jump leads here",
       "an unreachable scene"},
      {kHead + "@@scene M\n本文\n?\n行く\n\nE\n?END\nE\n" + kEnd, "M", 4, "an empty line",
       "an empty line where a label is expected"},
      {kHead + "@@scene M\n本文\n?\n行く\nE\n行く\n?END\nE\n?END\nE\n" + kEnd, "M", 5,
       "choice header", "a text line where a choice header belongs"},
      {kHead + "@@scene M\n本文\n?\n行く\nLONGLABEL\n?END\nE\n@@scene LONGLABE\n/\n" + kEnd, "M", 4,
       "longer than 8 bytes", "a target label over 8 bytes"},
      {kHead + "@@scene M\n\n本文\n/\n" + kEnd, "M", 1, "starts with an empty line",
       "an empty first line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<Finding> findings = checkScenario(packedFrom(c.source));
    if (c.label.empty()) {
      EXPECT_TRUE(findings.empty()) << allFindings(findings);
      continue;
    }
    EXPECT_EQ(1u, findings.size()) << allFindings(findings);
    // EXPECT and continue let the other rows run after a failure, where ASSERT would end the test;
    // the check itself keeps findings[0] from being read out of an empty list.
    if (findings.size() != 1) continue;
    EXPECT_EQ(c.label, findings[0].label);
    EXPECT_EQ(c.line, findings[0].line);
    EXPECT_NE(std::string::npos, findings[0].message.find(c.phrase)) << findings[0].message;
  }
}

// Regression: a title or parameter holding CR or Ctrl-Z packed into a book
// whose every slot stopped with a file address error, and the checker found
// nothing.
TEST(Checker, FindsAControlByteThatBreaksEveryUserFile) {
  struct ControlCase {
    std::string title;
    // The row with a zero byte appends it as a character, since a string literal turned into a
    // std::string would end before it.
    std::string value;
    int line;
    const char* message;
  };
  const std::vector<ControlCase> cases = {
      {"T\rU", "v", 19, "the title holds the control byte 0x0D"},
      {"T\x1a", "v", 19, "the title holds the control byte 0x1A"},
      {"T", std::string("v") + '\0', 2, "the field holds the control byte 0x00"},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.message);
    // Filled in directly and not parsed, so that the control bytes reach pack just as the row
    // gives them.
    Scenario scenario;
    scenario.title = c.title;
    scenario.parameters[0] = {"name", c.value};
    // The scene ends properly and uses no flag, letter or parameter, so the control byte is the
    // one thing to report.
    scenario.scenes.push_back({"S", {"text", "/"}});
    PackedScenario packed = pack(scenario);
    std::vector<Finding> findings = checkScenario(readPacked(packed.story, packed.index));
    ASSERT_EQ(1u, findings.size()) << allFindings(findings);
    EXPECT_EQ("KTBALTER", findings[0].label);
    EXPECT_EQ(c.line, findings[0].line);
    EXPECT_EQ(Severity::kError, findings[0].severity);
    EXPECT_NE(std::string::npos, findings[0].message.find(c.message)) << findings[0].message;
  }
}

// A flag number of one or two digits: "?5" has no terms and holds always,
// "?NOT5" passes over its last byte, "!5" does nothing. Each finding says
// how the reader takes the line and names it with three digits; only a
// last term of two digits is read as meant, and is a note.
TEST(Checker, ShortFlagNumberNamesItsThreeDigitForm) {
  // The message is compared whole here, unlike in Case, because the suggested line at its end is
  // what the test is about.
  struct ShortCase {
    std::string scene;  // the lines of scene M
    int line;
    std::string message;
    Severity severity;
    const char* note;
  };
  const std::string kNoTerms = "\"?5\" has no terms, so it is always true";
  // Where a term is still read as a flag, the row supplies the other side of its use: "?0075"
  // really tests flag 7, so "!007" stands before it, and "!NOT05" really touches flag 5, so "?005"
  // follows. Rows such as "?5NOT006" and "!005NOT06" need no partner, because the checker records
  // no use for them and so has nothing to call one-sided.
  const std::vector<ShortCase> cases = {
      {"本文\n?5\n行く\nE\n?END\nE\n", 2, kNoTerms + "; write flag 5 with three digits: \"?005\"",
       Severity::kError, "a choice header of one digit"},
      {"本文\n?NOT5\n行く\nE\n?END\nE\n", 2,
       "the \"5\" at the end of \"?NOT5\" is ignored: the condition is always true; write flag 5 "
       "with three digits: \"?NOT005\"",
       Severity::kError, "a NOT before one digit"},
      {"?5\n本文\n/\n", 1, kNoTerms + "; write flag 5 with three digits: \"?005\"",
       Severity::kError, "a guard"},
      {"本文\n?\n行く\n?5,E\nE\n?END\nE\n", 4,
       kNoTerms + "; write flag 5 with three digits: \"?005,E\"", Severity::kError,
       "an alternative, whose label stays in the line named"},
      {"本文\n?\n行く\n?NOT5,E\nGONE\n?END\nE\n", 4,
       "the \"5\" at the end of \"?NOT5\" is ignored: the condition is always true; write flag 5 "
       "with three digits: \"?NOT005,E\"",
       Severity::kError, "an alternative that always holds: the default line is never read"},
      {"!007\n本文\n?0075\n行く\nE\n?END\nE\n", 3,
       "the \"5\" at the end of \"?0075\" is ignored; write flag 5 with three digits: "
       "\"?007005\"",
       Severity::kError, "a last digit after a whole term"},
      {"本文\n?5NOT006\n行く\nE\n?END\nE\n", 2,
       "\"5NO\" is not a flag number; it reads as flag 0, and the terms after it are read out of "
       "step; write flag 5 with three digits: \"?005NOT006\"",
       Severity::kError, "one digit shifts the terms after it"},
      {"?5  \n本文\n/\n", 1,
       "\"5  \" is not a flag number; it reads as flag 0; write flag 5 with three digits: \"?005\"",
       Severity::kError, "spaces after the digit are dropped from the form named"},
      {"!005\n本文\n?NOT05\n行く\nE\n?END\nE\n", 3,
       "\"05\" reads as flag 5 only because it ends the condition; write flag 5 with three "
       "digits: \"?NOT005\"",
       Severity::kNote, "two digits at the end of a condition are read as meant"},
      {"!5\n本文\n/\n", 1,
       "the command \"!5\" does nothing; write flag 5 with three digits: \"!005\"",
       Severity::kError, "a command of one digit"},
      {"!05\n本文\n/\n", 1,
       "the command \"!05\" does nothing: three bytes make a register command; write flag 5 with "
       "three digits: \"!005\"",
       Severity::kError, "a command of two digits"},
      {"!NOT5\n本文\n/\n", 1,
       "the \"5\" at the end of \"!NOT5\" is ignored: the command does nothing; write flag 5 "
       "with three digits: \"!NOT005\"",
       Severity::kError, "a NOT and one digit"},
      {"!12 \n本文\n/\n", 1,
       "\"12 \" is not a flag number; it reads as flag 0; write flag 12 with three digits: "
       "\"!012\"",
       Severity::kError, "two digits and a space set flag 0"},
      {"!005NOT06\n本文\n/\n", 1,
       "the command \"!005NOT06\" does nothing: nine bytes need !+ or !-; write flag 6 with "
       "three digits: \"!005NOT006\"",
       Severity::kError, "nine bytes meant as a flag list"},
      {"!NOT05\n本文\n?005\n行く\nE\n?END\nE\n", 1,
       "\"05\" reads as flag 5 only because it ends the command; write flag 5 with three digits: "
       "\"!NOT005\"",
       Severity::kNote, "two digits at the end of a flag list are read as meant"},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.note);
    // `scene` holds only the body of M; the start scene and E are put round it here, and the line
    // numbers still count from the first line of M.
    std::vector<Finding> findings =
        checkScenario(packedFrom(kHead + "@@scene M\n" + c.scene + kEnd));
    ASSERT_EQ(1u, findings.size()) << allFindings(findings);
    EXPECT_EQ("M", findings[0].label);
    EXPECT_EQ(c.line, findings[0].line);
    EXPECT_EQ(c.message, findings[0].message);
    EXPECT_EQ(c.severity, findings[0].severity);
  }
}

// Only what a reader would meet going wrong is an error; a flag or letter
// that is set and never tested harms no reading.
TEST(Checker, SetButNeverTestedIsANote) {
  // The fourth column holds the severity, "note" or "error", and is not looked for in the message.
  // The same kind of slip appears on both sides: a flag only set is a note, a flag only tested is
  // an error.
  const std::vector<Case> cases = {
      {kHead + "@@scene M\n!007\n本文\n/\n" + kEnd, "M", 1, "note", "a flag only set"},
      {kHead + "@@scene M\n!Q+\n本文\n/\n" + kEnd, "M", 1, "note", "a letter only set"},
      {kHead + "@@scene M\n本文\n?007\n行く\nE\n?END\nE\n" + kEnd, "M", 2, "error",
       "a flag only tested: the choice is never offered"},
      {kHead + "@@scene M\n/\n@@scene U\n/\n" + kEnd, "U", 1, "error", "an unreachable scene"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<Finding> findings = checkScenario(packedFrom(c.source));
    ASSERT_EQ(1u, findings.size()) << allFindings(findings);
    EXPECT_EQ(c.label, findings[0].label);
    EXPECT_EQ(c.line, findings[0].line);
    // Anything but "note" stands for an error, so a misspelt word in the table would be taken as
    // one.
    EXPECT_EQ(c.phrase == "note" ? Severity::kNote : Severity::kError, findings[0].severity);
  }
}

// Faults that no source can hold, made by changing the packed files.
TEST(Checker, FindsFaultsOfTheFiles) {
  // Gives no findings as it stands, so whatever is reported comes from the change made to the
  // packed files.
  const std::string source = kHead + "@@scene M\n/\n" + kEnd;
  auto dropRecord = [](const std::string& label) {
    // The label is captured by value because the function returned here runs later, after
    // dropRecord's own argument is gone.
    return [label](PackedScenario* p) {
      // Index records are 13 bytes long, a length byte first and the label from the second byte
      // on, so the loop steps by whole records and compares from at + 1.
      for (std::size_t at = 0; at < p->index.size(); at += 13) {
        if (p->index.substr(at + 1, label.size()) == label) {
          p->index.erase(at, 13);
          // Leaves at once: the records after the erased one have moved down, and one match is
          // enough.
          return;
        }
      }
    };
  };
  struct FileCase {
    std::function<void(PackedScenario*)> change;
    std::string label;
    int line;
    std::string phrase;
    const char* note;
  };
  // A line is stored as a length byte and its text. Dropping two bytes therefore removes the title
  // "T" whole and leaves 18 lines, while a length of 5 followed by "ab" leaves a line unfinished.
  // The last row points a record at the story's last byte, which is the "T" itself and not the
  // length byte that starts the line.
  const std::vector<FileCase> cases = {
      {dropRecord("KTBALTER"), "KTBALTER", 0, "no KTBALTER record", "no defaults block"},
      {[](PackedScenario* p) { p->story.resize(p->story.size() - 2); }, "KTBALTER", 18,
       "holds 18 of its 19 lines", "a defaults block without its title"},
      {[](PackedScenario* p) { p->story += std::string("\x05") + "ab"; }, "", 0,
       "ends inside the line", "a story file that ends inside a line"},
      {[](PackedScenario* p) { p->index.push_back('\x01'); }, "", 0, "ends inside a record",
       "an index with a partial record"},
      {[](PackedScenario* p) { p->index += encodeIndexRecord("M", 0); }, "M", 0,
       "repeats this label", "a label twice in the index"},
      {[](PackedScenario* p) { p->index.insert(13, encodeIndexRecord("S", 0, 9)); }, "", 0,
       "length byte of 9", "a record no key can match"},
      {[](PackedScenario* p) {
         auto insideTitle = static_cast<std::int32_t>(p->story.size() - 1);
         p->index.insert(13, encodeIndexRecord("Q", insideTitle));
       },
       "Q", 0, "is not the start of a line", "a scene offset inside a line"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.note);
    // Packed anew for each row, so one row's damage does not carry over to the next.
    PackedScenario packed = packSource(source);
    c.change(&packed);
    std::vector<Finding> findings = checkScenario(readPacked(packed.story, packed.index));
    ASSERT_EQ(1u, findings.size()) << allFindings(findings);
    EXPECT_EQ(c.label, findings[0].label);
    EXPECT_EQ(c.line, findings[0].line);
    EXPECT_NE(std::string::npos, findings[0].message.find(c.phrase)) << findings[0].message;
  }
}

// A flag or letter that only one side ever touches, each on its own.
TEST(Checker, FindsFlagsAndLettersUsedOnOneSide) {
  // In the rows with copies the target is tested as well, which leaves the source as the one thing
  // used on a single side: "!+007x008" with "?008" leaves flag 7, and "!QR" with "?Q=B" leaves
  // letter R. Two lines "!Q+" give one finding at the first, which counts the other.
  const std::vector<Case> cases = {
      {kHead + "@@scene M\n本文\n?007\n行く\nE\n?END\nE\n" + kEnd, "M", 2,
       "flag 7 is tested but never set anywhere, so it is always false", "a flag only tested"},
      {kHead + "@@scene M\n!007\n本文\n/\n" + kEnd, "M", 1,
       "flag 7 is set but never tested anywhere", "a flag only set"},
      {kHead + "@@scene M\n本文\n?Q<C\n行く\nE\n?END\nE\n" + kEnd, "M", 2,
       "letter Q is tested but never set anywhere, so it always holds \"A\"",
       "a letter only tested"},
      {kHead + "@@scene M\n!Q+\n!Q+\n本文\n/\n" + kEnd, "M", 1,
       "letter Q is set but never tested anywhere (here and on 1 more lines)",
       "a letter only set, twice"},
      {kHead + "@@scene M\n!+007x008\n本文\n?008\n行く\nE\n?END\nE\n" + kEnd, "M", 1,
       "flag 7 is tested but never set", "a copy reads its source flag"},
      {kHead + "@@scene M\n!QR\n本文\n?Q=B\n行く\nE\n?END\nE\n" + kEnd, "M", 1,
       "letter R is tested but never set", "a letter copy reads its source"},
      {kHead + "@@scene M\n?000\n本文\n/\n" + kEnd, "", 0, "", "flag 0 is set by the reader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<Finding> findings = checkScenario(packedFrom(c.source));
    if (c.label.empty()) {
      EXPECT_TRUE(findings.empty()) << allFindings(findings);
      continue;
    }
    EXPECT_EQ(1u, findings.size()) << allFindings(findings);
    if (findings.size() != 1) continue;
    EXPECT_EQ(c.label, findings[0].label);
    EXPECT_EQ(c.line, findings[0].line);
    EXPECT_NE(std::string::npos, findings[0].message.find(c.phrase)) << findings[0].message;
  }
}

// Findings come in story order, whatever check found them; a broken link
// that cuts off a chain of scenes gives one line for the chain.
TEST(Checker, OrdersFindingsAndNamesACutOffChainOnce) {
  // GONE breaks the way out of S, so A is never reached, and B and C hang on A alone. A also shows
  // an unused parameter and C sets a flag that nobody tests, which shows that scenes out of reach
  // are still read and checked.
  const std::string source =
      "@@scene S\n本文\n?\n行く\nGONE\n?END\nE\n"
      "@@scene A\n%5\n?END\nB\n@@scene B\n本文\n?END\nC\n@@scene C\n!700\n/\n"
      "@@scene E\n/\n";
  std::vector<Finding> findings = checkScenario(packedFrom(source));
  // Comparing the whole text pins the order, the wording and the absence of further findings at
  // once. Two different checks report on A:1, and B and C get no line of their own for being out
  // of reach.
  EXPECT_EQ(
      "S:4: the choice target \"GONE\" names no scene\n"
      "A:1: %5 shows parameter 5, which the defaults block leaves unused (\"????\" \"????\")\n"
      "A:1: no choice or jump leads here from the start scene; 2 more scenes are reached only "
      "through it: B, C\n"
      "C:1: note: flag 700 is set but never tested anywhere\n",
      allFindings(findings));
}

// Runs `job` on a thread with `bytes` of stack, as little as a page's
// WebAssembly has; a job that needs more ends the process.
void inLittleStack(std::size_t bytes, const std::function<void()>& job) {
  // The size must be set before the thread is created, as a running thread's stack cannot be
  // chosen afterwards.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  // pthread_create takes a plain function pointer, which a lambda without captures can become; the
  // job therefore travels through the void pointer and is cast back to const before it is called.
  auto run = [](void* self) -> void* {
    (*static_cast<const std::function<void()>*>(self))();
    return nullptr;
  };
  // If no thread can be made, ASSERT returns from this helper only and the job does not run; the
  // caller's result stays empty, and its comparison then fails.
  ASSERT_EQ(0, pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&job)));
  // `job` is handed over by address, so the thread must have ended before this function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Regression: the search for jump loops went one call deeper for each jump,
// and in the studio a story of a few thousand chained scenes ran out of
// stack during the check. The loop is still found, and named as before.
TEST(Checker, LongJumpChainIsSearchedInLittleStack) {
  // The scenes form one ring, START -> J1 -> ... -> J2999 -> START. In 128 KiB a search that
  // nested a call for each jump would have less than 44 bytes for each of them.
  constexpr int kScenes = 3000;
  std::string source = "@@title T\n";
  std::string chain = "START";
  for (int i = 0; i < kScenes; ++i) {
    std::string label = i == 0 ? "START" : "J" + std::to_string(i);
    // The last scene jumps back to START, so the chain in the expected message names START at both
    // ends.
    std::string next = i + 1 == kScenes ? "START" : "J" + std::to_string(i + 1);
    source += "@@scene " + label + "\n@NOWAIT\nメモ\n" + next + "\n";
    chain += " -> " + next;
  }
  // Parsed and packed on the ordinary stack, so that the small one has to carry only the check and
  // the printing of its findings.
  const PackedFiles files = packedFrom(source);
  const std::string expected = "START: the @NOWAIT chain " + chain + " never ends\n";
  // Runs in a child process, because running out of stack would end the whole test program and not
  // just fail one test. The child reports by its exit code, 0 only when the text matches, and
  // _Exit leaves without running static destructors or exit handlers.
  EXPECT_EXIT(
      {
        std::string found;
        inLittleStack(128 * 1024, [&] { found = allFindings(checkScenario(files)); });
        std::_Exit(found == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The same, as the findings read where the stack is ample.
  EXPECT_EQ(expected, allFindings(checkScenario(files)));
}

// The path starts from a directory fixed when the test is built, so the test does not depend on
// where it is run.
std::string sampleSource() {
  return testing_support::readFile(std::string(ZODEDU_SOURCE_DIR) + "/samples/toudai.src");
}

TEST(Checker, SampleIsClean) {
  std::string source = sampleSource();
  // Stops here when nothing was read, so that the failure points to the sample file and not to the
  // checker.
  ASSERT_FALSE(source.empty());
  std::vector<Finding> findings = checkScenario(packedFrom(source));
  EXPECT_TRUE(findings.empty()) << allFindings(findings);
}

// A story file cut anywhere is never taken for a sound one.
TEST(Checker, EveryCutStoryFileIsReported) {
  // The index stays whole, so the label of the defaults block can still be looked up while the
  // story gets shorter. The title is the last line of that block, so even a cut of one byte
  // damages it. The full length is left out of the loop, since that story is sound.
  PackedScenario packed = packSource(sampleSource());
  for (std::size_t size = 0; size < packed.story.size(); ++size) {
    SCOPED_TRACE("story cut to " + std::to_string(size) + " bytes");
    std::vector<Finding> findings =
        checkScenario(readPacked(packed.story.substr(0, size), packed.index));
    EXPECT_FALSE(findings.empty());
  }
}

TEST(Checker, FormatsFindings) {
  struct FormatCase {
    Finding finding;
    std::string expected;
    const char* note;
  };
  const std::vector<FormatCase> cases = {
      {{"ROOM", "", 3, "m"}, "ROOM:3: m", "a scene line"},
      {{"ROOM", "", 0, "m"}, "ROOM: m", "a whole scene"},
      {{"", "index", 0, "m"}, "index: m", "the files"},
      {{testing_support::sjis("部屋"), "", 1, "m"}, "部屋:1: m", "a label converted"},
      {{"A\x82", "", 1, "m"}, "A\\x82:1: m", "a label that is no text"},
      {{"ROOM", "", 3, "m", 7, Severity::kNote}, "ROOM:3: note: m", "a note"},
      {{"ROOM", "", 0, "m", 7, Severity::kNote}, "ROOM: note: m", "a note about a whole scene"},
      {{"", "index", 0, "m", -1, Severity::kNote}, "index: note: m", "a note about the files"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(c.expected, formatFinding(c.finding));
  }
}

}  // namespace
}  // namespace authoring
