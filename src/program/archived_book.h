// A gamebook opened from inside its archive: the book chosen among those the
// archive holds, its story and index held in memory as if they lay in the
// folder of its saves, and the user files the archive brings put there the
// first time. Writes the start-up variables scenarioDirectory and
// scenarioName; the archive itself is only read.
#pragma once

#include <string_view>

namespace program {

// Exit code of a refused archive, after its one-line message.
constexpr int kBadArchiveExit = 2;

// True when `argument` names an archive file that exists (any letter case).
bool namesArchive(std::string_view argument);

// Opens the book `bookName` (empty: the only one) of the archive at
// `archive`. A bad archive, a name that matches no book, or several books
// and no name end the process with kBadArchiveExit after one line (several
// books: followed by their names), with nothing written anywhere.
// The saves are kept in the book's own folder under the user's data
// folder; where that cannot be written, the archive's user files are held
// in memory as read-only files, so that the saves go where they would go
// for a book on read-only media.
void openArchivedBook(std::string_view archive, std::string_view bookName);

}  // namespace program
