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

void takeChoice(int n) {
  const state::Label& target = reader.choices[n - 1].target;
  reader.currentLabel = target;
  reader.currentOffset = scenario::findLabel(state::session.story->index, target.view());
  afterScenes(interpreter::runScene(state::session, reader.currentOffset));
}

// There is one temporary save per scenario and save directory, but each
// reading has its own: another reader's key 7 would replace this reading's,
// and its key 8 would carry this reading into its own slot. So a reading
// that writes or reopens the temporary save holds it, as it holds its slot,
// until the reading ends. Another reader's key is refused with a line, and
// that reading goes on: nothing of it is lost, and its own slot is free.
void sayTemporarySaveInUse(const state::Path& temporary) {
  console::writeLine(std::string("The temporary save is in use by another reader: ") +
                     std::string(temporary.view()));
}

bool holdTemporarySave(const state::Path& temporary) {
  if (platform::lockUserFile(temporary.view(), platform::HeldFile::kTemporarySave)) return true;
  sayTemporarySaveInUse(temporary);
  return false;
}

// Two readers that claim a missing temporary save at once both hold it
// until one of them puts it in place: the other then writes nothing.
void temporarySave() {
  console::write(kTemporarySave);
  if (!console::confirm()) return;
  state::Path temporary = state::userFilePath(state::session, saves::kTemporarySaveExtension);
  if (!holdTemporarySave(temporary)) return;
  const bool written = saves::writeTemporarySave(state::session, temporary.view());
  goOnOrEnd(!state::session.stop.stopped);
  if (!written) sayTemporarySaveInUse(temporary);
}

void reopenTemporarySave() {
  state::Path temporary = state::userFilePath(state::session, saves::kTemporarySaveExtension);
  if (!platform::fileExists(temporary.view())) return;
  console::write(kOpenTemporarySave);
  if (!console::confirm()) return;
  if (!holdTemporarySave(temporary)) return;
  // The index is loaded before the check: a story that has ended has freed
  // it, and every position would then look as if it named no scene.
  goOnOrEnd(scenario::loadIndex(state::session.story->index, state::session));
  goOnOrEnd(saves::resumableOrStop(state::session, temporary.view()));
  goOnOrEnd(saves::saveAndCloseStory(state::session));
  goOnOrEnd(saves::readUserFile(state::session, temporary.view()));
  goOnOrEnd(scenario::openStory(state::session));
  console::setAuxColour(state::session, reader.auxColour);
  console::setColour(state::session, reader.textColour);
  afterScenes(interpreter::runScene(state::session, reader.currentOffset));
}

void quit() {
  console::write(kQuit);
  if (!console::confirm()) return;
  goOnOrEnd(saves::saveAndCloseStory(state::session));
  scenario::freeIndex(state::session.story->index);
  console::exitProgram(0);
}

void handleKey(std::uint8_t key) {
  switch (key) {
    case '7':
      temporarySave();
      break;
    case '8':
      reopenTemporarySave();
      break;
    case '9':
    case 'Q':
    case 'q':
      quit();
      break;
    case '?':
      showHelp();
      break;
    case kEnter:
      takeChoice(1);
      break;
    default:
      takeChoice(key - '0');
      break;
  }
}

}  // namespace

void goOnOrEnd(bool wentOn) {
  if (!wentOn) console::endWithStop(state::session);
}

void afterScenes(interpreter::SceneOutcome outcome) {
  switch (outcome) {
    case interpreter::SceneOutcome::kStop:
      console::endWithStop(state::session);
    case interpreter::SceneOutcome::kEnd:
      goOnOrEnd(saves::saveAndCloseStory(state::session));
      scenario::freeIndex(state::session.story->index);
      return;
    case interpreter::SceneOutcome::kChoices:
      return;
  }
}

void readingLoop() {
  for (;;) {
    std::uint8_t key = console::readKey();
    while (!accepted(key)) key = console::readKey();
    handleKey(key);
    if (!state::storyOpen) return;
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
  console::writeLine(kHelpTitle);
  std::int32_t textVersion =
      scenario::findLabel(state::session.story->index, scenario::kVersionLabel);
  if (textVersion != scenario::kNoTextVersion && textVersion != -1) {
    console::write(kTextVersion);
    console::write(formatVersion(textVersion).view());
    console::writeLine("");
  }
  console::writeLine(kHelpChoices);
  console::writeLine(kHelpSaves);
}

bool askReadAgain() {
  console::writeLine("");
  console::setColour(state::session, 6);
  console::write(kFinished);
  std::uint8_t answer = 'N';
  if (!state::options.noRepeat) {
    console::write(kReadAgain);
    do {
      answer = console::readKey();
    } while (answer != 'N' && answer != 'Y' && answer != 'n' && answer != 'y');
  }
  console::setColour(state::session, state::kDefaultColour);
  console::writeLine("");
  return answer == 'Y' || answer == 'y';
}

}  // namespace program
