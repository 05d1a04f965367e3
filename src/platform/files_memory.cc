// The file services of files.h on an in-memory disk: the same contract as
// the POSIX ones, with nothing that can fail but a missing file. A save is
// atomic trivially, since the new bytes replace the old in one step; there
// are no other processes, so no temporary file outlives its save and every
// lock is free.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/files.h"
#include "platform/memory_disk.h"
#include "platform/shift_jis.h"

namespace platform {
namespace {

// Keeps the whole disk as one map from full path to bytes, with no directories of its own. An
// opened file and a save under way each take a slot in `handles`: a reader's slot holds only the
// path, and readAt looks the bytes up afresh each time, while a save's slot gathers bytes until
// commitReplace swaps them into the map. The services of files.h find their key through
// resolvePath; putMemoryFile, getMemoryFile and removeMemoryFile use the path exactly as given.
std::map<std::string, std::string, std::less<>> disk;

// What a File or a Replacement refers to: the path of an open file, or the
// bytes of a save still to be put in place. A descriptor is an index here.
struct Handle {
  bool inUse = false;
  std::string path;
  std::string pending;
};
// Slots are reused but never erased, so an index stays valid as the vector grows. A Handle pointer
// does not: openHandle may move the slots.
std::vector<Handle> handles;
std::uint64_t committedCount = 0;

// Takes the lowest free slot: with 0 and 1 open and 0 then closed, the next call returns 0 again.
// A descriptor must therefore not be used after its close.
int openHandle(const std::string& path) {
  auto free =
      std::find_if(handles.begin(), handles.end(), [](const Handle& h) { return !h.inUse; });
  if (free == handles.end()) free = handles.insert(handles.end(), Handle{});
  free->inUse = true;
  free->path = path;
  free->pending.clear();
  return static_cast<int>(free - handles.begin());
}

// Null for -1, an index out of range or a closed slot, which makes closing twice harmless as long
// as the slot has not been reused.
Handle* handleOf(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= handles.size() || !handles[fd].inUse) {
    return nullptr;
  }
  return &handles[fd];
}

void closeHandle(int fd) {
  if (Handle* handle = handleOf(fd)) {
    handle->inUse = false;
    handle->pending.clear();
  }
}

bool sameDosPath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // The second byte of a two-byte character can have the value of an ASCII letter, so the pair
    // must match exactly: 0x83 0x41 and 0x83 0x61 differ, though 0x41 and 0x61 alone would match
    // as A and a.
    if (isLeadByte(x)) {
      if (x != y || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
      ++i;
      continue;
    }
    if (toUpperAscii(x) != toUpperAscii(y)) return false;
  }
  return true;
}

}  // namespace

// An exact key wins; otherwise the first match in the map's byte order. The whole path is compared
// at once, so with "data/A.TXT" held, "DATA\a.txt" gives "data/A.TXT". Without a match the name
// comes back with its separators turned to "/".
std::string resolvePath(std::string_view dosPath) {
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (disk.count(path) != 0) return path;
  for (const auto& [name, bytes] : disk) {
    if (sameDosPath(name, path)) return name;
  }
  return path;
}

bool openForReading(std::string_view dosPath, File* file) {
  std::string path = resolvePath(dosPath);
  auto found = disk.find(path);
  file->fd = found != disk.end() ? openHandle(path) : -1;
  file->size = found != disk.end() ? static_cast<std::int64_t>(found->second.size()) : -1;
  return file->isOpen();
}

bool readAt(const File& file, std::int64_t offset, void* buffer, std::size_t size,
            std::size_t* got) {
  *got = 0;
  Handle* handle = handleOf(file.fd);
  if (handle == nullptr || offset < 0) return false;
  auto found = disk.find(handle->path);
  // A file removed since it was opened reads as if at its end, not as an error.
  if (found == disk.end()) return true;
  const std::string& bytes = found->second;
  // This test also keeps the subtraction below from wrapping. With 10 bytes held, a read of 4 at
  // offset 8 gets 2.
  if (static_cast<std::uint64_t>(offset) >= bytes.size()) return true;
  *got = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
  std::copy_n(bytes.data() + offset, *got, static_cast<char*>(buffer));
  return true;
}

std::int64_t fileSize(const File& file) { return file.isOpen() ? file.size : -1; }

// No pack runs beside the page's reader; the size is identity enough.
FileIdentity identityOf(const File& file) {
  return file.isOpen() ? FileIdentity{0, 0, file.size, 0} : FileIdentity{};
}

FileIdentity identityOf(std::string_view dosPath) {
  auto found = disk.find(resolvePath(dosPath));
  return found != disk.end()
             ? FileIdentity{0, 0, static_cast<std::int64_t>(found->second.size()), 0}
             : FileIdentity{};
}

void closeFile(File* file) {
  closeHandle(file->fd);
  file->fd = -1;
}

DirectoryEntry findFile(std::string_view dosPath) {
  DirectoryEntry entry;
  entry.found = disk.count(resolvePath(dosPath)) != 0;
  return entry;
}

bool fileExists(std::string_view dosPath) { return findFile(dosPath).found; }

bool directoryWritable(std::string_view) { return true; }

bool beginReplace(std::string_view dosPath, Replacement* replacement, LinkRule) {
  *replacement = Replacement{};
  replacement->targetPath = resolvePath(dosPath);
  // Such a name cannot be a file. The descriptor stays -1, so a later writeAll or commitReplace
  // fails too.
  if (replacement->targetPath.empty() || replacement->targetPath.back() == '/') return false;
  replacement->fd = openHandle(replacement->targetPath);
  return true;
}

bool writeAll(Replacement* replacement, const void* data, std::size_t size) {
  Handle* handle = handleOf(replacement->fd);
  if (handle == nullptr || replacement->failed) {
    replacement->failed = true;
    return false;
  }
  handle->pending.append(static_cast<const char*>(data), size);
  return true;
}

bool commitReplace(Replacement* replacement) {
  Handle* handle = handleOf(replacement->fd);
  if (handle == nullptr || replacement->failed) {
    abandonReplace(replacement);
    return false;
  }
  // Indexing creates the entry for a new file. The old bytes end up in `pending`, which
  // closeHandle then clears.
  disk[replacement->targetPath].swap(handle->pending);
  ++committedCount;
  closeHandle(replacement->fd);
  replacement->fd = -1;
  return true;
}

void abandonReplace(Replacement* replacement) {
  closeHandle(replacement->fd);
  replacement->fd = -1;
  replacement->failed = true;
}

LinkKind linkKind(std::string_view) { return LinkKind::kNoLink; }
EntryKind entryKind(std::string_view dosPath) {
  return findFile(dosPath).found ? EntryKind::kFile : EntryKind::kMissing;
}
LockResult lockFolder(std::string_view, bool, bool, FolderLock*) { return LockResult::kTaken; }
void unlockFolder(FolderLock*) {}
bool removeFileBelow(const std::string& root, std::string_view relative) {
  std::string path = resolvePath(root + "/" + std::string(relative));
  if (disk.count(path) == 0) return false;
  // resolvePath has returned the key as it is held, which this exact lookup needs.
  removeMemoryFile(path);
  return true;
}
void removeStaleTemporaries(const std::vector<std::string>&) {}
void removePendingTemporary() {}
bool lockUserFile(std::string_view, HeldFile) { return true; }
void unlockUserFiles() {}

// The hosts of the in-memory disk keep no journal, so nothing is replayed.
void beginReplayView(const std::vector<ViewedFile>&) {}
void endReplayView() {}
std::uint64_t committedReplacements() { return committedCount; }

void holdInMemory(std::string_view dosPath, std::string bytes) {
  disk[resolvePath(dosPath)] = std::move(bytes);
}

void putMemoryFile(std::string_view path, std::string_view bytes) {
  disk[std::string(path)].assign(bytes);
}

bool getMemoryFile(std::string_view path, std::string* bytes) {
  auto found = disk.find(path);
  if (found == disk.end()) return false;
  *bytes = found->second;
  return true;
}

void removeMemoryFile(std::string_view path) {
  auto found = disk.find(path);
  if (found != disk.end()) disk.erase(found);
}

// Paths come in byte order, each ended by a newline; an empty disk gives an empty string.
std::string listMemoryFiles() {
  std::string list;
  for (const auto& [name, bytes] : disk) list += name + "\n";
  return list;
}

}  // namespace platform
