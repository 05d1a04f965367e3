// The link policy: where a link leads, which links a save may follow, and a
// removal below a folder that never goes through one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/files_posix.h"

namespace platform {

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

LinkKind linkKind(std::string_view dosPath) { return linkKindAt(resolvePath(dosPath)); }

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
