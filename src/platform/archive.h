// Gamebooks inside the archives they were passed around in (LZH/LHA and
// ZIP), read through libarchive into memory: member names decoded from code
// page 932 and handed on as Shift-JIS bytes, each book found by its story
// file in any folder and letter case. Also the book's identity and the
// folder its saves are kept in. Owns no globals; nothing here writes a file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A member past either bound is refused before it is unpacked further: no
// gamebook comes near them, and an archive that claims otherwise would fill
// the memory it is read into.
constexpr std::int64_t kMaxMemberBytes = 64 << 20;
// Unpacked more than kMaxExpansion times its packed size, once past
// kExpansionFreeBytes (below that, a run of blanks may pack as well as it
// likes).
constexpr std::int64_t kExpansionFreeBytes = 1 << 20;
constexpr int kMaxExpansion = 100;

// The name ends in ".LZH", ".LHA" or ".ZIP", in any letter case.
bool isArchiveName(std::string_view path);

struct ArchivedBook {
  // Shift-JIS. The folder inside the archive with "/" after each part
  // (empty at the top); the name as stored, cut before its first ".".
  std::string folder;
  std::string name;
  std::string story;  // the .KTB
  std::string index;  // the .KTJ
  // .K01 to .K04, where the archive holds them.
  std::array<std::optional<std::string>, 4> userFiles;
};

// Every book of the archive at `path` (a host path), in the order of their
// story files. False, with a one-line message and no books, for an archive
// that cannot be read, is damaged or cut short, holds a member whose name
// is not code page 932 or whose path leaves the archive (".." or a path
// from the root), a member past the bounds above, no book at all (a story
// file without its index counts as none), two books of one name, or two
// index files of one book.
bool readArchive(const std::string& path, std::vector<ArchivedBook>* books, std::string* message);

// The book `name` names (a base name, with or without ".KTB", matched
// without regard to ASCII letter case), or with `name` empty the only one.
// Null, with a message, when none matches or `name` is empty and there are
// several; then `*listing` (when given) holds their names, one a line.
const ArchivedBook* chooseBook(const std::vector<ArchivedBook>& books, std::string_view name,
                               std::string* message, std::vector<std::string>* listing = nullptr);

// The lowercase hex SHA-256 of the story's size as 8 bytes little-endian,
// the story and the index: what the reader and the page key a book's saves
// by, so that another version of the book starts with saves of its own.
std::string bookIdentity(std::string_view story, std::string_view index);

// $XDG_DATA_HOME/zodedu/IDENTITY/ ($HOME/.local/share when XDG_DATA_HOME is
// unset or not absolute), with its "/". Empty when neither can be found.
std::string savesFolder(std::string_view identity);
// Creates the folder and those above it that are missing. False when it
// cannot be made.
bool makeFolders(const std::string& folder);

}  // namespace platform
