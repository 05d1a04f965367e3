// Atomic replacement: a temporary file beside the target, locked while it
// is written, synced and renamed over it; and the record of it that the
// signal handlers remove.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/files_posix.h"

namespace platform {

namespace {

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

void syncDirectory(const std::string& directory) {
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The temporary file of the save under way, for the signal handlers that
// remove it: a fixed buffer, since a handler may not allocate.
char pendingTemporary[kMaxPathBytes + 1];

volatile sig_atomic_t temporaryPending = 0;

// Holds off the signals that remove the pending temporary, while the file
// is made or put in place and the record of it changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&held, signalNumber);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

void recordPending(const std::string& path) {
  temporaryPending = 0;
  if (path.empty() || path.size() > kMaxPathBytes) return;
  path.copy(pendingTemporary, path.size());
  pendingTemporary[path.size()] = '\0';
  temporaryPending = 1;
}

#if defined(__linux__) && defined(O_TMPFILE)
// Makes the file unnamed, locks it and only then gives it a name from
// `pattern`, so that no clean-up ever sees it unlocked. -1 where the
// filesystem or the system cannot (no O_TMPFILE, no /proc), or on failure.
int createLockedBeforeNamed(const std::string& pattern, std::string* path) {
  std::string directory = pattern.substr(0, pattern.find_last_of('/') + 1);
  int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kUnique = 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kUnique];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
    std::string name = pattern.substr(0, pattern.size() - kUnique);
    for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      path->assign(name);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  ::close(fd);
  return -1;
}
#endif

// Makes a temporary file from `pattern` (ending in XXXXXX), locked for as
// long as it is open, so that the clean-up at start-up can tell it from one
// that a killed reader left. Recorded for the signal handlers. -1 on failure.
int createTemporary(const std::string& pattern, std::string* path) {
  SignalsHeld held;
#if defined(__linux__) && defined(O_TMPFILE)
  if (int fd = createLockedBeforeNamed(pattern, path); fd >= 0) {
    recordPending(*path);
    return fd;
  }
#endif
  // Elsewhere the file has its name before its lock, and a clean-up may
  // take it in between: then another is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    path->assign(name.data());
    // A filesystem without locks still takes the save; the clean-up, which
    // cannot lock there either, then leaves every temporary file alone.
    bool locked = ::flock(fd, LOCK_EX) == 0 || errno != EINTR;
    bool there = stillThere(fd, *path);
    if (locked && there) {
      recordPending(*path);
      return fd;
    }
    if (there) ::unlink(path->c_str());
    ::close(fd);
  }
  return -1;
}

void dropTemporary(std::string* path) {
  SignalsHeld held;
  if (!path->empty()) ::unlink(path->c_str());
  path->clear();
  temporaryPending = 0;
}

enum class PutIfMissing { kPut, kSomethingThere, kUnsupported, kFailed };

// Renames the temporary file to the target unless the target exists. A
// filesystem that cannot rename so says kUnsupported, and the caller
// renames as it would anyway.
PutIfMissing putInPlaceIfMissing(Replacement* replacement) {
#ifndef RENAME_NOREPLACE
  // A C library without the call (the browser's) has one reader per file
  // system anyway.
  (void)replacement;
  return PutIfMissing::kUnsupported;
#else
  SignalsHeld held;
  if (::renameat2(AT_FDCWD, replacement->temporaryPath.c_str(), AT_FDCWD,
                  replacement->targetPath.c_str(), RENAME_NOREPLACE) == 0) {
    temporaryPending = 0;
    replacement->temporaryPath.clear();
    return PutIfMissing::kPut;
  }
  if (errno == EEXIST) return PutIfMissing::kSomethingThere;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return PutIfMissing::kUnsupported;
  return PutIfMissing::kFailed;
#endif
}

}  // namespace

bool beginReplace(std::string_view dosPath, Replacement* replacement, LinkRule links) {
  *replacement = Replacement{};
  bool present = false;
  if (inReplayView(dosPath, &present) != nullptr) {
    replacement->intoReplayView = true;
    replacement->replayPath = std::string(dosPath);
    return true;
  }
  if (heldInMemory(dosPath) != nullptr) return false;
  std::string resolved = resolvePath(dosPath);
  LinkKind kind = linkKindAt(resolved);
  if (kind == LinkKind::kRefused || (kind != LinkKind::kNoLink && links == LinkRule::kRefuse)) {
    return false;
  }
  std::string target = followLinks(resolved);
  std::string directory, name;
  splitHostPath(target, &directory, &name);
  if (name.empty()) return false;

  // Permissions come only from a regular file of one's own, never set-id or
  // execute bits: in a shared directory another user's file (or a link to
  // one) must not choose who may read or write the new save.
  mode_t mode = 0644 & ~currentUmask();
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode) || hasNoWriteBit(info.st_mode)) return false;
    if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) mode = info.st_mode & 0666;
  }
  if (onReadOnlyFilesystem(directory)) return false;

  int fd = createTemporary(directory + "." + name + ".XXXXXX", &replacement->temporaryPath);
  if (fd < 0) return false;
  replacement->fd = fd;
  replacement->targetPath = target;
  if (::fchmod(fd, mode) != 0) {
    abandonReplace(replacement);
    return false;
  }
  return true;
}

bool writeAll(Replacement* replacement, const void* data, std::size_t size) {
  if (replacement->intoReplayView && !replacement->failed) {
    replacement->replayBytes.append(static_cast<const char*>(data), size);
    return true;
  }
  if (replacement->fd < 0 || replacement->failed) {
    replacement->failed = true;
    return false;
  }
  const char* in = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(replacement->fd, in + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      replacement->failed = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {
std::uint64_t committed = 0;
}  // namespace

std::uint64_t committedReplacements() { return committed; }

bool commitReplace(Replacement* replacement) {
  if (replacement->intoReplayView && !replacement->failed) {
    replaceInReplayView(replacement->replayPath, std::move(replacement->replayBytes));
    replacement->intoReplayView = false;
    ++committed;
    return true;
  }
  if (replacement->fd < 0 || replacement->failed) {
    abandonReplace(replacement);
    return false;
  }
  // The new file of the user file a reading holds keeps its descriptor
  // open: its lock, taken when it was made, becomes the reading's lock the
  // moment it is put in place.
  HeldLock* carried = lockHeldOn(replacement->targetPath);
  bool keepsLock = carried != nullptr;
  // The descriptor stays open, and the temporary file locked, until the
  // rename: closed sooner, another process's clean-up could take the file
  // for a leftover and remove it. Once it is synced, its close has nothing
  // left to report.
  bool ok = ::fsync(replacement->fd) == 0;
  bool renamed = false;
  if (ok && keepsLock && carried->fd < 0) {
    // Claimed while missing: another reader may have made it since, and
    // hold it. It goes in only where nothing stands yet; a file that stands
    // there now is this reading's only if no one holds it.
    switch (putInPlaceIfMissing(replacement)) {
      case PutIfMissing::kPut:
        renamed = true;
        break;
      case PutIfMissing::kUnsupported:
        break;
      case PutIfMissing::kFailed:
        ok = false;
        break;
      case PutIfMissing::kSomethingThere:
        if (takeHeldLock(carried)) break;
        carried->path.clear();
        abandonReplace(replacement);
        replacement->heldElsewhere = true;
        return false;
    }
  }
  if (ok && !renamed) {
    SignalsHeld held;
    renamed = ::rename(replacement->temporaryPath.c_str(), replacement->targetPath.c_str()) == 0;
    if (renamed) {
      temporaryPending = 0;
      replacement->temporaryPath.clear();
    }
  }
  if (!renamed) {
    abandonReplace(replacement);
    return false;
  }
  if (keepsLock) {
    if (carried->fd >= 0) ::close(carried->fd);
    carried->fd = replacement->fd;
  } else {
    ::close(replacement->fd);
  }
  replacement->fd = -1;
  // The new file is in place once rename succeeds; a directory that cannot
  // be synced (some filesystems refuse) does not undo that.
  std::string directory, name;
  splitHostPath(replacement->targetPath, &directory, &name);
  syncDirectory(directory);
  ++committed;
  return true;
}

void abandonReplace(Replacement* replacement) {
  replacement->intoReplayView = false;
  replacement->replayBytes.clear();
  // Gone before its lock goes, so no clean-up finds it unlocked.
  dropTemporary(&replacement->temporaryPath);
  if (replacement->fd >= 0) ::close(replacement->fd);
  replacement->fd = -1;
  replacement->failed = true;
}

bool directoryWritable(std::string_view dosDirectory) {
  std::string directory = dosDirectory.empty() ? std::string(".") : resolvePath(dosDirectory);
  if (directory.empty()) directory = ".";
  std::string probe;
  int fd = createTemporary(directory + "/" + std::string(kProbePrefix) + "XXXXXX", &probe);
  if (fd < 0) return false;
  ::close(fd);
  dropTemporary(&probe);
  return true;
}

void removePendingTemporary() {
  if (temporaryPending) ::unlink(pendingTemporary);
}

}  // namespace platform
