// The directory search as DOS made it: what stands at a name, and whether
// it may be written.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/files.h"
#include "platform/files_posix.h"

namespace platform {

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

bool onReadOnlyFilesystem(const std::string& path) {
  struct statvfs fs;
  if (::statvfs(path.empty() ? "." : path.c_str(), &fs) != 0) return false;
  return (fs.f_flag & ST_RDONLY) != 0;
}

// Root may write anything, so access(W_OK) says nothing about what a DOS
// read-only attribute would have said; the permission bits do.
bool hasNoWriteBit(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

DirectoryEntry findFile(std::string_view dosPath) {
  DirectoryEntry entry;
  bool present = false;
  if (inReplayView(dosPath, &present) != nullptr) return DirectoryEntry{present, false};
  if (heldInMemory(dosPath) != nullptr) return DirectoryEntry{true, true};
  std::string path;
  struct stat info;
  if (!statFile(dosPath, &path, &info)) return entry;
  entry.found = true;
  entry.readOnly = hasNoWriteBit(info.st_mode) || onReadOnlyFilesystem(path);
  return entry;
}

bool fileExists(std::string_view dosPath) {
  bool present = false;
  if (inReplayView(dosPath, &present) != nullptr) return present;
  if (heldInMemory(dosPath) != nullptr) return true;
  std::string path;
  struct stat info;
  return statFile(dosPath, &path, &info);
}

EntryKind entryKind(std::string_view dosPath) {
  std::string path = resolvePath(dosPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info;
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return EntryKind::kMissing;
  if (S_ISLNK(info.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
  return S_ISREG(info.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

}  // namespace platform
