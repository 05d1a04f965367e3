#include "interpreter/scene_runner.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "interpreter/command_block.h"
#include "interpreter/condition.h"
#include "platform/copy_bytes.h"
#include "saves/user_file.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"

namespace interpreter {

namespace {

using state::reader;

// 　 (a full-width space) before the text of a lone choice.
constexpr std::string_view kLoneChoicePrefix = "\x81@";
// ％, shown for a "%" that names no parameter.
constexpr std::string_view kFullWidthPercent = "\x81\x93";

constexpr std::string_view kJumpAddressError = "Jump address error.";

[[noreturn]] void jumpAddressStop() { console::errorStopWithoutColourReset(kJumpAddressError); }

// Where a jump chain stands as it enters a scene: all that the scene's
// command block and its jump can depend on. A chain that enters a scene a
// second time as it stood before can only go round again for ever, and is
// stopped then rather than after the line bound.
// Only the offset starts set: the tables are filled at the first jump, and
// sameAsNow looks at them only once the offset matches. Most scenes have no
// jump, and clearing a copy of every flag cost more than the rest of such a
// scene's command block.
struct ChainState {
  std::int32_t offset = -1;
  state::FlagTable flags;
  state::LetterTable letters;
  // An empty first line takes its kind from here.
  std::uint8_t lineKind = 0;

  void takeNow(std::int32_t at) {
    offset = at;
    flags = reader.flags;
    letters = reader.letters;
    lineKind = reader.currentLine.bytes[0];
  }
  bool sameAsNow(std::int32_t at) const {
    return offset == at && lineKind == reader.currentLine.bytes[0] && letters == reader.letters &&
           flags == reader.flags;
  }
};

void printBanner() {
  state::ColourCode remembered = reader.textColour;
  console::setColour(state::kDefaultColour);
  console::write("***** ");
  console::write(reader.title.view());
  console::writeLine(" *****");
  console::setColour(remembered);
}

void runTextLine() {
  std::string_view line = reader.currentLine.view();
  if (lineKind() == '>') {
    if (line.size() >= 5 && line.substr(1, 4) == "FCL=" && !state::options.noCol) {
      console::setColour(toNumber(line.substr(5, 3)));
    } else if (state::options.debug) {
      console::writeLine(line);
    }
    return;
  }
  expandParameters();
  console::writeLine(reader.currentLine.view());
}

void endOfStory() {
  for (int flag = 1; flag <= 500; ++flag) reader.flags[flag] = false;
  for (std::uint8_t letter = 'A'; letter <= 'C'; ++letter) state::letterRegister(letter) = 'A';
  if (scenario::labelIndex.count >= 1) {
    reader.currentLabel = scenario::labelIndex.entries[0].labelText();
  } else {
    reader.currentLabel.clear();
  }
  reader.currentOffset = scenario::findLabel(scenario::kDefaultsLabel);
  reader.auxColour = state::kDefaultColour;
  reader.textColour = state::kDefaultColour;
  saves::saveAndCloseStory();
  scenario::freeIndex();
}

// A choice's line, prefix included, is cut to 255 bytes.
void printChoiceLine(std::string_view prefix, const state::Text& text) {
  std::size_t room = state::kMaxLineBytes - prefix.size();
  std::string_view shown = text.view();
  if (shown.size() > room) shown = shown.substr(0, room);
  console::write(prefix);
  console::writeLine(shown);
}

void showChoices() {
  if (reader.choiceCount == 0) {
    reader.choiceCount = 1;
    reader.choices[0].target = resolveTarget();
    if (scenario::findLabel(reader.choices[0].target.view()) < 0) {
      console::errorStop(kJumpAddressError);
    }
    return;
  }
  if (reader.choiceCount == 1) {
    printChoiceLine(kLoneChoicePrefix, reader.choices[0].text);
    return;
  }
  console::writeLine(" ");
  for (int n = 1; n <= reader.choiceCount; ++n) {
    char prefix[] = {' ', static_cast<char>('0' + n), ':', ' '};
    printChoiceLine(std::string_view(prefix, sizeof prefix), reader.choices[n - 1].text);
  }
}

}  // namespace

void collectChoices() {
  while (reader.choiceCount < state::kMaxChoices && !(reader.currentLine == "?END")) {
    if (evalCondition(reader.currentLine.view())) {
      state::Choice& choice = reader.choices[reader.choiceCount];
      ++reader.choiceCount;
      scenario::readStoryLine();
      expandParameters();
      choice.text.assign(reader.currentLine);
      choice.target = resolveTarget();
    } else {
      scenario::readStoryLine();
      resolveTarget();
    }
    scenario::readStoryLine();
  }
}

void runSceneText() {
  const std::uint64_t textStart = scenario::linesRead();
  while (lineKind() != '?' && !(reader.currentLine == "/")) {
    if (scenario::linesRead() - textStart >= kMaxSceneTextLines) {
      console::errorStop("KTB File address error.");
    }
    runTextLine();
    scenario::readStoryLine();
  }
}

void runScene(std::int32_t offset) {
  console::clearScreen();
  printBanner();
  if (offset < 0) console::errorStop("KTB File address error.");
  const std::uint64_t chainStart = scenario::linesRead();
  ChainState mark;
  std::uint64_t jumps = 0;
  std::uint64_t nextMark = 1;
  for (;;) {
    scenario::seekStory(offset);
    scenario::readStoryLine();
    runCommandBlock();
    if (!(reader.currentLine == "@NOWAIT")) break;
    scenario::readStoryLine();
    state::Label label = resolveTarget();
    reader.currentLabel = label;
    reader.currentOffset = scenario::findLabel(label.view());
    offset = reader.currentOffset;
    if (offset < 0 || scenario::linesRead() - chainStart > kMaxJumpChainLines) jumpAddressStop();
    if (mark.sameAsNow(offset)) jumpAddressStop();
    // The mark moves on at jumps 1, 2, 4, 8, ...: a loop of any length and
    // lead-in is met again within twice their sum.
    if (++jumps == nextMark) {
      mark.takeNow(offset);
      nextMark *= 2;
    }
  }
  runSceneText();
  reader.choiceCount = 0;
  if (reader.currentLine == "/") {
    endOfStory();
    return;
  }
  collectChoices();
  showChoices();
}

state::Label resolveTarget() {
  state::Label label;
  while (label.empty()) {
    scenario::readStoryLine();
    std::string_view line = reader.currentLine.view();
    if (lineKind() != '?') {
      label.assign(line);
      continue;
    }
    std::size_t comma = reader.currentLine.find(',');
    bool taken = comma == std::string_view::npos || evalCondition(line.substr(0, comma));
    if (!taken) continue;
    // An alternative without a comma has an empty condition and is its own
    // label, "?" included.
    label.assign(comma == std::string_view::npos ? line : line.substr(comma + 1));
    do {
      scenario::readStoryLine();
    } while (lineKind() == '?');
  }
  return label;
}

namespace {

[[gnu::noinline]] std::size_t replaceParameters(state::StoryLine& line) {
  std::size_t reach = line.length;
  // Every search starts again at the first byte; the bytes before the last
  // "%" replaced hold no "%", so it may as well start there.
  std::size_t from = 0;
  for (int replacements = 0; replacements < kMaxExpansions; ++replacements) {
    const void* found = std::memchr(line.bytes + from, '%', line.length - from);
    if (found == nullptr) return reach;
    const std::size_t percent =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - line.bytes);
    // "%" and the byte after it, or "%" alone at the end of the line.
    const std::size_t replaced = percent + 1 < line.length ? 2 : 1;
    const unsigned digit = replaced == 2 ? line.bytes[percent + 1] - '0' : 0;
    std::string_view value = kFullWidthPercent;
    if (digit >= 1 && digit <= state::kParameterCount)
      value = reader.parameters[digit - 1].value.view();
    // The line is rebuilt in place from its end: the rest moves to follow the
    // value, then the value goes where the "%" stood; both are cut at 255.
    const std::size_t restStart = percent + replaced;
    const std::size_t valueEnd = std::min(percent + value.size(), state::kMaxLineBytes);
    const std::size_t restLength =
        std::min(line.length - restStart, state::kMaxLineBytes - valueEnd);
    std::memmove(line.bytes + valueEnd, line.bytes + restStart, restLength);
    platform::copyBytes(line.bytes + percent, value.data(), valueEnd - percent);
    line.length = valueEnd + restLength;
    if (line.length > reach) reach = line.length;
    from = percent;
  }
  return reach;
}

}  // namespace

void expandParameters() {
  // Most lines have no "%"; they cost one search and no more.
  if (reader.currentLine.find('%') != std::string_view::npos) replaceParameters(reader.currentLine);
}

std::size_t expandParametersIn(state::StoryLine& line) { return replaceParameters(line); }

}  // namespace interpreter
