// The journal's file through POSIX: an advisory lock that the kernel drops
// with the process, appends that reach the disk before the next key.
#include "platform/journal_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace platform {

namespace {

bool writeEverything(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return ::fdatasync(fd) == 0;
}

// The folders the journal lies in that are missing, made as the user's
// own (0700), as the state folder should be.
void makeFolders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    ::mkdir(made.c_str(), 0700);
  }
}

}  // namespace

std::string journalFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/zodedu/";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return std::string(home) + "/.local/state/zodedu/";
}

JournalOpen openJournal(const std::string& path, JournalFile* journal) {
  makeFolders(std::filesystem::path(path).parent_path());
  // The journal holds what a reader typed: it is the user's own.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return JournalOpen::kFailed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? JournalOpen::kBusy : JournalOpen::kFailed;
  }
  journal->fd = fd;
  journal->path = path;
  return JournalOpen::kOpened;
}

bool readJournal(const JournalFile& journal, std::string* bytes) {
  bytes->clear();
  char buffer[8192];
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(journal.fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

bool rewriteJournal(JournalFile* journal, std::string_view bytes) {
  return ::ftruncate(journal->fd, 0) == 0 && writeEverything(journal->fd, bytes);
}

bool appendJournal(JournalFile* journal, std::string_view bytes) {
  return writeEverything(journal->fd, bytes);
}

void removeJournal(JournalFile* journal) {
  if (journal->fd < 0) return;
  // Unlinked while still locked, so no other reader takes up what is being
  // removed.
  ::unlink(journal->path.c_str());
  ::close(journal->fd);
  journal->fd = -1;
}

}  // namespace platform
