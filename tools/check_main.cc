// zodedu-check: finds an author's mistakes in a packed scenario or in its
// source before a reader meets them. Exit code 0 when clean, 1 when it found
// something, 2 when the input cannot be read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "authoring/checker.h"
#include "authoring/packed_files.h"
#include "authoring/source_format.h"
#include "authoring/walker.h"

namespace {

int usage() {
  std::fputs("usage: zodedu-check [--walk N --seed S] DIR/NAME | SOURCE.src\n", stderr);
  return 2;
}

bool endsWithNoCase(const std::string& text, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

bool parseCount(const char* text, unsigned long long limit, unsigned long long* value) {
  char* end = nullptr;
  *value = std::strtoull(text, &end, 10);
  return *text >= '0' && *text <= '9' && *end == '\0' && *value <= limit;
}

// Where a finding about the packed files stands in the source.
class SourceLines {
 public:
  SourceLines(std::string path, const authoring::Scenario& scenario, authoring::SourceMap map)
      : path_(std::move(path)), map_(std::move(map)) {
    for (std::size_t i = 0; i < scenario.scenes.size(); ++i) scenes_[scenario.scenes[i].label] = i;
  }

  std::string prefix(const authoring::Finding& finding) const {
    auto found = scenes_.find(finding.label);
    if (found == scenes_.end()) return path_ + ": ";
    const std::vector<int>& lines = map_.lineNumbers[found->second];
    int line = map_.sceneLines[found->second];
    if (finding.line >= 1 && finding.line <= static_cast<int>(lines.size())) {
      line = lines[finding.line - 1];
    }
    return path_ + ":" + std::to_string(line) + ": ";
  }

 private:
  std::string path_;
  authoring::SourceMap map_;
  std::map<std::string, std::size_t> scenes_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  bool walk = false, seeded = false;
  authoring::WalkOptions walkOptions;
  for (int i = 1; i < argc; ++i) {
    unsigned long long value = 0;
    if (std::strcmp(argv[i], "--walk") == 0 && i + 1 < argc) {
      if (!parseCount(argv[++i], 1000000, &value)) return usage();
      walk = true;
      walkOptions.walks = static_cast<int>(value);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      if (!parseCount(argv[++i], 0xFFFFFFFFull, &value)) return usage();
      seeded = true;
      walkOptions.seed = static_cast<std::uint32_t>(value);
    } else if (std::strcmp(argv[i], "--help") == 0) {
      usage();
      return 0;
    } else if (input.empty() && argv[i][0] != '-') {
      input = argv[i];
    } else {
      return usage();
    }
  }
  if (input.empty() || seeded != walk) return usage();

  std::string story, index, message;
  std::unique_ptr<SourceLines> source;
  if (endsWithNoCase(input, ".SRC")) {
    std::string text;
    if (!authoring::readWholeFile(input, &text)) {
      std::fprintf(stderr, "zodedu-check: cannot read %s\n", input.c_str());
      return 2;
    }
    authoring::Scenario scenario;
    authoring::SourceError error;
    authoring::SourceMap map;
    if (!authoring::parseSource(text, &scenario, &error, &map)) {
      std::printf("%s:%d: %s\n", input.c_str(), error.line, error.message.c_str());
      return 1;
    }
    authoring::PackedScenario packed = authoring::pack(scenario);
    story = packed.story;
    index = packed.index;
    source = std::make_unique<SourceLines>(input, scenario, std::move(map));
  } else {
    std::string base = input;
    if (endsWithNoCase(base, ".KTB") || endsWithNoCase(base, ".KTJ")) base.resize(base.size() - 4);
    if (!authoring::loadPacked(base, &story, &index, &message)) {
      std::fprintf(stderr, "zodedu-check: %s\n", message.c_str());
      return 2;
    }
  }

  authoring::PackedFiles files = authoring::readPacked(story, index);
  std::vector<authoring::Finding> findings = authoring::checkScenario(files);
  if (walk) {
    std::vector<authoring::Finding> walked;
    if (!authoring::walkScenario(files, walkOptions, &walked, &message)) {
      std::fprintf(stderr, "zodedu-check: %s\n", message.c_str());
      return 2;
    }
    findings.insert(findings.end(), walked.begin(), walked.end());
  }
  for (const authoring::Finding& finding : findings) {
    std::string line = (source ? source->prefix(finding) : "") + authoring::formatFinding(finding);
    std::printf("%s\n", line.c_str());
  }
  return findings.empty() ? 0 : 1;
}
