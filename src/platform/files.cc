// Host file services: DOS names matched without regard to letter case,
// read-only opening, positioned reads, directory search and atomic
// replacement through a temporary file and rename.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/shift_jis.h"

namespace platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool sameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // The byte after a lead byte is the second half of a character and must
    // not be folded, even where it looks like a letter.
    if (isLeadByte(x)) {
      if (x != y) return false;
      ++i;
      if (i < a.size() && a[i] != b[i]) return false;
      continue;
    }
    if (toUpperAscii(x) != toUpperAscii(y)) return false;
  }
  return true;
}

bool pathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The first entry of `directory` (empty: the current one) that matches
// `name` without regard to case, or an empty string.
std::string findInDirectory(const std::string& directory, std::string_view name) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::string();
  std::string match;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (sameDosName(candidate, name)) {
      match.assign(candidate);
      break;
    }
  }
  ::closedir(dir);
  return match;
}

// Splits a resolved host path into its directory (empty: the current one)
// and its last component.
void splitHostPath(const std::string& path, std::string* directory, std::string* name) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    directory->clear();
    *name = path;
  } else {
    *directory = path.substr(0, slash + 1);
    *name = path.substr(slash + 1);
  }
}

bool onReadOnlyFilesystem(const std::string& path) {
  struct statvfs fs;
  if (::statvfs(path.empty() ? "." : path.c_str(), &fs) != 0) return false;
  return (fs.f_flag & ST_RDONLY) != 0;
}

// Root may write anything, so access(W_OK) says nothing about what a DOS
// read-only attribute would have said; the permission bits do.
bool hasNoWriteBit(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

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

// The user files a reading holds its locks on (links followed), by role,
// and the descriptors that hold them (-1 for a file claimed while it is
// missing). A save of such a file moves the lock to the new file before it
// is put in place, so the lock never lapses.
struct HeldLock {
  int fd = -1;
  std::string path;
};
HeldLock heldLocks[2];

HeldLock& heldLock(HeldFile which) { return heldLocks[which == HeldFile::kSlot ? 0 : 1]; }

HeldLock* lockHeldOn(const std::string& path) {
  for (HeldLock& held : heldLocks) {
    if (!held.path.empty() && held.path == path) return &held;
  }
  return nullptr;
}

void release(HeldLock* held) {
  if (held->fd >= 0) ::close(held->fd);
  held->fd = -1;
  held->path.clear();
}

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

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `fd` is still the file at `path`: a start-up clean-up may have
// removed a temporary file between its creation and its lock.
bool stillThere(int fd, const std::string& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(opened, named);
}

// Makes a temporary file from `pattern` (ending in XXXXXX), locked for as
// long as it is open, so that the clean-up at start-up can tell it from one
// that a killed reader left. Recorded for the signal handlers. -1 on failure.
int createTemporary(const std::string& pattern, std::string* path) {
  SignalsHeld held;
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

// Follows symbolic links to the file they name, so that a save replaces
// the file a link points at rather than the link. A link that leads
// nowhere names the file it would lead to; a loop gives up where it is.
std::string followLinks(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::vector<char> target(kMaxPathBytes + 1);
    ssize_t length = ::readlink(path.c_str(), target.data(), kMaxPathBytes);
    if (length <= 0) return path;
    std::string next(target.data(), static_cast<std::size_t>(length));
    if (next[0] != '/') {
      std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    }
    path = next;
  }
  return path;
}

// The kind of link at a resolved host path. The target is the one a save
// would replace, found the way beginReplace finds it.
LinkKind linkKindAt(const std::string& path) {
  struct stat info;
  if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return LinkKind::kNoLink;
  }
  // A loop leaves followLinks on a link, which is no regular file.
  if (::lstat(followLinks(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid()) {
    return LinkKind::kRefused;
  }
  return LinkKind::kToOwnFile;
}

// The name a temporary file beside `name` gets: "." + name + ".XXXXXX".
bool isTemporaryOf(std::string_view entry, std::string_view name) {
  constexpr std::size_t kUnique = 6;
  if (entry.size() != name.size() + 2 + kUnique || entry[0] != '.') return false;
  if (entry[1 + name.size()] != '.') return false;
  return sameDosName(entry.substr(1, name.size()), name);
}

constexpr std::string_view kProbePrefix = ".zodedu-probe-";

bool isProbe(std::string_view entry) {
  return entry.size() == kProbePrefix.size() + 6 &&
         entry.substr(0, kProbePrefix.size()) == kProbePrefix;
}

// Removes the file at `path` unless a running reader holds its lock.
void removeIfUnheld(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      stillThere(fd, path)) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

}  // namespace

namespace {

// The host path of a DOS path, each component as written or, with
// `search`, matched in its directory where it does not exist as written.
std::string joinComponents(std::string_view dosPath, bool search) {
  std::string result;
  std::size_t pos = 0;
  if (!dosPath.empty() && isSeparator(dosPath[0])) {
    result = "/";
    pos = 1;
  }
  // Once a component is missing, nothing below it can exist either.
  bool searching = search;
  while (pos < dosPath.size()) {
    std::size_t end = pos;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    std::string_view component = dosPath.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty()) continue;
    std::string directory = result;
    if (!result.empty() && result.back() != '/') directory += '/';
    std::string name(component);
    if (searching && !pathExists(directory + name)) {
      std::string match = findInDirectory(directory, component);
      if (match.empty()) {
        searching = false;
      } else {
        name = match;
      }
    }
    result = directory + name;
  }
  return result;
}

}  // namespace

namespace {

// The files held in memory, by their DOS path with ASCII letters in upper
// case. Empty unless a book came from an archive, and then it holds two.
std::map<std::string, std::string> memoryFiles;

std::string memoryKey(std::string_view dosPath) {
  std::string key(dosPath);
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto c = static_cast<unsigned char>(key[i]);
    if (isLeadByte(c)) {
      ++i;
      continue;
    }
    key[i] = static_cast<char>(toUpperAscii(c));
  }
  return key;
}

const std::string* heldInMemory(std::string_view dosPath) {
  if (memoryFiles.empty()) return nullptr;
  auto found = memoryFiles.find(memoryKey(dosPath));
  return found != memoryFiles.end() ? &found->second : nullptr;
}

}  // namespace

void holdInMemory(std::string_view dosPath, std::string bytes) {
  memoryFiles[memoryKey(dosPath)] = std::move(bytes);
}

std::string resolvePath(std::string_view dosPath) {
  // A path that exists as written resolves to itself, every component
  // included, which one look at the whole path shows; only the others are
  // matched component by component.
  std::string result = joinComponents(dosPath, false);
  if (!pathExists(result)) result = joinComponents(dosPath, true);
  // A trailing separator names a directory; keep that meaning.
  if (!dosPath.empty() && isSeparator(dosPath.back()) && !result.empty() && result.back() != '/') {
    result += '/';
  }
  return result;
}

bool openForReading(std::string_view dosPath, File* file) {
  file->fd = -1;
  file->memory = heldInMemory(dosPath);
  if (file->memory != nullptr) {
    file->size = static_cast<std::int64_t>(file->memory->size());
    return true;
  }
  // O_NONBLOCK so that a FIFO under the name cannot stall the open; it is
  // refused below like any other file that is not regular. The name as
  // written is tried first, which is what resolving it looks at first: a
  // name that opens needs no look of its own.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  std::string path = joinComponents(dosPath, false);
  int fd = path.empty() ? -1 : ::open(path.c_str(), kFlags);
  if (fd < 0 && (path.empty() || errno == ENOENT || errno == ENOTDIR)) {
    path = resolvePath(dosPath);
    if (path.empty()) return false;
    fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // O_NONBLOCK stays set: it has no effect on a regular file.
  file->fd = fd;
  file->size = static_cast<std::int64_t>(info.st_size);
  return true;
}

bool readAt(const File& file, std::int64_t offset, void* buffer, std::size_t size,
            std::size_t* got) {
  *got = 0;
  if (!file.isOpen() || offset < 0) return false;
  char* out = static_cast<char*>(buffer);
  if (file.memory != nullptr) {
    if (offset < file.size) {
      *got = std::min(size, static_cast<std::size_t>(file.size - offset));
      std::copy_n(file.memory->data() + offset, *got, out);
    }
    return true;
  }
  while (*got < size) {
    ssize_t n = ::pread(file.fd, out + *got, size - *got, static_cast<off_t>(offset) + *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
    // A short read that reaches the size the file had is its end; asking
    // again would only find that. One that stops sooner (a signal, a file
    // cut meanwhile) asks again.
    if (offset + static_cast<std::int64_t>(*got) >= file.size) break;
  }
  return true;
}

std::int64_t fileSize(const File& file) { return file.isOpen() ? file.size : -1; }

void closeFile(File* file) {
  if (file->fd >= 0) ::close(file->fd);
  file->fd = -1;
  file->memory = nullptr;
}

namespace {

// What stat says of the file a DOS path names: the name as written is
// looked at first, which is also resolvePath's first look, so a name that
// exists as written takes one call. False for a missing file or a
// directory.
bool statFile(std::string_view dosPath, std::string* path, struct stat* info) {
  *path = joinComponents(dosPath, false);
  if (!dosPath.empty() && isSeparator(dosPath.back())) *path += '/';
  if (path->empty() || ::stat(path->c_str(), info) != 0) {
    *path = resolvePath(dosPath);
    if (path->empty() || ::stat(path->c_str(), info) != 0) return false;
  }
  return !S_ISDIR(info->st_mode);
}

}  // namespace

DirectoryEntry findFile(std::string_view dosPath) {
  DirectoryEntry entry;
  if (heldInMemory(dosPath) != nullptr) return DirectoryEntry{true, true};
  std::string path;
  struct stat info;
  if (!statFile(dosPath, &path, &info)) return entry;
  entry.found = true;
  entry.readOnly = hasNoWriteBit(info.st_mode) || onReadOnlyFilesystem(path);
  return entry;
}

bool fileExists(std::string_view dosPath) {
  if (heldInMemory(dosPath) != nullptr) return true;
  std::string path;
  struct stat info;
  return statFile(dosPath, &path, &info);
}

LinkKind linkKind(std::string_view dosPath) { return linkKindAt(resolvePath(dosPath)); }

EntryKind entryKind(std::string_view dosPath) {
  std::string path = resolvePath(dosPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info;
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return EntryKind::kMissing;
  if (S_ISLNK(info.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
  return S_ISREG(info.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

bool beginReplace(std::string_view dosPath, Replacement* replacement, LinkRule links) {
  *replacement = Replacement{};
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

}  // namespace

bool commitReplace(Replacement* replacement) {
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
  return true;
}

void abandonReplace(Replacement* replacement) {
  if (replacement->fd >= 0) ::close(replacement->fd);
  replacement->fd = -1;
  dropTemporary(&replacement->temporaryPath);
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

namespace {

// A name of a file still to be saved, as removeStaleTemporaries looks for it
// in a directory: `follow` is false for a name that a link led to, which is
// the file itself.
struct SavedName {
  std::string name;
  bool follow = true;
};

bool isLinkEntry(const std::string& path, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_LNK;
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Removes the unheld temporaries of `names` in `directory` and its unheld
// probes, with one read of the directory: the listing tells which entry
// each name stands for (as resolvePath would pick it) and which of them are
// links. A link's temporaries lie beside the file it names, so its target
// goes to `elsewhere`, or joins the names here when it lies here.
void removeStaleIn(const std::string& directory, const std::vector<SavedName>& names,
                   std::map<std::string, std::vector<SavedName>>* elsewhere) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
    bool exact = false;
  };
  std::vector<Entry> chosen(names.size());
  // Every temporary file and probe starts with a dot.
  std::vector<std::string> dotted;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (chosen[i].exact || !sameDosName(candidate, names[i].name)) continue;
      const bool exact = candidate == names[i].name;
      if (exact || chosen[i].name.empty())
        chosen[i] = {std::string(candidate), entry->d_type, exact};
    }
    if (candidate[0] == '.') dotted.emplace_back(candidate);
  }
  ::closedir(dir);

  std::vector<std::string> here;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Entry& entry = chosen[i];
    if (entry.name.empty() || !names[i].follow ||
        !isLinkEntry(directory + entry.name, entry.type)) {
      here.push_back(entry.name.empty() ? names[i].name : entry.name);
      continue;
    }
    // No save goes through a link that leads nowhere or to anything but a
    // file of one's own, so nothing beside what it names is a file of ours.
    if (linkKindAt(directory + entry.name) == LinkKind::kRefused) continue;
    std::string targetDirectory, targetName;
    splitHostPath(followLinks(directory + entry.name), &targetDirectory, &targetName);
    if (targetName.empty()) continue;
    if (targetDirectory == directory) {
      here.push_back(targetName);
    } else {
      (*elsewhere)[targetDirectory].push_back({targetName, false});
    }
  }
  if (here.empty()) return;
  for (const std::string& entry : dotted) {
    bool ofOurs = isProbe(entry) ||
                  std::any_of(here.begin(), here.end(),
                              [&](const std::string& name) { return isTemporaryOf(entry, name); });
    if (ofOurs) removeIfUnheld(directory + entry);
  }
}

}  // namespace

void removeStaleTemporaries(const std::vector<std::string>& dosPaths) {
  // Most of the files share a directory or two, so names are grouped by
  // directory and each directory is read once: its listing resolves the
  // names without a look at each of them.
  std::map<std::string, std::vector<SavedName>> namesByDirectory;
  std::map<std::string, std::string, std::less<>> hostDirectories;
  for (const std::string& dosPath : dosPaths) {
    std::size_t cut = dosPath.find_last_of("\\/");
    std::string_view dosDirectory = cut == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(dosPath).substr(0, cut + 1);
    std::string name = cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
    if (name.empty()) continue;
    auto host = hostDirectories.find(dosDirectory);
    if (host == hostDirectories.end()) {
      std::string resolved = dosDirectory.empty() ? std::string() : resolvePath(dosDirectory);
      host = hostDirectories.emplace(std::string(dosDirectory), resolved).first;
    }
    std::vector<SavedName>& names = namesByDirectory[host->second];
    if (std::none_of(names.begin(), names.end(),
                     [&](const SavedName& known) { return known.name == name; })) {
      names.push_back({name, true});
    }
  }
  // Links may add names in directories of their own, read in turn.
  while (!namesByDirectory.empty()) {
    auto next = namesByDirectory.begin();
    const std::string directory = next->first;
    const std::vector<SavedName> names = std::move(next->second);
    namesByDirectory.erase(next);
    removeStaleIn(directory, names, &namesByDirectory);
  }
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

void removePendingTemporary() {
  if (temporaryPending) ::unlink(pendingTemporary);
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

bool removeFileBelow(const std::string& root, std::string_view relative) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= relative.size();) {
    std::size_t end = std::min(relative.find('/', at), relative.size());
    std::string part(relative.substr(at, end - at));
    if (part.empty() || part == "." || part == "..") return false;
    parts.push_back(std::move(part));
    at = end + 1;
  }
  if (parts.empty()) return false;
  // Each folder on the way is opened from the one above it, never through a
  // link, so what is removed is below `root` even if links are put in
  // place meanwhile.
  std::vector<int> folders;
  int top = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return false;
  folders.push_back(top);
  bool removed = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next =
        ::openat(folders.back(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) break;
    folders.push_back(next);
  }
  struct stat info;
  if (folders.size() == parts.size() &&
      ::fstatat(folders.back(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(info.st_mode)) {
    removed = ::unlinkat(folders.back(), parts.back().c_str(), 0) == 0;
  }
  // Folders left empty go, from the deepest up; one that holds anything
  // stays, as rmdir itself refuses.
  for (std::size_t i = folders.size() - 1; removed && i > 0; --i) {
    if (::unlinkat(folders[i - 1], parts[i - 1].c_str(), AT_REMOVEDIR) != 0) break;
  }
  for (int fd : folders) ::close(fd);
  return removed;
}

}  // namespace platform
