// A fresh temporary directory per test, removed with everything in it when
// the test ends, and small helpers to put files there, read them back and
// list them.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

// Changes the working directory for the life of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& directory);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

// Whole-file helpers for any path.
void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
// The names of the entries of the directory at `path`, without the path.
std::set<std::string> directoryNames(const std::string& path);

// Test text is written in UTF-8; the reader speaks code page 932.
std::string sjis(std::string_view utf8);

}  // namespace testing_support
