#include "interpreter/command_block.h"

#include <string_view>

#include "console/console.h"
#include "interpreter/condition.h"
#include "interpreter/scene_language.h"
#include "interpreter/runner_lines.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace interpreter {

namespace {

const std::uint8_t* bytesOf(std::string_view line) {
  return reinterpret_cast<const std::uint8_t*>(line.data());
}

// The flag number of the current line's field at `from`, which the
// command's length guarantees is there.
int flagNumberAt(std::string_view line, std::size_t from) {
  return toFlagNumber(line.substr(from, kFlagNumberBytes));
}

// Each form is a function of its own, kept out of line: runCommand then
// stays a plain dispatch that saves no registers for forms it does not run.

// !R+, !R-, !R0..!R@, !RS. A register name outside 'A'..'Z' is no register
// and the command changes nothing.
[[gnu::noinline]] void runRegisterCommand(state::ReaderState& reader, std::string_view line) {
  const std::uint8_t* b = bytesOf(line);
  std::uint8_t r = b[kRegisterName];
  std::uint8_t operand = b[kRegisterOperand];
  if (!state::isRegister(r)) return;
  std::uint8_t& target = state::letterRegister(reader, r);
  switch (registerOperation(operand)) {
    case RegisterOperation::kUp:
      if (target < 'Z') ++target;
      return;
    case RegisterOperation::kDown:
      if (target > 'A') --target;
      return;
    case RegisterOperation::kSet:
      target = registerSetValue(operand);
      return;
    case RegisterOperation::kCopy:
      target = state::letterRegister(reader, operand);
      return;
    case RegisterOperation::kNothing:
      return;
  }
}

// !+aaaxbbb copies a flag, !-aaaxbbb copies its negation. Every command
// holds three-digit flag numbers; the other forms take the general way, in
// a function of their own, so that the common one calls nothing.
[[gnu::noinline]] void runCopyCommandOfAnyNumbers(state::ReaderState& reader,
                                                  std::string_view line) {
  std::uint8_t op = bytesOf(line)[kCopyOperator];
  bool source = state::flagValue(reader, flagNumberAt(line, kCopySource));
  state::setFlag(reader, flagNumberAt(line, kCopyTarget), op == '+' ? source : !source);
}

[[gnu::noinline]] void runCopyCommand(state::ReaderState& reader, std::string_view line) {
  const std::uint8_t* b = bytesOf(line);
  std::uint8_t op = b[kCopyOperator];
  if (!isCopyCommand(op)) return;
  const int from = threeDigitsAt(b + kCopySource);
  const int to = threeDigitsAt(b + kCopyTarget);
  if ((from | to) < 0) return runCopyCommandOfAnyNumbers(reader, line);
  const bool source = reader.flags[from];
  reader.flags[to] = op == '+' ? source : !source;
}

// !aaa+bbbxccc is OR, any other byte at position 5 AND. The second flag is
// looked up only when the first does not decide.
[[gnu::noinline]] void runLogicCommandOfAnyNumbers(state::ReaderState& reader,
                                                   std::string_view line) {
  int first = flagNumberAt(line, kLogicFirst);
  int second = flagNumberAt(line, kLogicSecond);
  int destination = flagNumberAt(line, kLogicTarget);
  bool isOr = isOrCommand(bytesOf(line)[kLogicOperator]);
  bool value = state::flagValue(reader, first);
  if (isOr ? !value : value) value = state::flagValue(reader, second);
  state::setFlag(reader, destination, value);
}

[[gnu::noinline]] void runLogicCommand(state::ReaderState& reader, std::string_view line) {
  const std::uint8_t* b = bytesOf(line);
  const int first = threeDigitsAt(b + kLogicFirst);
  const int second = threeDigitsAt(b + kLogicSecond);
  const int destination = threeDigitsAt(b + kLogicTarget);
  if ((first | second | destination) < 0) return runLogicCommandOfAnyNumbers(reader, line);
  const bool isOr = isOrCommand(b[kLogicOperator]);
  bool value = reader.flags[first];
  if (isOr ? !value : value) value = reader.flags[second];
  reader.flags[destination] = value;
}

// !aaa, !NOTaaa, !aaaNOTbbbccc: each number term sets its flag, or clears it
// after a "NOT" (compared whole here). Three-digit terms and "NOT", what
// lists are made of, are taken in the first loop; the first term of any
// other kind, and a last term of two bytes, go the general way from there.
// The terms of a flag list from index `start` on, any of them; `value` is
// what the next number term sets.
[[gnu::noinline]] void runFlagTermsFrom(state::ReaderState& reader, std::string_view line,
                                        std::size_t start, bool value) {
  for (; hasTermAt(line, start); start += kTermBytes) {
    const std::string_view term = termAt(line, start);
    if (term.size() == kTermBytes &&
        isListNot(reinterpret_cast<const std::uint8_t*>(term.data()))) {
      value = false;
      continue;
    }
    state::setFlag(reader, toNumber(term), value);
    value = true;
  }
}

[[gnu::noinline]] void runFlagList(state::ReaderState& reader, std::string_view line) {
  const std::uint8_t* bytes = bytesOf(line);
  const std::size_t size = line.size();
  bool value = true;
  std::size_t start = 1;
  for (; start + 3 <= size; start += 3) {
    const std::uint8_t* term = bytes + start;
    if (isListNot(term)) {
      value = false;
      continue;
    }
    const int number = threeDigitsAt(term);
    if (number < 0) break;
    reader.flags[number] = value;
    value = true;
  }
  if (hasTermAt(line, start)) runFlagTermsFrom(reader, line, start, value);
}

}  // namespace

void runCommand(state::ReaderState& reader, std::string_view line) {
  switch (commandForm(line.size())) {
    case CommandForm::kRegister:
      runRegisterCommand(reader, line);
      break;
    case CommandForm::kCopy:
      runCopyCommand(reader, line);
      break;
    case CommandForm::kLogic:
      runLogicCommand(reader, line);
      break;
    case CommandForm::kFlagList:
      runFlagList(reader, line);
      break;
  }
}

bool runCommandBlock(state::Session& session) {
  StoryLines lines(session, nullptr);
  runBlock(lines, session.reader.resumePending);
  session.reader.resumePending = false;
  session.reader.currentLine.assign(lines.line());
  if (!session.story->lines.failed()) return true;
  return console::stopReading(session, scenario::kAddressError);
}

}  // namespace interpreter
