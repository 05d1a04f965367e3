#include "interpreter/command_block.h"

#include <string_view>

#include "interpreter/condition.h"
#include "interpreter/scene_lines.h"
#include "interpreter/story_lines.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace interpreter {

namespace {

// The flag number at 1-based positions [from, from + 3) of the current line,
// which the command's length guarantees are there.
int flagNumberAt(const state::ReaderState& reader, std::size_t from) {
  return toFlagNumber(
      std::string_view(reinterpret_cast<const char*>(reader.currentLine.bytes) + from - 1, 3));
}

// Each form is a function of its own, kept out of line: runCommand then
// stays a plain dispatch that saves no registers for forms it does not run.

// !R+, !R-, !R0..!R@, !RS. A register name outside 'A'..'Z' is no register
// and the command changes nothing.
[[gnu::noinline]] void runRegisterCommand(state::ReaderState& reader) {
  const std::uint8_t* b = reader.currentLine.bytes;
  std::uint8_t r = b[1];
  std::uint8_t operand = b[2];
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
[[gnu::noinline]] void runCopyCommandOfAnyNumbers(state::ReaderState& reader) {
  std::uint8_t op = reader.currentLine.bytes[1];
  bool source = state::flagValue(reader, flagNumberAt(reader, 3));
  state::setFlag(reader, flagNumberAt(reader, 7), op == '+' ? source : !source);
}

[[gnu::noinline]] void runCopyCommand(state::ReaderState& reader) {
  const std::uint8_t* b = reader.currentLine.bytes;
  std::uint8_t op = b[1];
  if (!isCopyCommand(op)) return;
  const int from = threeDigitsAt(b + 2);
  const int to = threeDigitsAt(b + 6);
  if ((from | to) < 0) return runCopyCommandOfAnyNumbers(reader);
  const bool source = reader.flags[from];
  reader.flags[to] = op == '+' ? source : !source;
}

// !aaa+bbbxccc is OR, any other byte at position 5 AND. The second flag is
// looked up only when the first does not decide.
[[gnu::noinline]] void runLogicCommandOfAnyNumbers(state::ReaderState& reader) {
  int first = flagNumberAt(reader, 2);
  int second = flagNumberAt(reader, 6);
  int destination = flagNumberAt(reader, 10);
  bool isOr = isOrCommand(reader.currentLine.bytes[4]);
  bool value = state::flagValue(reader, first);
  if (isOr ? !value : value) value = state::flagValue(reader, second);
  state::setFlag(reader, destination, value);
}

[[gnu::noinline]] void runLogicCommand(state::ReaderState& reader) {
  const std::uint8_t* b = reader.currentLine.bytes;
  const int first = threeDigitsAt(b + 1);
  const int second = threeDigitsAt(b + 5);
  const int destination = threeDigitsAt(b + 9);
  if ((first | second | destination) < 0) return runLogicCommandOfAnyNumbers(reader);
  const bool isOr = isOrCommand(b[4]);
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
[[gnu::noinline]] void runFlagTermsFrom(state::ReaderState& reader, std::size_t start, bool value) {
  const std::string_view line = reader.currentLine.view();
  const std::size_t size = line.size();
  for (; start + 1 < size; start += 3) {
    std::string_view term(line.data() + start, size - start < 3 ? size - start : 3);
    if (term.size() == kTermBytes &&
        isListNot(reinterpret_cast<const std::uint8_t*>(term.data()))) {
      value = false;
      continue;
    }
    state::setFlag(reader, toNumber(term), value);
    value = true;
  }
}

[[gnu::noinline]] void runFlagList(state::ReaderState& reader) {
  const std::uint8_t* bytes = reader.currentLine.bytes;
  const std::size_t size = reader.currentLine.length;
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
  if (start + 1 < size) runFlagTermsFrom(reader, start, value);
}

}  // namespace

void runCommand(state::ReaderState& reader) {
  switch (commandForm(reader.currentLine.length)) {
    case CommandForm::kRegister:
      runRegisterCommand(reader);
      break;
    case CommandForm::kCopy:
      runCopyCommand(reader);
      break;
    case CommandForm::kLogic:
      runLogicCommand(reader);
      break;
    case CommandForm::kFlagList:
      runFlagList(reader);
      break;
  }
}

void runCommandBlock(state::Session& session) {
  StoryLines lines(session, nullptr);
  runBlock(lines, session.reader.resumePending);
  session.reader.resumePending = false;
}

}  // namespace interpreter
