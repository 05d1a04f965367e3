// Shared ground of the tests that run the reader on broken files and real
// faults: a small scenario written into a directory, user files in their
// text form, a snapshot of a directory to prove which files a run left
// alone, and the last line of what the reader wrote. Header only; owns
// nothing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "authoring/ktb_writer.h"
#include "support/temp_dir.h"

namespace hostile {

// START shows one line and one choice to END; END ends the story.
inline authoring::Scenario twoSceneScenario() {
  authoring::Scenario scenario;
  scenario.title = testing_support::sjis("灯台");
  scenario.scenes = {
      {"START",
       {"!005", testing_support::sjis("はじまり"), "?", testing_support::sjis("進む"), "END",
        "?END", "START"}},
      {"END", {testing_support::sjis("おわり"), "/"}},
  };
  return scenario;
}

// A slot in use at `position`, saved in the middle of a scene, with some
// flags and registers set, as the reader writes it.
inline std::string usedUserFile(std::string_view title, std::string_view position) {
  std::vector<std::string> lines = {std::string(title), std::string(position)};
  for (int k = 0; k < authoring::kParameterCount; ++k) {
    lines.push_back("????");
    lines.push_back("????");
  }
  for (int row = 0; row < 27; ++row) {
    std::string bits(37, '0');
    bits[static_cast<std::size_t>(row)] = '1';
    lines.push_back(bits);
  }
  lines.push_back("DCBAAAAAAAAAAAAAAAAAAAAAAZ");
  lines.push_back("1");
  lines.push_back("16");
  lines.push_back("6");
  return authoring::userFileText(lines);
}

// Writes NAME.KTB and NAME.KTJ of `packed`, and, when `userFiles`, slot 1
// as `slot1` and slots 2 to 4 fresh.
inline void writeScenario(const std::string& directory, const authoring::PackedScenario& packed,
                          const std::string& slot1, bool userFiles = true) {
  testing_support::writeFile(directory + "/STORY.KTB", packed.story);
  testing_support::writeFile(directory + "/STORY.KTJ", packed.index);
  if (!userFiles) return;
  testing_support::writeFile(directory + "/STORY.K01", slot1);
  for (const char* name : {"/STORY.K02", "/STORY.K03", "/STORY.K04"}) {
    testing_support::writeFile(directory + name, packed.freshUserFile);
  }
}

// Every entry below `root` by its relative path: a file by its bytes, a
// directory by a marker no file of these tests holds.
using Snapshot = std::map<std::string, std::string>;
inline Snapshot snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  Snapshot entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::string name = fs::relative(it->path(), root).string();
    entries[name] = it->is_directory() ? std::string("<directory>")
                                       : testing_support::readFile(it->path().string());
  }
  return entries;
}

// Success when `after` holds the same entries with the same bytes as
// `before`, apart from the names in `mayChange`, which may also appear.
inline ::testing::AssertionResult unchangedExcept(const Snapshot& before, const Snapshot& after,
                                                  const std::set<std::string>& mayChange = {}) {
  std::string problems;
  for (const auto& [name, bytes] : before) {
    if (mayChange.count(name) != 0) continue;
    auto found = after.find(name);
    if (found == after.end()) {
      problems += " " + name + " is gone;";
    } else if (found->second != bytes) {
      problems += " " + name + " changed;";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0 && mayChange.count(name) == 0)
      problems += " " + name + " appeared;";
  }
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << problems;
}

// The last line the reader ended with CR LF (without the CR LF), and what
// it wrote after it.
inline std::string lastLine(const std::string& output) {
  std::size_t end = output.rfind("\r\n");
  if (end == std::string::npos) return std::string();
  std::size_t start = output.rfind("\r\n", end == 0 ? 0 : end - 1);
  start = (start == std::string::npos || start >= end) ? 0 : start + 2;
  return output.substr(start, end - start);
}
inline std::string afterLastLine(const std::string& output) {
  std::size_t end = output.rfind("\r\n");
  return end == std::string::npos ? output : output.substr(end + 2);
}

}  // namespace hostile
