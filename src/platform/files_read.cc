// Opening a file read-only and positioned reads, from the disk or from a
// file held in memory (a book read out of its archive).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>

#include "platform/files.h"
#include "platform/files_posix.h"
#include "platform/shift_jis.h"

namespace platform {

namespace {

// The files held in memory, by their DOS path with ASCII letters in upper
// case. Empty unless a book came from an archive, and then it holds two.
std::map<std::string, std::string> memoryFiles;

struct ViewEntry {
  bool present = false;
  std::string bytes;
};
// The replay view, keyed as memoryFiles is; empty unless one is begun.
std::map<std::string, ViewEntry> replayView;

}  // namespace

std::string* inReplayView(std::string_view dosPath, bool* present) {
  if (replayView.empty()) return nullptr;
  auto found = replayView.find(dosNameKey(dosPath));
  if (found == replayView.end()) return nullptr;
  *present = found->second.present;
  return &found->second.bytes;
}

void replaceInReplayView(std::string_view dosPath, std::string bytes) {
  replayView[dosNameKey(dosPath)] = ViewEntry{true, std::move(bytes)};
}

void beginReplayView(const std::vector<ViewedFile>& files) {
  replayView.clear();
  for (const ViewedFile& file : files) {
    replayView[dosNameKey(file.dosPath)] = ViewEntry{file.present, file.bytes};
  }
}

void endReplayView() { replayView.clear(); }

const std::string* heldInMemory(std::string_view dosPath) {
  if (memoryFiles.empty()) return nullptr;
  auto found = memoryFiles.find(dosNameKey(dosPath));
  return found != memoryFiles.end() ? &found->second : nullptr;
}

void holdInMemory(std::string_view dosPath, std::string bytes) {
  memoryFiles[dosNameKey(dosPath)] = std::move(bytes);
}

bool openForReading(std::string_view dosPath, File* file) {
  file->fd = -1;
  bool present = false;
  if (const std::string* viewed = inReplayView(dosPath, &present)) {
    if (!present) return false;
    file->memory = viewed;
    file->size = static_cast<std::int64_t>(viewed->size());
    return true;
  }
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

FileIdentity identityOf(const File& file) {
  if (file.memory != nullptr) {
    return {0, reinterpret_cast<std::uintptr_t>(file.memory), file.size, 0};
  }
  struct stat info;
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

FileIdentity identityOf(std::string_view dosPath) {
  File file;
  if (!openForReading(dosPath, &file)) return {};
  FileIdentity identity = identityOf(file);
  closeFile(&file);
  return identity;
}

void closeFile(File* file) {
  if (file->fd >= 0) ::close(file->fd);
  file->fd = -1;
  file->memory = nullptr;
}

}  // namespace platform
