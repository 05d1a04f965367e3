// The disk of the in-memory file services (files_memory.cc), which stand in
// for the POSIX ones where a host has no files of its own to spare: the fuzz
// targets, whose every run would otherwise write and sync real files. Owns
// the disk: whole files by path, kept as written. Paths are taken as they
// come; a name is matched without regard to ASCII letter case, as on DOS.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Puts a file on the disk, replacing one of that path.
void putMemoryFile(std::string_view path, std::string_view bytes);
// The bytes of a file; false when there is none at the path.
bool getMemoryFile(std::string_view path, std::string* bytes);
void removeMemoryFile(std::string_view path);
// Every path on the disk, sorted, one a line.
std::string listMemoryFiles();

}  // namespace platform
