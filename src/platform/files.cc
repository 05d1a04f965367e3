// Host file services: DOS names matched without regard to letter case,
// read-only opening, positioned reads, directory search and atomic
// replacement through a temporary file and rename.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace

std::string resolvePath(std::string_view dosPath) {
  std::string result;
  std::size_t pos = 0;
  if (!dosPath.empty() && isSeparator(dosPath[0])) {
    result = "/";
    pos = 1;
  }
  // Once a component is missing, nothing below it can exist either.
  bool searching = true;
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
  // A trailing separator names a directory; keep that meaning.
  if (!dosPath.empty() && isSeparator(dosPath.back()) && !result.empty() && result.back() != '/') {
    result += '/';
  }
  return result;
}

bool openForReading(std::string_view dosPath, File* file) {
  file->fd = -1;
  std::string path = resolvePath(dosPath);
  if (path.empty()) return false;
  // O_NONBLOCK so that a FIFO under the name cannot stall the open; it is
  // refused below like any other file that is not regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file->fd = fd;
  return true;
}

bool readAt(const File& file, std::int64_t offset, void* buffer, std::size_t size,
            std::size_t* got) {
  *got = 0;
  if (!file.isOpen() || offset < 0) return false;
  char* out = static_cast<char*>(buffer);
  while (*got < size) {
    ssize_t n = ::pread(file.fd, out + *got, size - *got, static_cast<off_t>(offset) + *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t fileSize(const File& file) {
  struct stat info;
  if (!file.isOpen() || ::fstat(file.fd, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

void closeFile(File* file) {
  if (file->isOpen()) ::close(file->fd);
  file->fd = -1;
}

DirectoryEntry findFile(std::string_view dosPath) {
  DirectoryEntry entry;
  std::string path = resolvePath(dosPath);
  if (path.empty()) return entry;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return entry;
  entry.found = true;
  entry.readOnly = hasNoWriteBit(info.st_mode) || onReadOnlyFilesystem(path);
  return entry;
}

bool beginReplace(std::string_view dosPath, Replacement* replacement) {
  *replacement = Replacement{};
  std::string target = resolvePath(dosPath);
  std::string directory, name;
  splitHostPath(target, &directory, &name);
  if (name.empty()) return false;

  mode_t mode = 0644 & ~currentUmask();
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode) || hasNoWriteBit(info.st_mode)) return false;
    mode = info.st_mode & 07777;
  }
  if (onReadOnlyFilesystem(directory)) return false;

  std::string pattern = directory + "." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return false;
  replacement->fd = fd;
  replacement->temporaryPath.assign(buffer.data());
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

bool commitReplace(Replacement* replacement) {
  if (replacement->fd < 0 || replacement->failed) {
    abandonReplace(replacement);
    return false;
  }
  bool ok = ::fsync(replacement->fd) == 0;
  ok = (::close(replacement->fd) == 0) && ok;
  replacement->fd = -1;
  if (!ok || ::rename(replacement->temporaryPath.c_str(), replacement->targetPath.c_str()) != 0) {
    abandonReplace(replacement);
    return false;
  }
  // The new file is in place once rename succeeds; a directory that cannot
  // be synced (some filesystems refuse) does not undo that.
  std::string directory, name;
  splitHostPath(replacement->targetPath, &directory, &name);
  syncDirectory(directory);
  replacement->temporaryPath.clear();
  return true;
}

void abandonReplace(Replacement* replacement) {
  if (replacement->fd >= 0) ::close(replacement->fd);
  replacement->fd = -1;
  if (!replacement->temporaryPath.empty()) ::unlink(replacement->temporaryPath.c_str());
  replacement->temporaryPath.clear();
  replacement->failed = true;
}

bool directoryWritable(std::string_view dosDirectory) {
  std::string directory = dosDirectory.empty() ? std::string(".") : resolvePath(dosDirectory);
  if (directory.empty()) directory = ".";
  std::string probe = directory;
  probe.append("/.zodedu-probe-XXXXXX");
  int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

}  // namespace platform
