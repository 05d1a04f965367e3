// The archive services of archive.h for a host that opens no archive itself
// (the page, which unpacks an archive before the reader starts): every
// archive is refused, and the identity is the page's to compute.
#include "platform/archive.h"

namespace platform {

bool isArchiveName(std::string_view) { return false; }

bool readArchive(const std::string& path, std::vector<ArchivedBook>* books, std::string* message) {
  books->clear();
  *message = path + ": archives are not read on this host";
  return false;
}

const ArchivedBook* chooseBook(const std::vector<ArchivedBook>&, std::string_view,
                               std::string* message, std::vector<std::string>*) {
  *message = "archives are not read on this host";
  return nullptr;
}

std::string bookIdentity(std::string_view, std::string_view) { return ""; }
std::string savesFolder(std::string_view) { return ""; }
bool makeFolders(const std::string&) { return false; }

}  // namespace platform
