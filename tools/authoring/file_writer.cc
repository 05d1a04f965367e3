// Writing a tool's output: one file by a replacement that refuses links, and
// a pack's book as a whole under its folder's lock.
#include "authoring/file_writer.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "authoring/messages.h"

namespace authoring {

namespace fs = std::filesystem;

std::string refusalOf(const std::string& path) {
  switch (platform::entryKind(path)) {
    case platform::EntryKind::kMissing:
    case platform::EntryKind::kFile:
      return std::string();
    case platform::EntryKind::kLink:
      return trf("not writing %s: it is a symbolic link, and no tool writes through one", {path});
    case platform::EntryKind::kDirectory:
      return trf("cannot write %s: a folder stands there", {path});
    case platform::EntryKind::kOther:
      break;
  }
  return trf("cannot write %s: it is no regular file", {path});
}

// Dropping a replacement that was never begun, or is already in place,
// touches nothing.
FileReplacement::~FileReplacement() { abandon(); }

bool FileReplacement::begin(const std::string& path) {
  abandon();
  path_ = path;
  message_ = refusalOf(path);
  if (!message_.empty()) return false;
  if (platform::beginReplace(path, &replacement_, platform::LinkRule::kRefuse)) return true;
  // A link may have been put there since the look above.
  message_ = refusalOf(path);
  if (message_.empty()) message_ = trf("cannot write %s", {path});
  return false;
}

bool FileReplacement::write(std::string_view bytes) {
  if (platform::writeAll(&replacement_, bytes.data(), bytes.size())) return true;
  message_ = trf("cannot write %s", {path_});
  return false;
}

bool FileReplacement::commit() {
  if (platform::commitReplace(&replacement_)) return true;
  message_ = trf("cannot write %s", {path_});
  return false;
}

void FileReplacement::abandon() { platform::abandonReplace(&replacement_); }

bool writeWholeFile(const std::string& path, std::string_view bytes, std::string* message) {
  FileReplacement file;
  if (file.begin(path) && file.write(bytes) && file.commit()) return true;
  if (message != nullptr) *message = file.message();
  return false;
}

bool FolderLock::take(const std::string& directory, std::FILE* notices, std::string* message) {
  platform::LockResult result = platform::lockFolder(directory, true, false, &lock_);
  if (result == platform::LockResult::kBusy) {
    if (notices != nullptr) {
      std::fprintf(notices, "zodedu-pack: %s\n",
                   trf("another pack is writing into %s; waiting for it to finish",
                       {directory.empty() ? std::string(".") : directory})
                       .c_str());
      std::fflush(notices);
    }
    result = platform::lockFolder(directory, true, true, &lock_);
  }
  if (result == platform::LockResult::kTaken) return true;
  *message = trf("cannot open the folder %s", {directory.empty() ? std::string(".") : directory});
  return false;
}

bool BookOutput::begin(const std::string& base, UserFiles which, std::FILE* notices,
                       std::string* message) {
  std::string directory = fs::path(base).parent_path().string();
  std::error_code ignored;
  if (!directory.empty()) fs::create_directories(directory, ignored);
  if (!lock_.take(directory, notices, message)) return false;

  std::string storyPath = base + ".KTB", indexPath = base + ".KTJ";
  std::vector<std::string> userPaths;
  for (char slot = '1'; slot <= '4'; ++slot) userPaths.push_back(base + ".K0" + slot);
  // A pack killed as it wrote leaves its temporary files beside the book,
  // each as big as what it was writing; those that no running pack or
  // reader holds go before this pack writes its own.
  std::vector<std::string> written = {storyPath, indexPath};
  written.insert(written.end(), userPaths.begin(), userPaths.end());
  platform::removeStaleTemporaries(written);

  for (int i = 0; i < 4; ++i) {
    writesUserFile_[i] = which == UserFiles::kFresh || !platform::fileExists(userPaths[i]);
  }
  // Every place is looked at before any is taken, so that a refusal leaves
  // not even a temporary file.
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (i >= 2 && !writesUserFile_[i - 2]) continue;
    *message = refusalOf(written[i]);
    if (!message->empty()) return false;
  }
  if (!story_.begin(storyPath)) {
    *message = story_.message();
    return false;
  }
  if (!index_.begin(indexPath)) {
    *message = index_.message();
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (writesUserFile_[i] && !userFiles_[i].begin(userPaths[i])) {
      *message = userFiles_[i].message();
      return false;
    }
  }
  return true;
}

bool BookOutput::writeUserFiles(std::string_view fresh, std::string* message) {
  for (int i = 0; i < 4; ++i) {
    if (writesUserFile_[i] && !userFiles_[i].write(fresh)) {
      *message = userFiles_[i].message();
      return false;
    }
  }
  return true;
}

bool BookOutput::commit(std::string* message) {
  std::vector<FileReplacement*> order = {&story_};
  for (int i = 0; i < 4; ++i) {
    if (writesUserFile_[i]) order.push_back(&userFiles_[i]);
  }
  order.push_back(&index_);
  for (FileReplacement* file : order) {
    if (!file->commit()) {
      *message = file->message();
      return false;
    }
  }
  return true;
}

bool writePacked(const std::string& base, const PackedScenario& packed, std::string* message,
                 UserFiles which) {
  BookOutput book;
  if (!book.begin(base, which, nullptr, message)) return false;
  if (!book.story().write(packed.story)) {
    *message = book.story().message();
    return false;
  }
  if (!book.index().write(packed.index)) {
    *message = book.index().message();
    return false;
  }
  return book.writeUserFiles(packed.freshUserFile, message) && book.commit(message);
}

}  // namespace authoring
