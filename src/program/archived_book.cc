// A gamebook from its archive, made to look to the reader like loose files
// in the folder of its saves.
#include "program/archived_book.h"

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/archive.h"
#include "platform/files.h"
#include "platform/host_console.h"
#include "state/reader_state.h"

namespace program {
namespace {

// Matched by index with a book's userFiles, so userFiles[2] belongs to .K03; a book may carry no
// more entries than there are extensions here.
constexpr std::string_view kSlots[] = {".K01", ".K02", ".K03", ".K04"};

// Callers count on this never returning: openArchivedBook dereferences `book` right after its null
// check.
[[noreturn]] void refuse(std::string_view message, const std::vector<std::string>& names = {}) {
  std::string line = "zodedu: ";
  line.append(message);
  platform::writeOutputLine(*state::session.host, line);
  for (const std::string& name : names)
    platform::writeOutputLine(*state::session.host, "  " + name);
  platform::endProcess(*state::session.host, kBadArchiveExit);
}

// A copy of a user file the archive brings, made once: a save already there
// is the reader's own and stays.
void copyIfMissing(std::string_view path, const std::string& bytes) {
  if (platform::fileExists(path)) return;
  platform::Replacement copy;
  // The chain stops at the first step that fails, and any failure, that of beginReplace included,
  // passes through abandonReplace before the error stop.
  if (!platform::beginReplace(path, &copy) ||
      !platform::writeAll(&copy, bytes.data(), bytes.size()) || !platform::commitReplace(&copy)) {
    platform::abandonReplace(&copy);
    console::errorStop("Cannot write the user file: ", path);
  }
}

}  // namespace

bool namesArchive(std::string_view argument) {
  return platform::isArchiveName(argument) && platform::fileExists(argument);
}

void openArchivedBook(std::string_view archive, std::string_view bookName) {
  std::vector<platform::ArchivedBook> books;
  std::string message;
  if (!platform::readArchive(platform::resolvePath(archive), &books, &message)) refuse(message);
  std::vector<std::string> names;
  const platform::ArchivedBook* book = platform::chooseBook(books, bookName, &message, &names);
  if (book == nullptr) refuse(message, names);
  // The identity comes from the story and index alone, so a renamed archive still finds its
  // earlier saves.
  std::string folder = platform::savesFolder(platform::bookIdentity(book->story, book->index));
  if (folder.empty()) refuse("no folder for the saves: neither XDG_DATA_HOME nor HOME is set");
  // The 4 is an extension such as ".KTB": a folder of 60 bytes and a name of 8 need 72.
  if (folder.size() + book->name.size() + 4 > state::kMaxPathBytes) {
    refuse("the folder for the saves has too long a name: " + folder);
  }
  state::scenarioDirectory.assign(folder);
  state::scenarioName.assign(book->name);
  platform::holdInMemory(state::scenarioPath(state::session, ".KTB").view(), book->story);
  platform::holdInMemory(state::scenarioPath(state::session, ".KTJ").view(), book->index);

  // Folders are made only after every refusal above, and before the writable test, which needs the
  // folder to exist.
  bool writable = platform::makeFolders(folder) && platform::directoryWritable(folder);
  for (std::size_t n = 0; n < book->userFiles.size(); ++n) {
    // An absent file still uses up its index, so a lone second entry lands in .K02, not .K01.
    if (!book->userFiles[n]) continue;
    state::Path path = state::scenarioPath(state::session, kSlots[n]);
    if (writable) {
      copyIfMissing(path.view(), *book->userFiles[n]);
    } else {
      platform::holdInMemory(path.view(), *book->userFiles[n]);
    }
  }
}

}  // namespace program
