// What the POSIX file services (files_*.cc) share among themselves and with
// no one else: name matching, the link policy's look at a path, the locks
// that a replacement carries over, and the names of probes. Included only
// by those files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/files.h"

namespace platform {

// files_names.cc
bool isSeparator(char c);
// Two names the same for DOS: ASCII letters without regard to case, the
// second byte of a Shift-JIS character as it is.
bool sameDosName(std::string_view a, std::string_view b);
bool pathExists(const std::string& path);
// Splits a resolved host path into its directory (empty: the current one,
// else ending in '/') and its last component.
void splitHostPath(const std::string& path, std::string* directory, std::string* name);
// The host path of a DOS path, each component as written or, with
// `search`, matched in its directory where it does not exist as written.
std::string joinComponents(std::string_view dosPath, bool search);

// files_read.cc: the bytes of a file held in memory at a DOS path, or null.
const std::string* heldInMemory(std::string_view dosPath);
// files_read.cc: the replay view's entry for a DOS path, or null when the
// view does not hold the path; `*present` false for a file missing there.
std::string* inReplayView(std::string_view dosPath, bool* present);
// files_read.cc: puts a save made in the view in place there.
void replaceInReplayView(std::string_view dosPath, std::string bytes);

// files_search.cc
bool onReadOnlyFilesystem(const std::string& path);
// Root may write anything, so access(W_OK) says nothing about what a DOS
// read-only attribute would have said; the permission bits do.
bool hasNoWriteBit(mode_t mode);

// files_links.cc
// Follows symbolic links to the file they name, so that a save replaces
// the file a link points at rather than the link. A link that leads
// nowhere names the file it would lead to; a loop gives up where it is.
std::string followLinks(std::string path);
// The kind of link at a resolved host path. The target is the one a save
// would replace, found the way beginReplace finds it.
LinkKind linkKindAt(const std::string& path);

// files_locks.cc
// The user files a reading holds its locks on (links followed), by role,
// and the descriptors that hold them (-1 for a file claimed while it is
// missing). A save of such a file moves the lock to the new file before it
// is put in place, so the lock never lapses.
struct HeldLock {
  int fd = -1;
  std::string path;
};
// The lock held on the file at a host path (links followed), or null.
HeldLock* lockHeldOn(const std::string& path);
// Locks the file that now stands at a claimed path, if no one holds it.
bool takeHeldLock(HeldLock* held);
bool sameFile(const struct stat& a, const struct stat& b);
// True when `fd` is still the file at `path`: a start-up clean-up may have
// removed a temporary file between its creation and its lock.
bool stillThere(int fd, const std::string& path);

// A directory probe's name: this, then six characters of mkstemp's.
inline constexpr std::string_view kProbePrefix = ".zodedu-probe-";

}  // namespace platform
