// Host file services standing in for the DOS ones: DOS names resolved against
// the disk without regard to ASCII letter case, read-only opening, positioned
// reads (of the disk, or of files held in memory), attribute-style directory
// search, the link policy, atomic replacement of a file, the clean-up of
// what a killed process left, and locks of user files and of a folder's
// books. The POSIX ones are written a job a file (files_names.cc,
// files_read.cc, files_search.cc, files_links.cc, files_replace.cc,
// files_leftovers.cc, files_locks.cc); files_memory.cc stands in for all.
// Owns the files held in memory, the record of the save under way (for the
// signal handlers) and the locks of the user files in use.
// Every failure is a return value; nothing here prints.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The longest path the host takes. DOS paths were far shorter, but only its
// rules for the names within a path carry over, not its bound on the whole.
constexpr std::size_t kMaxPathBytes = PATH_MAX;

// Maps a DOS-style name to a host path: "\" and "/" both separate
// directories, and each component that does not exist as written is matched
// against the entries of its directory without regard to ASCII letter case
// (the first match in directory order wins). A component that matches nothing
// is kept as written, so the result can name a file still to be created.
std::string resolvePath(std::string_view dosPath);

struct File {
  int fd = -1;
  // The bytes of a file held in memory (see holdInMemory); null for one
  // on the disk.
  const std::string* memory = nullptr;
  // The size in bytes when the file was opened.
  std::int64_t size = -1;
  bool isOpen() const { return fd >= 0 || memory != nullptr; }
};

// Puts a file that exists only in memory at a DOS path: the story and index
// of a book read from an archive, which are never unpacked to the disk.
// Opening, reading and the directory search find it as a read-only file
// there, before anything on the disk; nothing replaces it. A second call for
// the same path replaces the bytes. Not for use while such a file is open.
void holdInMemory(std::string_view dosPath, std::string bytes);

// Opens an existing regular file for reading only. False when it is missing,
// is a directory or cannot be read.
bool openForReading(std::string_view dosPath, File* file);
// Reads up to `size` bytes at `offset` without moving any file position;
// `*got` receives the count (0 at or past the end). False on a read error.
bool readAt(const File& file, std::int64_t offset, void* buffer, std::size_t size,
            std::size_t* got);
// Size in bytes when the file was opened, or -1 for a file not open.
std::int64_t fileSize(const File& file);
void closeFile(File* file);

// What tells the file open under a name from one put there later in its
// place, or rewritten where it lies: a replacement gives it another inode,
// a rewrite another size or modification time. All zero for a file that
// cannot be opened.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const File& file);
// The identity of the file that openForReading would open at `dosPath`.
FileIdentity identityOf(std::string_view dosPath);

// A directory search as DOS did it with attribute mask 0x2F: finds files of
// any attribute, never a directory.
struct DirectoryEntry {
  bool found = false;
  // No write permission bit on the file, or the file lies on a read-only
  // filesystem.
  bool readOnly = false;
};
DirectoryEntry findFile(std::string_view dosPath);
// True when the path names an existing file (any attribute, never a
// directory): findFile's answer without the read-only test.
bool fileExists(std::string_view dosPath);

// True when a file can be created in the directory (empty means the current
// one): proven by creating and removing a temporary file, since permission
// bits say nothing for root and nothing about read-only media.
bool directoryWritable(std::string_view dosDirectory);

// What stands at a name that a save is to replace, as far as links go. A
// save follows a symbolic link (or a chain of them) only to an existing
// regular file of the effective user's own: one that leads nowhere, round a
// loop, to a directory or a device, or to another user's file would have
// the save create or replace a file that no save of this reader made.
enum class LinkKind {
  kNoLink,     // the name is missing or is no symbolic link
  kToOwnFile,  // a link to a regular file of the user's own
  kRefused,    // any other link
};
LinkKind linkKind(std::string_view dosPath);

// What stands at a name, links not followed: the last component is looked
// at itself, as lstat does.
enum class EntryKind { kMissing, kFile, kLink, kDirectory, kOther };
EntryKind entryKind(std::string_view dosPath);

// What a replacement does with a symbolic link at its target: a save
// follows it as linkKind allows; a tool's output never goes through one.
enum class LinkRule { kFollowToOwnFile, kRefuse };

// Creates or replaces a file atomically: the bytes go to a temporary file in
// the same directory, which is synced and renamed over the target only when
// every write succeeded. Until commitReplace returns true the old file stays
// exactly as it was. A target that exists without write permission fails
// like a read-only DOS file. A name that matches an existing entry in another
// letter case replaces that entry. A target that is a symbolic link of kind
// kToOwnFile is followed: the file it names is replaced, in its own
// directory, and the link stays; any other link fails. With LinkRule::kRefuse
// every link fails; a link put there later is replaced by the rename, never
// written through.
struct Replacement {
  int fd = -1;
  std::string temporaryPath;
  std::string targetPath;
  bool failed = false;
  // The commit found that the user file this reading claimed while it was
  // missing has been made meanwhile by another reader, which holds it.
  bool heldElsewhere = false;
  // A save made while a replay view holds its target (see beginReplayView):
  // the bytes gather here and go to the view, not the disk.
  bool intoReplayView = false;
  std::string replayPath;
  std::string replayBytes;
};
// False when the target cannot be created (directory missing or not
// writable, target read-only, a directory standing in its place, a link
// that a save does not follow).
bool beginReplace(std::string_view dosPath, Replacement* replacement,
                  LinkRule links = LinkRule::kFollowToOwnFile);
// False when a write fails; the replacement is then spoilt and commit fails.
bool writeAll(Replacement* replacement, const void* data, std::size_t size);
// Syncs, renames over the target and closes; the temporary file stays
// locked until it has its new name, so no clean-up takes it for a leftover.
// False on any failure, in which
// case the temporary file is removed and the target is untouched. A user
// file claimed while it was missing is put in place only if it is still
// missing, or if what stands there now is held by no one; otherwise the
// commit fails with `heldElsewhere` and lets go of the claim.
bool commitReplace(Replacement* replacement);
// Drops the temporary file; the target is untouched.
void abandonReplace(Replacement* replacement);
// A replacement's temporary file is ".NAME.XXXXXX" beside the file it
// replaces (links followed), and a directory probe ".zodedu-probe-XXXXXX";
// each is locked while its maker runs. This removes those of `dosPath` and
// the probes of its directory that no running process holds: what a killed
// reader left behind. Nothing else is touched. The paths are DOS names of
// files still to be saved; a directory they share is read once.
void removeStaleTemporaries(const std::vector<std::string>& dosPaths);
// Removes the temporary file of the save under way, if any. Only
// async-signal-safe calls: the signal handlers that end the process use it.
void removePendingTemporary();

// The files a reading holds while it uses them: its slot, and the
// temporary save once the reading has written or reopened it.
enum class HeldFile { kSlot, kTemporarySave };
// The lock of a user file while a reading uses it: an advisory lock that the
// kernel drops with the process, so a reader that died never blocks one.
// False when another process holds it. Takes the place of the lock held
// before for the same role; asking again for the file already held keeps
// that lock without a gap. A replacement of a locked file carries the lock
// over to the new file. A file that is missing is claimed: the first save
// that creates it is locked from the moment it is put in place. A file that
// cannot be opened otherwise counts as not held.
bool lockUserFile(std::string_view dosPath, HeldFile which);
// Lets go of every lock held: the reading that used the files is over.
void unlockUserFiles();

// The lock of a folder's books: a pack holds it exclusively while it writes
// a book there and puts it in place, so two packs take turns; one who holds
// it shared while opening a book's story and index gets the two from one
// pack. An advisory lock the kernel drops with the process. A filesystem
// that has no locks counts as locked.
struct FolderLock {
  int fd = -1;
};
enum class LockResult { kTaken, kBusy, kFailed };
// kBusy: another process holds it in a way that excludes this one, and
// `wait` was false. kFailed: the folder cannot be opened.
LockResult lockFolder(std::string_view dosDirectory, bool exclusive, bool wait, FolderLock* lock);
void unlockFolder(FolderLock* lock);

// A reading taken up again from its journal reads its user files as they
// stood when it began, and what it saves to them meanwhile stays in memory:
// the disk already holds those saves, made by the reading the first time.
// Each path (matched as holdInMemory matches them) opens, is found (as a
// file that can be written) and is replaced in the view, or is missing
// there, until endReplayView; other paths go to the disk as ever.
struct ViewedFile {
  std::string dosPath;
  bool present = false;
  std::string bytes;
};
void beginReplayView(const std::vector<ViewedFile>& files);
void endReplayView();
// Replacements committed so far by this process, in a view or on the disk:
// a cue that the user files may have changed.
std::uint64_t committedReplacements();

// Removes the regular file `relative` ('/' between its parts) below the
// folder `root`, and then the folders on its way that it leaves empty.
// Nothing is removed when a part of the way is a link or not a folder, or
// when the file is a link or not a regular file: whatever links the folder
// holds, nothing outside it goes. False when nothing was removed.
bool removeFileBelow(const std::string& root, std::string_view relative);

}  // namespace platform
