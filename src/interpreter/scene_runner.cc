#include "interpreter/scene_runner.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "interpreter/command_block.h"
#include "interpreter/condition.h"
#include "interpreter/runner_lines.h"
#include "interpreter/scene_language.h"
#include "platform/copy_bytes.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"

namespace interpreter {

namespace {

// 　 (a full-width space) before the text of a lone choice.
constexpr std::string_view kLoneChoicePrefix = "\x81@";
// ％, shown for a "%" that names no parameter.
constexpr std::string_view kFullWidthPercent = "\x81\x93";

constexpr std::string_view kJumpAddressError = "Jump address error.";

SceneOutcome jumpAddressStop(state::Session& session) {
  console::stopReadingWithoutColourReset(session, kJumpAddressError);
  return SceneOutcome::kStop;
}

// After a part of a scene has read its lines: true when the reading cannot
// go on, its stop recorded. A line beyond the story fails the line reader,
// and every part then reads on to its end over lines that end it.
bool readingStopped(state::Session& session) {
  if (session.stop.stopped) return true;
  if (!session.story->lines.failed()) return false;
  console::stopReading(session, scenario::kAddressError);
  return true;
}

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

  void takeNow(const state::ReaderState& reader, std::int32_t at, std::uint8_t kind) {
    offset = at;
    flags = reader.flags;
    letters = reader.letters;
    lineKind = kind;
  }
  bool sameAsNow(const state::ReaderState& reader, std::int32_t at, std::uint8_t kind) const {
    return offset == at && lineKind == kind && letters == reader.letters && flags == reader.flags;
  }
};

void endOfStory(state::Session& session) {
  state::ReaderState& reader = session.reader;
  for (int flag = 1; flag <= 500; ++flag) reader.flags[flag] = false;
  for (std::uint8_t letter = 'A'; letter <= 'C'; ++letter)
    state::letterRegister(reader, letter) = 'A';
  const scenario::LabelIndex& index = session.story->index;
  if (index.count >= 1) {
    reader.currentLabel = index.entries[0].labelText();
  } else {
    reader.currentLabel.clear();
  }
  reader.currentOffset = scenario::findLabel(index, scenario::kDefaultsLabel);
  reader.auxColour = state::kDefaultColour;
  reader.textColour = state::kDefaultColour;
}

// A choice's line, prefix included, is cut to 255 bytes.
void printChoiceLine(const state::Session& session, std::string_view prefix,
                     const state::Text& text) {
  std::size_t room = state::kMaxLineBytes - prefix.size();
  std::string_view shown = text.view();
  if (shown.size() > room) shown = shown.substr(0, room);
  console::write(session, prefix);
  console::writeLine(session, shown);
}

// `lines` reads on from the scene's last line.
SceneOutcome showChoices(state::Session& session, StoryLines& lines) {
  state::ReaderState& reader = session.reader;
  if (reader.choiceCount == 0) {
    reader.choiceCount = 1;
    reader.choices[0].target = readTarget(lines);
    if (readingStopped(session)) return SceneOutcome::kStop;
    if (scenario::findLabel(session.story->index, reader.choices[0].target.view()) < 0) {
      console::stopReading(session, kJumpAddressError);
      return SceneOutcome::kStop;
    }
    return SceneOutcome::kChoices;
  }
  printChoices(session);
  return SceneOutcome::kChoices;
}

}  // namespace

void printBanner(state::Session& session) {
  const state::ReaderState& reader = session.reader;
  state::ColourCode remembered = reader.textColour;
  console::setColour(session, state::kDefaultColour);
  console::write(session, "***** ");
  console::write(session, reader.title.view());
  console::writeLine(session, " *****");
  console::setColour(session, remembered);
}

void printChoices(const state::Session& session) {
  const state::ReaderState& reader = session.reader;
  if (reader.choiceCount == 1) {
    printChoiceLine(session, kLoneChoicePrefix, reader.choices[0].text);
    return;
  }
  console::writeLine(session, " ");
  for (int n = 1; n <= reader.choiceCount; ++n) {
    char prefix[] = {' ', static_cast<char>('0' + n), ':', ' '};
    printChoiceLine(session, std::string_view(prefix, sizeof prefix), reader.choices[n - 1].text);
  }
}

void showTextLine(state::Session& session, TextLine text, state::StoryLine& line) {
  switch (text.kind) {
    case TextLineKind::kColour:
      console::setColour(session, text.colour);
      return;
    case TextLineKind::kDirective:
      if (session.options.debug) console::writeLine(session, line.view());
      return;
    case TextLineKind::kText:
      expandParametersWith(line, session.reader.parameters);
      console::writeLine(session, line.view());
      return;
  }
}

void StoryLines::textLine(TextLine text) {
  if (!inText_) {
    inText_ = true;
    textStart_ = scenario::linesRead(*session_.story);
  }
  if (scenario::linesRead(*session_.story) - textStart_ >= kMaxSceneTextLines) {
    console::stopReading(session_, scenario::kAddressError);
    session_.story->lines.fail();
    return;
  }
  showTextLine(session_, text, copyLine());
  keepBufferKind();
}

void takeChoiceText(state::ReaderState& reader, state::StoryLine& line) {
  expandParametersWith(line, reader.parameters);
  reader.choices[reader.choiceCount].text.assign(line);
}

void StoryLines::choiceText(bool offered) {
  if (!offered) return;
  takeChoiceText(reader_, copyLine());
  keepBufferKind();
}

void StoryLines::choiceTarget(const state::Label& target) {
  reader_.choices[reader_.choiceCount].target = target;
  ++reader_.choiceCount;
}

SceneOutcome runScene(state::Session& session, std::int32_t offset, RunObserver* observer) {
  state::ReaderState& reader = session.reader;
  if (observer != nullptr) observer->enteredScene(reader.currentLabel.view());
  console::clearScreen(session);
  printBanner(session);
  if (offset < 0) {
    console::stopReading(session, scenario::kAddressError);
    return SceneOutcome::kStop;
  }
  StoryLines lines(session, observer);
  scenario::Story& story = *session.story;
  const std::uint64_t chainStart = scenario::linesRead(story);
  ChainState mark;
  std::uint64_t jumps = 0;
  std::uint64_t nextMark = 1;
  SceneBody body;
  // Where the scene ends at the latest, kept with its label: the label in
  // hand names the scene at `offset` unless the caller says otherwise.
  scenario::ScenePlace place = scenario::findScene(story.index, reader.currentLabel.view());
  if (place.offset != offset) place = {offset, scenario::nextSceneStart(story.index, offset)};
  for (;;) {
    scenario::seekScene(story, place);
    lines.next();
    runBlock(lines, reader.resumePending);
    reader.resumePending = false;
    reader.choiceCount = 0;
    body = runBody(lines);
    if (readingStopped(session)) return SceneOutcome::kStop;
    if (body.way != SceneWay::kJump) break;
    reader.currentLabel = body.jumpTarget;
    place = scenario::findScene(story.index, body.jumpTarget.view());
    reader.currentOffset = place.offset;
    offset = reader.currentOffset;
    if (observer != nullptr) observer->enteredScene(body.jumpTarget.view());
    if (offset < 0 || scenario::linesRead(story) - chainStart > kMaxJumpChainLines) {
      return jumpAddressStop(session);
    }
    if (mark.sameAsNow(reader, offset, lines.kind())) return jumpAddressStop(session);
    // The mark moves on at jumps 1, 2, 4, 8, ...: a loop of any length and
    // lead-in is met again within twice their sum.
    if (++jumps == nextMark) {
      mark.takeNow(reader, offset, lines.kind());
      nextMark *= 2;
    }
  }
  if (body.way == SceneWay::kEnd) {
    endOfStory(session);
    return SceneOutcome::kEnd;
  }
  return showChoices(session, lines);
}

state::Label resolveTarget(state::Session& session) {
  StoryLines lines(session, nullptr);
  const state::Label label = readTarget(lines);
  session.reader.currentLine.assign(lines.line());
  return label;
}

namespace {

// From the "%" at `percent`, which the caller's search found.
[[gnu::noinline]] void replaceParameters(state::StoryLine& line,
                                         const state::ParameterTable& parameters,
                                         std::size_t percent) {
  for (int replacements = 0; replacements < kMaxExpansions; ++replacements) {
    const std::size_t replaced = parameterReferenceBytes(line.view(), percent);
    const int number = parameterNumberAt(line.view(), percent);
    std::string_view value = number > 0
                                 ? parameters[static_cast<std::size_t>(number - 1)].value.view()
                                 : kFullWidthPercent;
    // The line is rebuilt in place from its end: the rest moves to follow the
    // value, then the value goes where the "%" stood; both are cut at 255.
    const std::size_t restStart = percent + replaced;
    const std::size_t valueEnd = std::min(percent + value.size(), state::kMaxLineBytes);
    const std::size_t restLength =
        std::min(line.length - restStart, state::kMaxLineBytes - valueEnd);
    std::memmove(line.bytes + valueEnd, line.bytes + restStart, restLength);
    platform::copyBytes(line.bytes + percent, value.data(), valueEnd - percent);
    line.length = valueEnd + restLength;
    // The bytes before the "%" just replaced hold no "%", so the search for
    // the next one starts there: the value put in may bring in another.
    const void* found = std::memchr(line.bytes + percent, '%', line.length - percent);
    if (found == nullptr) return;
    percent = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - line.bytes);
  }
}

}  // namespace

void expandParametersWith(state::StoryLine& line, const state::ParameterTable& parameters) {
  // Most lines have no "%"; they cost one search and no more.
  const std::size_t percent = line.find('%');
  if (percent != std::string_view::npos) replaceParameters(line, parameters, percent);
}

void expandParameters(state::ReaderState& reader) {
  expandParametersWith(reader.currentLine, reader.parameters);
}

}  // namespace interpreter
