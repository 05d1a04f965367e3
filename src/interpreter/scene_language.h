// The scene language: what each line of a scene means (its kind, the form
// of a command, a condition term, a text line, an alternative) and the loops
// in which a scene's parts read their lines. What a command does and what a
// condition comes to are written once beside it, in command_block.cc and
// condition.cc. The scene runner runs these loops on a session's story
// (runner_lines.h); the authoring checker, the story map and the
// benchmark's formatting reference run them over a packed story's lines.
// Owns nothing.
//
// The loops below read through a `Lines` source, which gives the current
// line and its kind, moves to the next line, and answers for the conditions
// and actions the rules meet:
//
//   std::string_view line() const;  // the line just read
//   std::uint8_t kind() const;      // the line-kind byte (see lineKind)
//   bool noCol() const;             // -NOCOL: colour lines are directives
//   void next();                    // reads the next line
//   void command();                 // a command line of the block
//   bool guardHolds();              // a guard line of the block
//   void textLine(TextLine);        // a line of the text part
//   bool headerHolds();             // a choice header
//   void jumpLine();                // "@NOWAIT" right after the block
//   void choiceText(bool offered);  // the text line of a choice
//   void choiceTarget(const state::Label&);  // its target
//   int offered() const;            // choices on offer so far
//   bool alternativeHolds(const Alternative&);
//   void defaultLine();             // a target's default line (maybe empty)
//
// The runner answers by evaluating; the checker answers so as to see every
// line a reading could meet.
#pragma once

#include <cstdint>
#include <string_view>

#include "interpreter/condition.h"
#include "state/reader_state.h"

namespace interpreter {

// The marker lines, matched whole.
constexpr std::string_view kJumpLine = "@NOWAIT";
constexpr std::string_view kEndLine = "/";
constexpr std::string_view kListEnd = "?END";

// A line's kind is its first byte. An empty line has none of its own and
// counts with the byte the line buffer still holds at position 1, which is
// whatever the last line of any length, or an expansion of parameters in
// it, wrote there.
inline std::uint8_t lineKind(const state::StoryLine& buffer) { return buffer.bytes[0]; }
// The same rule for a line looked at where it lies instead of in the
// buffer: the kind the buffer holds once `line` is read into it over a
// buffer whose kind was `held`.
inline std::uint8_t kindAfterRead(std::uint8_t held, std::string_view line) {
  return line.empty() ? held : static_cast<std::uint8_t>(line[0]);
}

// A line of kind "?" holds a condition: a guard in the command block, a
// choice header, an alternative of a target. It also ends the text.
inline bool isConditionKind(std::uint8_t kind) { return kind == '?'; }
inline bool isBlockKind(std::uint8_t kind) { return kind == '!' || isConditionKind(kind); }

// A command's fields, by their place in the line: a register command names
// its register and then what it does; a copy command holds its operator and
// two flag numbers, a logic command three, its operator between the first
// two. Flag numbers are three bytes.
constexpr std::size_t kRegisterName = 1;
constexpr std::size_t kRegisterOperand = 2;
constexpr std::size_t kCopyOperator = 1;
constexpr std::size_t kCopySource = 2;
constexpr std::size_t kCopyTarget = 6;
constexpr std::size_t kLogicFirst = 1;
constexpr std::size_t kLogicOperator = 4;
constexpr std::size_t kLogicSecond = 5;
constexpr std::size_t kLogicTarget = 9;
constexpr std::size_t kFlagNumberBytes = 3;

// Commands are told apart by their length alone.
enum class CommandForm : std::uint8_t { kRegister, kCopy, kLogic, kFlagList };
inline CommandForm commandForm(std::size_t length) {
  switch (length) {
    case 3:
      return CommandForm::kRegister;
    case 9:
      return CommandForm::kCopy;
    case 12:
      return CommandForm::kLogic;
    default:
      return CommandForm::kFlagList;
  }
}

// What the third byte of a three-byte command does to its register.
enum class RegisterOperation : std::uint8_t { kUp, kDown, kSet, kCopy, kNothing };
inline RegisterOperation registerOperation(std::uint8_t operand) {
  if (operand == '+') return RegisterOperation::kUp;
  if (operand == '-') return RegisterOperation::kDown;
  if (operand >= '0' && operand <= '@') return RegisterOperation::kSet;
  if (state::isRegister(operand)) return RegisterOperation::kCopy;
  return RegisterOperation::kNothing;
}
// "0" sets "A", "9" sets "J", "@" sets "Q".
inline std::uint8_t registerSetValue(std::uint8_t operand) {
  return static_cast<std::uint8_t>(operand + 17);
}

// A nine-byte command copies a flag ("+") or its negation ("-"); any other
// second byte makes it do nothing.
inline bool isCopyCommand(std::uint8_t op) { return op == '+' || op == '-'; }
// A twelve-byte command is OR with "+" at byte 5, AND with any other byte.
inline bool isOrCommand(std::uint8_t op) { return op == '+'; }
// In a flag list "NOT" counts only written whole; a condition takes any
// term with "O" in the middle for it (termKind).
inline bool isListNot(const std::uint8_t* term) {
  return term[0] == 'N' && term[1] == 'O' && term[2] == 'T';
}

// The terms of conditions and flag lists are three bytes each from byte 2
// on; a last term may have only two, and a lone byte after the last term
// is passed over.
constexpr std::size_t kFirstTerm = 1;
constexpr std::size_t kTermBytes = 3;
inline bool hasTermAt(std::string_view field, std::size_t start) {
  return start + 1 < field.size();
}
inline std::string_view termAt(std::string_view field, std::size_t start) {
  return field.substr(start, kTermBytes);
}

// A condition term's kind is its middle byte's.
enum class TermKind : std::uint8_t { kCompare, kNot, kFlag };
inline TermKind termKind(std::uint8_t middle) {
  if (isComparison(middle)) return TermKind::kCompare;
  if (middle == 'O') return TermKind::kNot;
  return TermKind::kFlag;
}
// Whether a condition can fail: it has a term that tests something. "?"
// alone, or with "NOT" terms only, always holds.
inline bool conditionCanFail(std::string_view condition) {
  for (std::size_t start = kFirstTerm; hasTermAt(condition, start); start += kTermBytes) {
    if (termKind(static_cast<std::uint8_t>(condition[start + 1])) != TermKind::kNot) return true;
  }
  return false;
}

// A line of a scene's text part.
enum class TextLineKind : std::uint8_t { kColour, kDirective, kText };
struct TextLine {
  TextLineKind kind;
  // The colour of a colour directive, as the number reads (-99 to 999):
  // the colour shown is chosen from the whole number, the one kept is its
  // low byte.
  std::int16_t colour = 0;
};
// The number of a colour directive, bytes 6 to 8 of its line.
inline std::string_view colourField(std::string_view line) { return line.substr(5, 3); }
// A ">" line is a directive; ">FCL=" sets the colour from its colour field,
// except under -NOCOL, where it is a directive like any other.
inline TextLine decodeTextLine(std::string_view line, std::uint8_t kind, bool noCol) {
  if (kind != '>') return {TextLineKind::kText};
  if (!noCol && line.size() >= 5 && line.substr(1, 4) == "FCL=") {
    return {TextLineKind::kColour, toNumber(colourField(line))};
  }
  return {TextLineKind::kDirective};
}

// "%" and the byte after it show parameter n when that byte is the digit n
// (1 to 9): the parameter's number, or 0 when the pair shows a full-width
// "%" instead. A "%" that ends the line stands alone (and shows the same).
inline int parameterNumberAt(std::string_view line, std::size_t percent) {
  if (percent + 1 >= line.size()) return 0;
  const unsigned digit = static_cast<std::uint8_t>(line[percent + 1]) - '0';
  return digit >= 1 && digit <= state::kParameterCount ? static_cast<int>(digit) : 0;
}
inline std::size_t parameterReferenceBytes(std::string_view line, std::size_t percent) {
  return percent + 1 < line.size() ? 2 : 1;
}

// An alternative of a target: the condition is the bytes before the first
// ",", the label those after it. A line without "," has an empty condition,
// which always holds, and is its own label, "?" included.
struct Alternative {
  std::string_view condition;
  std::string_view label;
  bool hasComma;
};
inline Alternative decodeAlternative(std::string_view line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return {std::string_view(), line, false};
  // Views made directly, not by substr: nothing here can be out of range,
  // and a check that could throw keeps the search alive even where its
  // result goes unused.
  return {std::string_view(line.data(), comma),
          std::string_view(line.data() + comma + 1, line.size() - comma - 1), true};
}

// The command block from the line in `lines` on: commands carried out,
// a guard that does not hold drops the line after it, whatever it is.
// Stops on the first line that is neither. A resumed scene's block is
// passed over: nothing carried out, nothing dropped.
template <class Lines>
void runBlock(Lines& lines, bool resumed) {
  if (resumed) {
    while (isBlockKind(lines.kind())) lines.next();
    return;
  }
  while (isBlockKind(lines.kind())) {
    if (isConditionKind(lines.kind())) {
      if (!lines.guardHolds()) lines.next();
    } else {
      lines.command();
    }
    lines.next();
  }
}

// A target from the line after the current one: alternatives, the first
// that holds giving the label and the rest read past, then the default line
// when none held. A target that comes out empty (an empty default line, an
// alternative with nothing after its ",") reads on as a target again.
// Leaves the default line, or what stands in its place, current.
template <class Lines>
state::Label readTarget(Lines& lines) {
  state::Label label;
  while (label.empty()) {
    lines.next();
    if (!isConditionKind(lines.kind())) {
      lines.defaultLine();
      label.assign(lines.line());
      continue;
    }
    const Alternative alternative = decodeAlternative(lines.line());
    if (!lines.alternativeHolds(alternative)) continue;
    label.assign(alternative.label);
    do {
      lines.next();
    } while (isConditionKind(lines.kind()));
  }
  return label;
}

// The text part from the current line to the first line of kind "?" or
// "/", which it leaves current.
template <class Lines>
void runText(Lines& lines) {
  while (!isConditionKind(lines.kind()) && lines.line() != kEndLine) {
    lines.textLine(decodeTextLine(lines.line(), lines.kind(), lines.noCol()));
    lines.next();
  }
}

// The choice list from its first header to "?END" or the sixth choice on
// offer; every choice, offered or not, reads its text and its target.
template <class Lines>
void runChoiceList(Lines& lines) {
  while (lines.offered() < state::kMaxChoices && lines.line() != kListEnd) {
    const bool offered = lines.headerHolds();
    lines.next();
    lines.choiceText(offered);
    if (offered) {
      lines.choiceTarget(readTarget(lines));
    } else {
      readTarget(lines);
    }
    lines.next();
  }
}

// How a scene goes on after its command block.
enum class SceneWay : std::uint8_t { kJump, kEnd, kChoices };
struct SceneBody {
  SceneWay way;
  state::Label jumpTarget;  // for kJump
};
// The rest of a scene after its block: an automatic jump (the line after
// "@NOWAIT" is read and not used, then its target), or the text and then
// the end line or the choice list. "@NOWAIT" jumps only right after the
// block; further on it is text.
template <class Lines>
SceneBody runBody(Lines& lines) {
  if (lines.line() == kJumpLine) {
    lines.jumpLine();
    lines.next();
    return {SceneWay::kJump, readTarget(lines)};
  }
  runText(lines);
  if (lines.line() == kEndLine) return {SceneWay::kEnd, {}};
  runChoiceList(lines);
  return {SceneWay::kChoices, {}};
}

}  // namespace interpreter
