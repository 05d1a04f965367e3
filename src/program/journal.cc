// The journal's format (a magic line, then records of a tag byte, a 32-bit
// little-endian length and that many bytes) and when it is written, taken
// up and ended.
#include "program/journal.h"

#include "console/console.h"
#include "platform/archive.h"
#include "platform/files.h"
#include "platform/host_console.h"
#include "program/slot_menu.h"
#include "state/reader_state.h"

namespace program {

namespace {

constexpr std::string_view kMagic = "ZODEDU JOURNAL 1\n";
constexpr char kBookTag = 'B';
constexpr char kPlaceTag = 'P';
constexpr char kBesideBookTag = 'D';
constexpr char kFileTag = 'F';
constexpr char kKeyTag = 'K';
constexpr char kLineTag = 'L';
constexpr char kSaveTag = 'S';

// 中断したところから続けますか？ (Y/N)
constexpr std::string_view kGoOnQuestion =
    "\x92\x86\x92"
    "f\x82\xb5\x82\xbd\x82\xc6\x82\xb1\x82\xeb\x82\xa9\x82\xe7\x91\xb1\x82\xaf\x82\xdc\x82\xb7"
    "\x82\xa9\x81H (Y/N)";

constexpr std::string_view kUserFileExtensions[] = {".K01", ".K02", ".K03", ".K04", ".KT$"};

void putRecord(std::string* out, char tag, std::string_view payload) {
  out->push_back(tag);
  auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(length >> (8 * i)));
  out->append(payload);
}

// The next record of `bytes` at `*at`; false at the end or when it is cut
// short.
bool takeRecord(std::string_view bytes, std::size_t* at, char* tag, std::string_view* payload) {
  if (bytes.size() - *at < 5) return false;
  *tag = bytes[*at];
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[*at + 1 + i])) << (8 * i);
  }
  if (bytes.size() - *at - 5 < length) return false;
  *payload = bytes.substr(*at + 5, length);
  *at += 5 + length;
  return true;
}

// The whole of a file through the file services, which also see the files
// of a book held in memory. False when it cannot be read.
bool readWhole(std::string_view dosPath, std::string* bytes) {
  bytes->clear();
  platform::File file;
  if (!platform::openForReading(dosPath, &file)) return false;
  bool ok = true;
  char buffer[8192];
  for (std::int64_t offset = 0;;) {
    std::size_t got = 0;
    ok = platform::readAt(file, offset, buffer, sizeof buffer, &got);
    if (!ok || got == 0) break;
    bytes->append(buffer, got);
    offset += static_cast<std::int64_t>(got);
  }
  platform::closeFile(&file);
  return ok;
}

// The user files of the book as they stand, where the reader may keep them:
// beside the book, and in the working folder (a book on read-only media).
std::vector<UserFileCopy> userFilesNow() {
  std::vector<UserFileCopy> files;
  for (std::string_view extension : kUserFileExtensions) {
    UserFileCopy beside{
        std::string(state::scenarioPath(state::session, extension).view()), false, {}};
    beside.present = readWhole(beside.path, &beside.bytes);
    files.push_back(std::move(beside));
    if (state::scenarioDirectory.length == 0) continue;
    UserFileCopy here{std::string(state::scenarioName.view()) + std::string(extension), false, {}};
    here.present = readWhole(here.path, &here.bytes);
    files.push_back(std::move(here));
  }
  return files;
}

void say(std::string_view line) {
  std::string text("zodedu: ");
  text.append(line);
  platform::writeOutputLine(*state::session.host, text);
}

std::string filePayload(const UserFileCopy& file) {
  std::string payload = file.path;
  payload.push_back('\0');
  payload.push_back(file.present ? '1' : '0');
  payload.append(file.bytes);
  return payload;
}

bool takeFile(std::string_view payload, UserFileCopy* file) {
  std::size_t end = payload.find('\0');
  if (end == std::string_view::npos || end + 1 >= payload.size()) return false;
  *file = UserFileCopy{std::string(payload.substr(0, end)), payload[end + 1] == '1',
                       std::string(payload.substr(end + 2))};
  return true;
}

}  // namespace

std::string encodeJournalStart(const JournalRecord& record) {
  std::string out(kMagic);
  putRecord(&out, kBookTag, record.book);
  putRecord(&out, kPlaceTag, record.place);
  putRecord(&out, kBesideBookTag, record.besideBook ? "1" : "0");
  for (const UserFileCopy& file : record.files) putRecord(&out, kFileTag, filePayload(file));
  for (const JournalEntry& entry : record.entries) out.append(encodeJournalEntry(entry));
  return out;
}

std::string encodeJournalEntry(const JournalEntry& entry) {
  std::string out;
  if (!entry.isLine) {
    putRecord(&out, kKeyTag, std::string_view(reinterpret_cast<const char*>(&entry.key), 1));
    return out;
  }
  std::string payload(1, entry.representable ? '1' : '0');
  payload.append(entry.line);
  putRecord(&out, kLineTag, payload);
  return out;
}

// A save's record holds the files as records of their own.
std::string encodeJournalSave(const std::vector<UserFileCopy>& files) {
  std::string payload;
  for (const UserFileCopy& file : files) putRecord(&payload, kFileTag, filePayload(file));
  std::string out;
  putRecord(&out, kSaveTag, payload);
  return out;
}

bool decodeJournal(std::string_view bytes, JournalRecord* record) {
  *record = JournalRecord{};
  if (bytes.substr(0, kMagic.size()) != kMagic) return false;
  std::size_t at = kMagic.size();
  char tag = 0;
  std::string_view payload;
  bool haveBook = false, havePlace = false;
  while (takeRecord(bytes, &at, &tag, &payload)) {
    const bool atStart = record->entries.empty();
    if (tag == kBookTag && atStart && !haveBook) {
      record->book.assign(payload);
      haveBook = true;
    } else if (tag == kPlaceTag && atStart && !havePlace) {
      record->place.assign(payload);
      havePlace = true;
    } else if (tag == kBesideBookTag && atStart && payload.size() == 1) {
      record->besideBook = payload[0] == '1';
    } else if (tag == kFileTag && atStart) {
      record->files.emplace_back();
      if (!takeFile(payload, &record->files.back())) return false;
      record->saved = record->files;
    } else if (tag == kSaveTag) {
      record->saved.clear();
      std::size_t in = 0;
      char fileTag = 0;
      std::string_view filePayload;
      while (takeRecord(payload, &in, &fileTag, &filePayload)) {
        record->saved.emplace_back();
        if (fileTag != kFileTag || !takeFile(filePayload, &record->saved.back())) return false;
      }
      if (in != payload.size()) return false;
    } else if (tag == kKeyTag && payload.size() == 1) {
      record->entries.push_back({false, static_cast<std::uint8_t>(payload[0]), {}, true});
    } else if (tag == kLineTag && !payload.empty()) {
      record->entries.push_back({true, 0, std::string(payload.substr(1)), payload[0] == '1'});
    } else {
      return false;
    }
  }
  // A start cut short holds no key, and so nothing to go on with.
  if (!haveBook || !havePlace) record->entries.clear();
  return true;
}

bool Journal::open(std::string place) {
  std::string story, index;
  const bool read = readWhole(state::scenarioPath(state::session, ".KTB").view(), &story) &&
                    readWhole(state::scenarioPath(state::session, ".KTJ").view(), &index);
  book_ = read ? platform::bookIdentity(story, index) : "";
  if (book_.empty()) {
    say("no journal is kept: this reader cannot tell the book's identity");
    return false;
  }
  const std::string folder = platform::journalFolder();
  if (folder.empty()) {
    say("no journal is kept: neither XDG_STATE_HOME nor HOME is set");
    return false;
  }
  path_ = folder + book_ + ".journal";
  place_ = std::move(place);
  switch (platform::openJournal(path_, &file_)) {
    case platform::JournalOpen::kOpened:
      return true;
    case platform::JournalOpen::kBusy:
      say("no journal is kept: another reader keeps this book's journal");
      return false;
    case platform::JournalOpen::kFailed:
      break;
  }
  say("no journal is kept: cannot write " + path_);
  return false;
}

bool Journal::offerToGoOn() {
  std::string bytes;
  JournalRecord record;
  if (!platform::readJournal(file_, &bytes) || bytes.empty()) return true;
  if (!decodeJournal(bytes, &record)) {
    say("the journal is damaged and is not taken up: " + path_);
    return true;
  }
  if (record.entries.empty()) return true;
  if (record.book != book_ || record.place != place_) {
    say("the unfinished reading was opened in another folder or with other switches, "
        "and is not taken up");
    return true;
  }
  // Read-only media, or media no longer so, would have the reading taken
  // up find its user files elsewhere than it did.
  if (record.besideBook != userFilesBesideBook()) {
    say("the user files would now be kept in another folder than the unfinished reading "
        "kept them, so it is not taken up");
    return true;
  }
  if (record.saved != userFilesNow()) {
    say("the user files have changed since the unfinished reading began, "
        "so it is not taken up");
    return true;
  }
  platform::writeOutput(*state::session.host, kGoOnQuestion);
  int key = 0;
  do {
    key = platform::readKeyByte(*state::session.host);
    if (key < 0) return false;
  } while (key != 'Y' && key != 'y' && key != 'N' && key != 'n');
  platform::writeOutputLine(*state::session.host, "");
  if (key == 'N' || key == 'n') {
    // Starting afresh ends the journal put aside.
    platform::rewriteJournal(&file_, "");
    return true;
  }
  // The reading read its user files as they were at its start; what it
  // saves again on the way is on the disk already.
  std::vector<platform::ViewedFile> view;
  for (const UserFileCopy& copy : record.files)
    view.push_back({copy.path, copy.present, copy.bytes});
  platform::beginReplayView(view);
  savedFiles_ = std::move(record.saved);
  replay_ = std::move(record.entries);
  replayed_ = 0;
  started_ = true;
  return true;
}

void Journal::beginReading() {
  reading_ = true;
  if (replayed_ < replay_.size()) return;
  started_ = false;
}

void Journal::endReading() {
  reading_ = false;
  started_ = false;
  endReplay();
  platform::removeJournal(&file_);
}

void Journal::endReplay() {
  if (replay_.empty()) return;
  replay_.clear();
  replayed_ = 0;
  platform::endReplayView();
  seenSaves_ = platform::committedReplacements();
}

// A save the reading made since the last key is recorded before the next
// is read, so that a later start finds the user files as the journal says
// the reading left them.
void Journal::beforeRead() {
  if (!reading_ || !started_ || path_.empty()) return;
  const std::uint64_t saves = platform::committedReplacements();
  if (saves == seenSaves_) return;
  seenSaves_ = saves;
  std::vector<UserFileCopy> files = userFilesNow();
  if (files == savedFiles_) return;
  append(encodeJournalSave(files));
  savedFiles_ = std::move(files);
}

bool Journal::replayKey(std::uint8_t* key) {
  if (replayed_ >= replay_.size() || replay_[replayed_].isLine) {
    endReplay();
    beforeRead();
    return false;
  }
  *key = replay_[replayed_++].key;
  return true;
}

bool Journal::replayLine(std::string* line, bool* representable) {
  if (replayed_ >= replay_.size() || !replay_[replayed_].isLine) {
    endReplay();
    beforeRead();
    return false;
  }
  const JournalEntry& entry = replay_[replayed_++];
  *line = entry.line;
  *representable = entry.representable;
  return true;
}

void Journal::noteKey(std::uint8_t key) { append(encodeJournalEntry({false, key, {}, true})); }

void Journal::noteLine(std::string_view line, bool representable) {
  append(encodeJournalEntry({true, 0, std::string(line), representable}));
}

// The user files are taken as they stand at the reading's first key, after
// the slot list has made those that were missing: a reading taken up makes
// none, and finds them as this one did.
bool Journal::start() {
  if (file_.fd < 0 && platform::openJournal(path_, &file_) != platform::JournalOpen::kOpened) {
    return false;
  }
  JournalRecord record{book_, place_, userFilesBesideBook(), userFilesNow(), {}, {}};
  if (!platform::rewriteJournal(&file_, encodeJournalStart(record))) return false;
  savedFiles_ = std::move(record.files);
  seenSaves_ = platform::committedReplacements();
  started_ = true;
  return true;
}

void Journal::append(std::string_view bytes) {
  if (!reading_ || path_.empty()) return;
  if (!started_ && !start()) {
    drop();
    return;
  }
  if (!platform::appendJournal(&file_, bytes)) drop();
}

// A journal that cannot be written in full would take the reader
// elsewhere than it was: it goes, and the reading goes on without one.
void Journal::drop() {
  platform::removeJournal(&file_);
  path_.clear();
  reading_ = false;
}

}  // namespace program
