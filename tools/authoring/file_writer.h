// The one way the authoring tools write a file: never through a link, into a
// temporary file beside the target that is synced and renamed over it only
// once every write succeeded. Also the book a pack writes as a whole, under
// its folder's lock. Owns no globals.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "authoring/ktb_writer.h"
#include "platform/files.h"

namespace authoring {

// Why a tool will not write `path`: it is a symbolic link (whatever it
// points at), a folder or something else that is no regular file. Empty
// when writing may be tried. The name is matched without regard to letter
// case, as the reader matches it.
std::string refusalOf(const std::string& path);

// A file written beside its target and renamed over it once it is whole and
// synced: a reader that has the old file open goes on reading the old bytes,
// and nobody meets a file half written. Until commit() succeeds the target
// stays as it was; a replacement dropped uncommitted leaves nothing behind.
// A link at the target is refused, never followed; one put there after
// begin() is replaced by the rename, not written through.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // False with message() when refusalOf(path) refuses it, it has no write
  // permission, or no temporary file can be made beside it.
  bool begin(const std::string& path);
  // False once any write has failed; commit() then fails too.
  bool write(std::string_view bytes);
  bool commit();
  // Drops the temporary file; the target is untouched.
  void abandon();
  // The temporary file, open for writing, for a program that writes it
  // itself; -1 before begin().
  int descriptor() const { return replacement_.fd; }
  // The temporary file being written, for reading it back before it is
  // put in place; empty before begin() and after commit().
  const std::string& temporaryPath() const { return replacement_.temporaryPath; }
  // What went wrong, naming the file: "cannot write PATH", or the refusal.
  const std::string& message() const { return message_; }

 private:
  platform::Replacement replacement_;
  std::string path_;
  std::string message_;
};

// A whole file by one replacement. False with `*message` (when given) on
// any failure, the old file then untouched.
bool writeWholeFile(const std::string& path, std::string_view bytes,
                    std::string* message = nullptr);

// The lock of the folder a tool writes a book into (see platform::lockFolder),
// held for the object's life. A second pack into the folder waits for the
// first to finish, saying so on `notices` (when given): what the second
// writes is then what stays, as it would be had the first ended sooner.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { platform::unlockFolder(&lock_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // False with a message only when the folder cannot be opened.
  bool take(const std::string& directory, std::FILE* notices, std::string* message);

 private:
  platform::FolderLock lock_;
};

// What packing does with the user files already there: they are an author's
// saves, so by default they stay and only missing ones are made fresh.
enum class UserFiles { kKeep, kFresh };

// The files of one book, BASE.KTB, BASE.KTJ and the user files BASE.K01 ..
// BASE.K04 it makes, written aside and put in place together. begin()
// creates BASE's folder when it is missing, takes its lock, removes what a
// killed pack or reader left there, and checks every file it is to write
// before anything is written; user files that exist (in any letter case)
// are written only with UserFiles::kFresh.
class BookOutput {
 public:
  // False with a message naming the file that cannot be written.
  bool begin(const std::string& base, UserFiles which, std::FILE* notices, std::string* message);
  FileReplacement& story() { return story_; }
  FileReplacement& index() { return index_; }
  // Writes `fresh` into each user file to be made.
  bool writeUserFiles(std::string_view fresh, std::string* message);
  // Puts the story in place, then the user files and last the index, so
  // that a reader meets the new index only beside the new story. False
  // with a message on the first failure.
  bool commit(std::string* message);

 private:
  FolderLock lock_;
  FileReplacement story_;
  FileReplacement index_;
  FileReplacement userFiles_[4];
  bool writesUserFile_[4] = {};
};

// The book of `packed` through a BookOutput.
bool writePacked(const std::string& base, const PackedScenario& packed, std::string* message,
                 UserFiles which = UserFiles::kKeep);

}  // namespace authoring
