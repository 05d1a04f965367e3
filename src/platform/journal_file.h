// The file of a reading's journal: its folder under the user's state
// folder, opened and locked by the one reader that keeps it, rewritten at a
// new start and appended to at each key, every write synced before the
// reader goes on. Owns no globals; every failure is a return value.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// $XDG_STATE_HOME/zodedu/ ($HOME/.local/state/zodedu/ when XDG_STATE_HOME
// is unset or not absolute), with its "/". Empty when neither is set.
std::string journalFolder();

struct JournalFile {
  int fd = -1;
  std::string path;
};

enum class JournalOpen { kOpened, kBusy, kFailed };
// Opens the journal at `path` (a host path), making it and its folder when
// missing, and locks it for this process. kBusy: another running reader
// keeps it. kFailed: it cannot be made or opened, or is a link.
JournalOpen openJournal(const std::string& path, JournalFile* journal);
// The whole file as it stands. False on a read error.
bool readJournal(const JournalFile& journal, std::string* bytes);
// Replaces what the file holds by `bytes`. False when a write or the sync
// fails; the file may then hold a part of them.
bool rewriteJournal(JournalFile* journal, std::string_view bytes);
// Appends `bytes` and syncs them. False when a write or the sync fails.
bool appendJournal(JournalFile* journal, std::string_view bytes);
// Removes the file and lets go of it: the reading it kept is over.
void removeJournal(JournalFile* journal);

}  // namespace platform
