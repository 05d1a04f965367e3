#include "program/slot_menu.h"

#include <string>

#include "console/console.h"
#include "interpreter/reading.h"
#include "interpreter/scene_runner.h"
#include "platform/files.h"
#include "platform/host_console.h"
#include "program/reading_loop.h"
#include "program/start_up.h"
#include "saves/text_file.h"
#include "saves/user_file.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace program {

namespace {

constexpr std::string_view kBanner = "KTB Browser for DOS v1.12 / zodedu";
// [ ゲーム中、「？」キーを押すとキー操作一覧を見ることができます ]
constexpr std::string_view kHelpHint =
    "[ \x83Q\x81[\x83\x80\x92\x86\x81"
    "A\x81u\x81H\x81v\x83L\x81[\x82\xf0\x89\x9f\x82\xb7\x82\xc6"
    "\x83L\x81[\x91\x80\x8d\xec\x88\xea\x97\x97\x82\xf0\x8c\xa9\x82\xe9\x82\xb1\x82\xc6\x82\xaa"
    "\x82\xc5\x82\xab\x82\xdc\x82\xb7 ]";
// 未使用ファイルです。
constexpr std::string_view kUnused =
    "\x96\xa2\x8eg\x97p\x83t\x83@\x83"
    "C\x83\x8b\x82\xc5\x82\xb7\x81"
    "B";
// 使用中です。
constexpr std::string_view kInUse =
    "\x8eg\x97p\x92\x86\x82\xc5\x82\xb7\x81"
    "B";
// 選択してください.(1-4:ファイルを選択, 5-8: ファイルを初期化)
constexpr std::string_view kChoosePrompt =
    "\x91I\x91\xf0\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2.(1-4:\x83t\x83@\x83"
    "C\x83\x8b"
    "\x82\xf0\x91I\x91\xf0, 5-8: \x83t\x83@\x83"
    "C\x83\x8b\x82\xf0\x8f\x89\x8a\xfa\x89\xbb)";
// ユーザーファイルを書き込めません.
constexpr std::string_view kCannotWriteUserFiles =
    "\x83\x86\x81[\x83U\x81[\x83t\x83@\x83"
    "C\x83\x8b\x82\xf0\x8f\x91\x82\xab\x8d\x9e\x82\xdf"
    "\x82\xdc\x82\xb9\x82\xf1.";
// を入力して下さい
constexpr std::string_view kPleaseEnter =
    "\x82\xf0\x93\xfc\x97\xcd\x82\xb5\x82\xc4\x89\xba\x82\xb3\x82\xa2";
// 初期値 :
constexpr std::string_view kInitialValue = "\x8f\x89\x8a\xfa\x92l : ";

constexpr std::string_view kUnusedPosition = "KTBSTART";
constexpr std::string_view kNeverAsked = scenario::kUnusedParameter;

void setSlotExtension(int slot) {
  state::slotExtension.assign(".K0");
  state::slotExtension.appendByte(static_cast<std::uint8_t>('0' + slot));
}

// Proves that user files can be created in the current directory. The
// empty file is left in place. It proves nothing about a place a link leads
// to, and whatever the link names would be emptied, so a link there stops.
bool writeTest() {
  if (platform::linkKind(kWriteTestFile) != platform::LinkKind::kNoLink) {
    return console::stopReading(state::session, "The write-test file is a link: ", kWriteTestFile);
  }
  platform::Replacement replacement;
  if (!platform::beginReplace(kWriteTestFile, &replacement) ||
      !platform::commitReplace(&replacement)) {
    platform::abandonReplace(&replacement);
    return console::stopReading(state::session, kCannotWriteUserFiles);
  }
  return true;
}

state::Path slotPath() { return state::userFilePath(state::session, state::slotExtension.view()); }

bool userFileMissing() { return !platform::fileExists(slotPath().view()); }

// User files go to the current directory: each slot that has no file here
// yet gets a copy of the scenario's own, or a fresh file when the scenario
// ships none. A start cut short (a full disk, a kill) leaves some copies
// made and others not; the next start makes the rest, so the saves on the
// media are never hidden behind a half-made set. Each copy is put in place
// whole or not at all.
bool copyUserFilesHere() {
  // Every save still to copy is proven readable before the first copy is
  // made, so that such a stop leaves nothing behind.
  for (int slot = 1; slot <= state::kSlotCount; ++slot) {
    setSlotExtension(slot);
    if (!userFileMissing()) continue;
    state::Path source = state::scenarioPath(state::session, state::slotExtension.view());
    if (!saves::readableOrStop(state::session, saves::TextFileReader(source.view()),
                               source.view())) {
      return false;
    }
  }
  for (int slot = 1; slot <= state::kSlotCount; ++slot) {
    setSlotExtension(slot);
    if (!userFileMissing()) continue;
    state::Path source = state::scenarioPath(state::session, state::slotExtension.view());
    const bool copied = platform::fileExists(source.view())
                            ? saves::readUserFile(state::session, source.view()) &&
                                  saves::writeUserFile(state::session, slotPath().view())
                            : saves::writeFreshUserFile(state::session, slotPath().view());
    if (!copied) return false;
  }
  return true;
}

// A gamebook folder may carry links in place of its user files, and a save
// follows a link. One that a save must not go through stops the reader
// here, before the first file of the reading is written: a missing slot
// made fresh, a copy, or the write test.
bool stopOnLinksASaveMustNotFollow() {
  for (int slot = 1; slot <= state::kSlotCount; ++slot) {
    setSlotExtension(slot);
    if (!saves::safeToReplaceOrStop(state::session, slotPath().view())) return false;
  }
  return saves::safeToReplaceOrStop(
      state::session, state::userFilePath(state::session, saves::kTemporarySaveExtension).view());
}

bool chooseSaveLocation() {
  if (userFilesBesideBook()) {
    state::saveDirectory.assign(state::scenarioDirectory);
    return stopOnLinksASaveMustNotFollow();
  }
  state::saveDirectory.clear();
  return stopOnLinksASaveMustNotFollow() && writeTest() && copyUserFilesHere();
}

// A scenario shipped without some of its user files still lists four
// slots: the missing ones are made fresh, as initializing them would.
bool createMissingUserFiles() {
  // The list stops on a user file it cannot read; that stop comes first, so
  // that it leaves no fresh file behind.
  for (int slot = 1; slot <= state::kSlotCount; ++slot) {
    setSlotExtension(slot);
    if (!saves::readableOrStop(state::session, saves::TextFileReader(slotPath().view()),
                               slotPath().view())) {
      return false;
    }
  }
  for (int slot = 1; slot <= state::kSlotCount; ++slot) {
    setSlotExtension(slot);
    if (userFileMissing() && !saves::writeFreshUserFile(state::session, slotPath().view())) {
      return false;
    }
  }
  return true;
}

void writeSlotState(int slot, saves::TextFileReader& file) {
  state::Text position;
  file.readLine(&position);
  state::slotUnused[slot - 1] = position == kUnusedPosition;
  if (state::slotUnused[slot - 1]) {
    console::writeLine(state::session, kUnused);
    return;
  }
  state::Text name;
  state::Text value;
  file.readLine(&name);
  file.readLine(&value);
  if (name == kNeverAsked && value == kNeverAsked) {
    console::writeLine(state::session, kInUse);
    return;
  }
  std::string line(name.view());
  line.push_back(':');
  line.append(value.view());
  console::writeLine(state::session, line);
}

// Two readings of one slot would each save over the other, and the one
// saved last would silently win; the second to pick the slot is stopped
// before it writes anything.
bool lockSlotOrStop() {
  if (platform::lockUserFile(slotPath().view(), platform::HeldFile::kSlot)) return true;
  return console::stopReading(state::session, saves::kInUseByAnotherReader, slotPath().view());
}

// The slot chosen (1 to 4), or 0 when the reading cannot go on.
int takeSlotKey() {
  for (;;) {
    std::uint8_t key = 0;
    if (!console::readKey(state::session, &key)) return 0;
    if (key < '1' || key > '8') continue;
    int slot = (key - '1') % state::kSlotCount + 1;
    setSlotExtension(slot);
    if (!lockSlotOrStop()) return 0;
    if (key <= '4') return slot;
    if (!saves::initializeSlot(state::session, slotPath().view()) || !showSlotList()) return 0;
  }
}

// A value goes into a user file as one line of text, where a CR would end
// it early and a Ctrl-Z would end the whole file; a terminal lets Ctrl-V
// type either. No control byte has a place in a name, so all of them go.
std::string withoutControlBytes(std::string line) {
  std::erase_if(line, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  return line;
}

}  // namespace

bool userFilesBesideBook() {
  platform::DirectoryEntry first =
      platform::findFile(state::scenarioPath(state::session, ".K01").view());
  // A save replaces its file through a new file in the same directory, so a
  // user file 1 with write permission in a directory that cannot be written
  // (a shared install) is as read-only as one on read-only media.
  return (!first.found || !first.readOnly) &&
         platform::directoryWritable(state::scenarioDirectory.view());
}

bool showSlotList() {
  console::clearScreen(state::session);
  for (int slot = 1; slot <= state::kSlotCount; ++slot) {
    setSlotExtension(slot);
    state::Path path = slotPath();
    saves::TextFileReader file(path.view());
    if (!saves::readableOrStop(state::session, file, path.view())) return false;
    state::Text title;
    file.readLine(&title);
    if (slot == 1) {
      console::writeLine(state::session, kBanner);
      console::writeLine(state::session, "");
      console::writeLine(state::session, kHelpHint);
      console::writeLine(state::session, "");
      std::string line("***** ");
      line.append(title.view());
      line.append(" *****");
      console::writeLine(state::session, line);
      console::writeLine(state::session, "");
    }
    std::string label("File ");
    label.push_back(static_cast<char>('0' + slot));
    label.append(" : ");
    console::write(state::session, label);
    writeSlotState(slot, file);
    console::writeLine(state::session, "");
  }
  console::writeLine(state::session, kChoosePrompt);
  return true;
}

bool askParameters() {
  for (state::Parameter& parameter : state::reader.parameters) {
    if (parameter.name == kNeverAsked) continue;
    std::string question(parameter.name.view());
    question.append(kPleaseEnter);
    console::writeLine(state::session, question);
    std::string initial(kInitialValue);
    initial.append(parameter.value.view());
    console::writeLine(state::session, initial);
    for (;;) {
      console::write(state::session, "->");
      bool representable = true;
      std::string line;
      if (!console::readLine(state::session, &line, &representable)) return false;
      line = withoutControlBytes(std::move(line));
      if (!representable || line.size() > state::kMaxParameterBytes) continue;
      if (!line.empty()) parameter.value.assign(line);
      break;
    }
  }
  return true;
}

namespace {

bool hasStartScene() {
  if (state::session.story->index.count >= 1) return true;
  return console::stopReading(
      state::session, "The label index has no entries: a fresh reading has no start scene.");
}

}  // namespace

bool selectSlot() {
  // The slot and the temporary save of the reading before are free until
  // this reading takes them again.
  platform::unlockUserFiles();
  if (!chooseSaveLocation() || !createMissingUserFiles() || !showSlotList()) return false;
  const int slot = takeSlotKey();
  if (slot == 0) return false;
  if (!scenario::loadStoryIndex(state::session) ||
      !saves::readUserFile(state::session, slotPath().view())) {
    return false;
  }
  const bool fresh = state::slotUnused[slot - 1];
  if (fresh) {
    // Checked before the questions, so that nobody types in values for a
    // reading that cannot start.
    if (!hasStartScene()) return false;
    if (!askParameters()) return false;
    interpreter::startAtFirstScene(state::session);
  }
  bool reindexed = false;
  if (!scenario::openStory(state::session, &reindexed)) return false;
  // A pack put another book in place meanwhile: the reading starts at its
  // start scene, or takes up the slot's place by the label that names it.
  if (reindexed && fresh) {
    if (!hasStartScene()) return false;
    interpreter::startAtFirstScene(state::session);
  } else if (reindexed) {
    saves::findPlaceAgain(state::session);
  }
  return afterScenes(interpreter::startReading(state::session));
}

}  // namespace program
