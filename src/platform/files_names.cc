// DOS names on the host: matched without regard to ASCII letter case, a
// component at a time, and split into directory and name.
#include <dirent.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/files_posix.h"
#include "platform/shift_jis.h"

namespace platform {

namespace {

// The first entry of `directory` (empty: the current one) that matches
// `name` without regard to case, or an empty string.
std::string findInDirectory(const std::string& directory, std::string_view name) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::string();
  std::string match;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (sameDosName(candidate, name)) {
      match.assign(candidate);
      break;
    }
  }
  ::closedir(dir);
  return match;
}

}  // namespace

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool sameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // The byte after a lead byte is the second half of a character and must
    // not be folded, even where it looks like a letter.
    if (isLeadByte(x)) {
      if (x != y) return false;
      ++i;
      if (i < a.size() && a[i] != b[i]) return false;
      continue;
    }
    if (toUpperAscii(x) != toUpperAscii(y)) return false;
  }
  return true;
}

bool pathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Splits a resolved host path into its directory (empty: the current one)
// and its last component.
void splitHostPath(const std::string& path, std::string* directory, std::string* name) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    directory->clear();
    *name = path;
  } else {
    *directory = path.substr(0, slash + 1);
    *name = path.substr(slash + 1);
  }
}

// The host path of a DOS path, each component as written or, with
// `search`, matched in its directory where it does not exist as written.
std::string joinComponents(std::string_view dosPath, bool search) {
  std::string result;
  std::size_t pos = 0;
  if (!dosPath.empty() && isSeparator(dosPath[0])) {
    result = "/";
    pos = 1;
  }
  // Once a component is missing, nothing below it can exist either.
  bool searching = search;
  while (pos < dosPath.size()) {
    std::size_t end = pos;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    std::string_view component = dosPath.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty()) continue;
    std::string directory = result;
    if (!result.empty() && result.back() != '/') directory += '/';
    std::string name(component);
    if (searching && !pathExists(directory + name)) {
      std::string match = findInDirectory(directory, component);
      if (match.empty()) {
        searching = false;
      } else {
        name = match;
      }
    }
    result = directory + name;
  }
  return result;
}

std::string resolvePath(std::string_view dosPath) {
  // A path that exists as written resolves to itself, every component
  // included, which one look at the whole path shows; only the others are
  // matched component by component.
  std::string result = joinComponents(dosPath, false);
  if (!pathExists(result)) result = joinComponents(dosPath, true);
  // A trailing separator names a directory; keep that meaning.
  if (!dosPath.empty() && isSeparator(dosPath.back()) && !result.empty() && result.back() != '/') {
    result += '/';
  }
  return result;
}

}  // namespace platform
