// The locks: of the user files a reading holds, and of a folder's books
// while a pack writes them or a reader opens them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/files_posix.h"

namespace platform {

namespace {

HeldLock heldLocks[2];

HeldLock& heldLock(HeldFile which) { return heldLocks[which == HeldFile::kSlot ? 0 : 1]; }

void release(HeldLock* held) {
  if (held->fd >= 0) ::close(held->fd);
  held->fd = -1;
  held->path.clear();
}

}  // namespace

HeldLock* lockHeldOn(const std::string& path) {
  for (HeldLock& held : heldLocks) {
    if (!held.path.empty() && held.path == path) return &held;
  }
  return nullptr;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `fd` is still the file at `path`: a start-up clean-up may have
// removed a temporary file between its creation and its lock.
bool stillThere(int fd, const std::string& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(opened, named);
}

// Locks the file that now stands at a claimed path, if no one holds it.
bool takeHeldLock(HeldLock* held) {
  int fd = ::open(held->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillThere(fd, held->path)) {
    ::close(fd);
    return false;
  }
  held->fd = fd;
  return true;
}

bool lockUserFile(std::string_view dosPath, HeldFile which) {
  std::string path = followLinks(resolvePath(dosPath));
  HeldLock& held = heldLock(which);
  // Letting go first would leave a moment in which another reader could
  // take the file.
  if (held.fd >= 0 && held.path == path) return true;
  release(&held);
  // One file under two roles (a link from one to the other) is held once;
  // a second lock of this process on it would only block the first.
  if (lockHeldOn(path) != nullptr) return true;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) held.path = path;
      // A file that cannot be opened holds no reading to lose; reading it
      // reports what is wrong with it.
      return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return errno != EWOULDBLOCK;
    }
    // A save by the holder may have put a new file in place meanwhile; the
    // lock counts only on the file that is there now.
    if (stillThere(fd, path)) {
      held.fd = fd;
      held.path = path;
      return true;
    }
    ::close(fd);
  }
  return true;
}

void unlockUserFiles() {
  for (HeldLock& held : heldLocks) release(&held);
}

LockResult lockFolder(std::string_view dosDirectory, bool exclusive, bool wait, FolderLock* lock) {
  unlockFolder(lock);
  std::string directory = dosDirectory.empty() ? std::string(".") : resolvePath(dosDirectory);
  if (directory.empty()) directory = ".";
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LockResult::kFailed;
  int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return LockResult::kBusy;
  }
  // Any other refusal is a filesystem without locks, where nobody can hold
  // one against this process either.
  lock->fd = fd;
  return LockResult::kTaken;
}

void unlockFolder(FolderLock* lock) {
  if (lock->fd >= 0) ::close(lock->fd);
  lock->fd = -1;
}

}  // namespace platform
