// The archived books of archived_book.h for a host that opens archives
// itself before the reader starts (the page): no argument names one here.
#include "program/archived_book.h"

namespace program {

bool namesArchive(std::string_view) { return false; }
void openArchivedBook(std::string_view, std::string_view) {}

}  // namespace program
