// The journal of a reading (the --journal switch): what the reading started
// from (the book's identity, where and with which switches it was opened,
// the user files as they stood) and every key and typed line since, each
// written to the disk as it arrives, with the user files after each save of
// the reading; and taking an unfinished one up again by handing its keys to
// the reader before any new one, over the user files as they began. Owns the journal's
// file while the program runs; the reader sees it only as the
// state::InputJournal its key reads pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/journal_file.h"
#include "state/input_journal.h"

namespace program {

// The program's own switch that turns the journal on; the DOS reader had
// none, so without it nothing is written and nothing changes.
constexpr std::string_view kJournalSwitch = "--journal";

// A user file as a journal records it: its DOS path and its bytes, or
// missing.
struct UserFileCopy {
  std::string path;
  bool present = false;
  std::string bytes;
  bool operator==(const UserFileCopy&) const = default;
};

// One thing the reader took from the user.
struct JournalEntry {
  bool isLine = false;
  std::uint8_t key = 0;
  std::string line;
  bool representable = true;
  bool operator==(const JournalEntry&) const = default;
};

// A journal's contents. `book` is the book's identity; `place` where and
// with what it was opened (the working folder, the story argument and the
// switches); `besideBook` where the reading kept its user files (beside the
// book, or in the working folder for read-only media); `files` the user
// files at the start, `saved` as the reading's last save left them (the
// same when it saved nothing).
struct JournalRecord {
  std::string book;
  std::string place;
  bool besideBook = true;
  std::vector<UserFileCopy> files;
  std::vector<JournalEntry> entries;
  std::vector<UserFileCopy> saved;
};

// The bytes of a journal's start, and of one entry appended to it.
std::string encodeJournalStart(const JournalRecord& record);
std::string encodeJournalEntry(const JournalEntry& entry);
// The bytes that record the user files after a save of the reading.
std::string encodeJournalSave(const std::vector<UserFileCopy>& files);
// False for bytes that are no journal. An entry cut short at the end (the
// process died while writing it) is dropped, as is everything after a
// start cut short.
bool decodeJournal(std::string_view bytes, JournalRecord* record);

class Journal final : public state::InputJournal {
 public:
  // Opens the journal of the book the start-up variables name, opened with
  // `place`. False, after a line that says why, when none can be kept.
  bool open(std::string place);
  // When the journal holds an unfinished reading of this book opened the
  // same way, over user files that are still as it found them, asks
  // whether to go on with it; on Y its keys are replayed. Otherwise says
  // why it is not taken up, when there is one. False when the input ended
  // at the question.
  bool offerToGoOn();
  // A reading begins: its first key starts the journal anew, unless one
  // taken up is being replayed.
  void beginReading();
  // The reading is over (Q, an ending, a stop of the reader): so is its
  // journal.
  void endReading();

  bool replayKey(std::uint8_t* key) override;
  bool replayLine(std::string* line, bool* representable) override;
  void noteKey(std::uint8_t key) override;
  void noteLine(std::string_view line, bool representable) override;

 private:
  bool start();
  void beforeRead();
  void endReplay();
  void append(std::string_view bytes);
  void drop();

  platform::JournalFile file_;
  std::string path_;
  std::string book_;
  std::string place_;
  bool reading_ = false;
  bool started_ = false;
  // The user files as the journal last recorded them, and the count of
  // saves of this process when it did.
  std::vector<UserFileCopy> savedFiles_;
  std::uint64_t seenSaves_ = 0;
  std::vector<JournalEntry> replay_;
  std::size_t replayed_ = 0;
};

}  // namespace program
