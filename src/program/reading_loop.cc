#include "program/reading_loop.h"

#include <string>

#include "console/console.h"
#include "interpreter/scene_runner.h"
#include "platform/files.h"
#include "program/start_up.h"
#include "saves/user_file.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace program {

namespace {

using state::reader;

// 一時保存します.
constexpr std::string_view kTemporarySave =
    "\x88\xea\x8e\x9e\x95\xdb\x91\xb6\x82\xb5\x82\xdc\x82\xb7.";
// 一時保存を開きます.
constexpr std::string_view kOpenTemporarySave =
    "\x88\xea\x8e\x9e\x95\xdb\x91\xb6\x82\xf0\x8aJ\x82\xab\x82\xdc\x82\xb7.";
// 終了します.
constexpr std::string_view kQuit = "\x8fI\x97\xb9\x82\xb5\x82\xdc\x82\xb7.";
//  ------------- KTBブラウザ キー操作 -------------
constexpr std::string_view kHelpTitle =
    " ------------- KTB\x83u\x83\x89\x83"
    "E\x83U \x83L\x81[\x91\x80\x8d\xec -------------";
//  テキストのバージョン :
constexpr std::string_view kTextVersion =
    " \x83"
    "e\x83L\x83X\x83g\x82\xcc\x83o\x81[\x83W\x83\x87\x83\x93 : ";
//  1-6 : 選択  Enter : 次へ進む          ? : ヘルプ
constexpr std::string_view kHelpChoices =
    " 1-6 : \x91I\x91\xf0  Enter : \x8e\x9f\x82\xd6\x90i\x82\xde          ? : \x83w\x83\x8b\x83v";
//    7 : 一時保存  8 : 一時保存を開く  9,Q : 終了
constexpr std::string_view kHelpSaves =
    "   7 : \x88\xea\x8e\x9e\x95\xdb\x91\xb6  8 : \x88\xea\x8e\x9e\x95\xdb\x91\xb6\x82\xf0\x8aJ"
    "\x82\xad  9,Q : \x8fI\x97\xb9";
// >>> [読了]
constexpr std::string_view kFinished = ">>> [\x93\xc7\x97\xb9] ";
// もう一度最初から読みますか？ (Y/N)
constexpr std::string_view kReadAgain =
    "\x82\xe0\x82\xa4\x88\xea\x93x\x8d\xc5\x8f\x89\x82\xa9\x82\xe7\x93\xc7\x82\xdd\x82\xdc\x82\xb7"
    "\x82\xa9\x81H (Y/N)";

constexpr std::uint8_t kEnter = 0x0D;

bool accepted(std::uint8_t key) {
  if (key >= '1' && key <= '6') return key - '0' <= reader.choiceCount;
  if (key == kEnter) return reader.choiceCount == 1;
  return key == '7' || key == '8' || key == '9' || key == 'Q' || key == 'q' || key == '?';
}

bool takeChoice(int n) {
  const state::Label& target = reader.choices[n - 1].target;
  reader.currentLabel = target;
  reader.currentOffset = scenario::findLabel(state::session.story->index, target.view());
  return afterScenes(interpreter::runScene(state::session, reader.currentOffset));
}

// There is one temporary save per scenario and save directory, but each
// reading has its own: another reader's key 7 would replace this reading's,
// and its key 8 would carry this reading into its own slot. So a reading
// that writes or reopens the temporary save holds it, as it holds its slot,
// until the reading ends. Another reader's key is refused with a line, and
// that reading goes on: nothing of it is lost, and its own slot is free.
void sayTemporarySaveInUse(const state::Path& temporary) {
  console::writeLine(state::session,
                     std::string("The temporary save is in use by another reader: ") +
                         std::string(temporary.view()));
}

bool holdTemporarySave(const state::Path& temporary) {
  if (platform::lockUserFile(temporary.view(), platform::HeldFile::kTemporarySave)) return true;
  sayTemporarySaveInUse(temporary);
  return false;
}

// Two readers that claim a missing temporary save at once both hold it
// until one of them puts it in place: the other then writes nothing.
bool temporarySave() {
  console::write(state::session, kTemporarySave);
  bool yes = false;
  if (!console::confirm(state::session, &yes)) return false;
  if (!yes) return true;
  state::Path temporary = state::userFilePath(state::session, saves::kTemporarySaveExtension);
  if (!holdTemporarySave(temporary)) return true;
  const bool written = saves::writeTemporarySave(state::session, temporary.view());
  if (state::session.stop.stopped) return false;
  if (!written) sayTemporarySaveInUse(temporary);
  return true;
}

bool reopenTemporarySave() {
  state::Path temporary = state::userFilePath(state::session, saves::kTemporarySaveExtension);
  if (!platform::fileExists(temporary.view())) return true;
  console::write(state::session, kOpenTemporarySave);
  bool yes = false;
  if (!console::confirm(state::session, &yes)) return false;
  if (!yes || !holdTemporarySave(temporary)) return true;
  // The index is loaded before the check: a story that has ended has freed
  // it, and every position would then look as if it named no scene.
  bool reindexed = false;
  if (!scenario::loadStoryIndex(state::session) ||
      !saves::resumableOrStop(state::session, temporary.view()) ||
      !saves::saveAndCloseStory(state::session) ||
      !saves::readUserFile(state::session, temporary.view()) ||
      !scenario::openStory(state::session, &reindexed)) {
    return false;
  }
  if (reindexed) saves::findPlaceAgain(state::session);
  console::setAuxColour(state::session, reader.auxColour);
  console::setColour(state::session, reader.textColour);
  return afterScenes(interpreter::runScene(state::session, reader.currentOffset));
}

bool quit() {
  console::write(state::session, kQuit);
  bool yes = false;
  if (!console::confirm(state::session, &yes)) return false;
  if (!yes) return true;
  if (!saves::saveAndCloseStory(state::session)) return false;
  scenario::freeIndex(state::session.story->index);
  return console::endReading(state::session, 0);
}

bool handleKey(std::uint8_t key) {
  switch (key) {
    case '7':
      return temporarySave();
    case '8':
      return reopenTemporarySave();
    case '9':
    case 'Q':
    case 'q':
      return quit();
    case '?':
      showHelp();
      return true;
    case kEnter:
      return takeChoice(1);
    default:
      return takeChoice(key - '0');
  }
}

}  // namespace

bool afterScenes(interpreter::SceneOutcome outcome) {
  switch (outcome) {
    case interpreter::SceneOutcome::kStop:
      return false;
    case interpreter::SceneOutcome::kEnd:
      if (!saves::saveAndCloseStory(state::session)) return false;
      scenario::freeIndex(state::session.story->index);
      return true;
    case interpreter::SceneOutcome::kChoices:
      return true;
  }
  return true;
}

bool readingLoop() {
  for (;;) {
    std::uint8_t key = 0;
    do {
      if (!console::readKey(state::session, &key)) return false;
    } while (!accepted(key));
    if (!handleKey(key)) return false;
    if (!state::storyOpen) return true;
  }
}

state::ByteString<32> formatVersion(std::int32_t version) {
  std::string text = std::to_string((version / 100) % 100);
  text.push_back('.');
  if (version > 20000) text.push_back('0');
  text.append(std::to_string(version % 100));
  state::ByteString<32> out;
  out.assign(text);
  return out;
}

void showHelp() {
  console::writeLine(state::session, kHelpTitle);
  std::int32_t textVersion =
      scenario::findLabel(state::session.story->index, scenario::kVersionLabel);
  if (textVersion != scenario::kNoTextVersion && textVersion != -1) {
    console::write(state::session, kTextVersion);
    console::write(state::session, formatVersion(textVersion).view());
    console::writeLine(state::session, "");
  }
  console::writeLine(state::session, kHelpChoices);
  console::writeLine(state::session, kHelpSaves);
}

bool askReadAgain(bool* again) {
  console::writeLine(state::session, "");
  console::setColour(state::session, 6);
  console::write(state::session, kFinished);
  std::uint8_t answer = 'N';
  if (!state::options.noRepeat) {
    console::write(state::session, kReadAgain);
    do {
      if (!console::readKey(state::session, &answer)) return false;
    } while (answer != 'N' && answer != 'Y' && answer != 'n' && answer != 'y');
  }
  console::setColour(state::session, state::kDefaultColour);
  console::writeLine(state::session, "");
  *again = answer == 'Y' || answer == 'y';
  return true;
}

}  // namespace program
