#include "saves/user_file.h"

#include <string>

#include "console/console.h"
#include "platform/files.h"
#include "saves/text_file.h"
#include "scenario/format.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace saves {

namespace {

// ユーザーデータ書込み不能
constexpr std::string_view kCannotWriteUserData =
    "\x83\x86\x81[\x83U\x81[\x83"
    "f\x81[\x83^\x8f\x91\x8d\x9e\x82\xdd\x95s\x94\x5c";
// ユーザーファイル
constexpr std::string_view kInitializePrefix =
    "\x83\x86\x81[\x83U\x81[\x83t\x83@\x83"
    "C\x83\x8b ";
//  を初期化します.
constexpr std::string_view kInitializeSuffix =
    " \x82\xf0\x8f\x89\x8a\xfa\x89\xbb\x82\xb5\x82\xdc\x82\xb7.";

constexpr std::string_view kNoDefaults = "The label index has no KTBALTER entry.";
constexpr int kFlagRows = scenario::kUserFileFlagRows;
constexpr int kFlagsPerRow = scenario::kUserFileFlagsPerRow;

// A colour line that holds no number from 0 to 255 gives the default
// colour: the escape sequence chosen for it would be white anyway, and a
// stray value must not survive into the next save.
state::ColourCode readColour(TextFileReader& file) {
  if (file.atEnd()) return state::kDefaultColour;
  std::int32_t value = 0;
  switch (file.readColourToken(&value)) {
    case TextFileReader::Token::kNone:
      // Only blank lines were left before the end of the file.
      return 0;
    case TextFileReader::Token::kNumber:
      if (value >= 0 && value <= 255) return static_cast<state::ColourCode>(value);
      return state::kDefaultColour;
    case TextFileReader::Token::kOther:
      break;
  }
  return state::kDefaultColour;
}

// True when the file at `path` has the shape of a user file as this reader
// writes them: 27 flag rows of 37 digits 0 and 1 from line 21 on, a line of
// 26 registers and a resume marker of 0 or 1. Reading never stops on what a
// line holds, so only the shape tells a save from any other text file; no
// other file has that shape by chance.
bool readsAsUserFile(std::string_view path) {
  TextFileReader file(path);
  if (file.unreadable()) return false;
  state::Text line;
  for (int header = 0; header < scenario::kUserFileHeaderLines; ++header) file.readLine(&line);
  for (int row = 0; row < kFlagRows; ++row) {
    file.readLine(&line);
    if (line.length != kFlagsPerRow) return false;
    for (std::size_t i = 0; i < line.length; ++i) {
      if (line.bytes[i] != '0' && line.bytes[i] != '1') return false;
    }
  }
  file.readLine(&line);
  if (line.length != static_cast<std::size_t>(state::kLetterCount)) return false;
  file.readLine(&line);
  return line == "0" || line == "1";
}

// Writes `text` to `path` whole or not at all; on failure the old file is
// left as it was and the reading cannot go on. False, with nothing written,
// when the file was claimed while missing and another reader has made it
// and holds it since.
bool replaceFileUnlessHeldElsewhere(state::Session& session, std::string_view path,
                                    const std::string& text) {
  if (!safeToReplaceOrStop(session, path)) return false;
  platform::Replacement replacement;
  bool written = platform::beginReplace(path, &replacement) &&
                 platform::writeAll(&replacement, text.data(), text.size()) &&
                 platform::commitReplace(&replacement);
  if (written) return true;
  platform::abandonReplace(&replacement);
  if (replacement.heldElsewhere) return false;
  return console::stopReading(session, kCannotWriteUserData);
}

bool replaceFileOrStop(state::Session& session, std::string_view path, const std::string& text) {
  if (replaceFileUnlessHeldElsewhere(session, path, text)) return true;
  return console::stopReading(session, kInUseByAnotherReader, path);
}

// The lines a save and a fresh file share: the title, the position and the
// nine parameters.
scenario::UserFileFields fieldsOf(const state::ReaderState& reader, std::string_view position) {
  scenario::UserFileFields fields;
  fields.title = reader.title.view();
  fields.position = position;
  for (int k = 0; k < state::kParameterCount; ++k) {
    fields.parameters[k] = {reader.parameters[k].name.view(), reader.parameters[k].value.view()};
  }
  return fields;
}

std::string userFileText(const state::Session& session) {
  const state::ReaderState& reader = session.reader;
  scenario::UserFileFields fields = fieldsOf(reader, reader.currentLabel.view());
  fields.flags = reader.flags;
  fields.registers =
      std::string_view(reinterpret_cast<const char*>(reader.letters.data()), reader.letters.size());
  fields.resume =
      reader.currentOffset != scenario::findLabel(session.story->index, scenario::kDefaultsLabel);
  fields.auxColour = reader.auxColour;
  fields.textColour = reader.textColour;
  return scenario::userFileText(fields);
}

}  // namespace

void findPlaceAgain(state::Session& session) {
  session.reader.currentOffset =
      scenario::findLabel(session.story->index, session.reader.currentLabel.view());
}

bool readUserFile(state::Session& session, std::string_view path) {
  state::ReaderState& reader = session.reader;
  TextFileReader file(path);
  if (!readableOrStop(session, file, path)) return false;
  file.readLine(&reader.title);
  file.readLine(&reader.currentLabel);
  reader.currentOffset = scenario::findLabel(session.story->index, reader.currentLabel.view());
  for (state::Parameter& parameter : reader.parameters) {
    file.readLine(&parameter.name);
    file.readLine(&parameter.value);
  }
  // One buffer for the flag rows and the letters line: a short line takes
  // its missing positions from the line before it. Files written here never
  // have short lines; hand-edited ones read the same as they always have.
  state::Text buffer;
  for (int row = 0; row < kFlagRows; ++row) {
    file.readLine(&buffer);
    for (int column = 0; column < kFlagsPerRow; ++column) {
      reader.flags[kFlagsPerRow * row + column + 1] = buffer.bytes[column] == '1';
    }
  }
  file.readLine(&buffer);
  for (int letter = 0; letter < state::kLetterCount; ++letter)
    reader.letters[letter] = buffer.bytes[letter];
  file.readLine(&buffer);
  reader.resumePending = !(buffer == "0");
  reader.auxColour = readColour(file);
  reader.textColour = readColour(file);
  return true;
}

bool resumableOrStop(state::Session& session, std::string_view path) {
  TextFileReader file(path);
  if (!readableOrStop(session, file, path)) return false;
  state::Text title;
  state::Label position;
  file.readLine(&title);
  file.readLine(&position);
  if (scenario::findLabel(session.story->index, position.view()) >= 0) return true;
  return console::stopReading(session, scenario::kAddressError);
}

bool safeToReplaceOrStop(state::Session& session, std::string_view path) {
  switch (platform::linkKind(path)) {
    case platform::LinkKind::kNoLink:
      return true;
    case platform::LinkKind::kToOwnFile:
      if (readsAsUserFile(path)) return true;
      break;
    case platform::LinkKind::kRefused:
      break;
  }
  return console::stopReading(session, "The user file is a link to no user file of yours: ", path);
}

bool writeUserFile(state::Session& session, std::string_view path) {
  return replaceFileOrStop(session, path, userFileText(session));
}

bool writeTemporarySave(state::Session& session, std::string_view path) {
  return replaceFileUnlessHeldElsewhere(session, path, userFileText(session));
}

bool saveAndCloseStory(state::Session& session) {
  if (!session.storyOpen) return true;
  scenario::closeStoryFile(*session.story);
  if (!writeUserFile(session, state::userFilePath(session, session.slotExtension.view()).view())) {
    return false;
  }
  session.storyOpen = false;
  return true;
}

bool writeFreshUserFile(state::Session& session, std::string_view path) {
  state::ReaderState& reader = session.reader;
  scenario::Story& story = *session.story;
  if (!scenario::loadStoryIndex(session)) return false;
  std::int32_t defaults = scenario::findLabel(story.index, scenario::kDefaultsLabel);
  if (defaults < 0) return console::stopReading(session, kNoDefaults);
  bool reindexed = false;
  if (!scenario::openStoryFile(session, &reindexed)) return false;
  if (reindexed) defaults = scenario::findLabel(story.index, scenario::kDefaultsLabel);
  if (defaults < 0) {
    scenario::closeStoryFile(story);
    return console::stopReading(session, kNoDefaults);
  }
  scenario::seekStory(story, defaults);
  for (state::Parameter& parameter : reader.parameters) {
    scenario::readStoryLine(story, reader.currentLine);
    parameter.name.assign(reader.currentLine);
    scenario::readStoryLine(story, reader.currentLine);
    parameter.value.assign(reader.currentLine);
  }
  scenario::readStoryLine(story, reader.currentLine);
  reader.title.assign(reader.currentLine);
  const bool whole = !story.lines.failed();
  scenario::closeStoryFile(story);
  if (!whole) return console::stopReading(session, scenario::kAddressError);

  return replaceFileOrStop(session, path,
                           scenario::userFileText(fieldsOf(reader, scenario::kFreshPosition)));
}

bool initializeSlot(state::Session& session, std::string_view path) {
  std::string line(kInitializePrefix);
  if (!path.empty()) line.push_back(path.back());
  line.append(kInitializeSuffix);
  console::writeLine(session, line);
  bool yes = false;
  if (!console::confirm(session, &yes)) return false;
  return !yes || writeFreshUserFile(session, path);
}

}  // namespace saves
