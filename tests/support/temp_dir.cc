/*
 * Gives tests a directory that is removed with its object, a change of working directory that
 * undoes itself, and helpers for whole files and text. TempDir resolves bare names through file()
 * and leaves the reading and writing to the free functions, which use binary mode. Failed
 * creation, writing and conversion fail the test, while clean-up errors are ignored.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/encoding.h"

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zodedu-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs a writable buffer, and path_ must copy the
  // result before pattern goes. On failure path_ stays empty and the destructor does nothing.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory";
    return;
  }
  path_ = made;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Tests take write permission away from files and directories; give it
  // back so that everything can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // This runs before the increment that descends into the entry, so a locked directory can be
    // entered.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
  writeFile(file(name), bytes);
}

std::string TempDir::read(std::string_view name) const { return readFile(file(name)); }

bool TempDir::exists(std::string_view name) const { return fs::exists(file(name)); }

// The old directory is recorded before the switch. Nested objects must end in reverse order to get
// back to the first one.
ScopedChdir::ScopedChdir(const std::string& directory) : previous_(fs::current_path().string()) {
  fs::current_path(directory);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// A missing file reads as an empty string, so only exists() tells it from an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> directoryNames(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string sjis(std::string_view utf8) {
  std::string out;
  if (!platform::utf8ToCp932(utf8, &out)) ADD_FAILURE() << "not convertible: " << utf8;
  return out;
}

}  // namespace testing_support
