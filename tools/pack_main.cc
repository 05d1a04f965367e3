// zodedu-pack: builds a scenario's story file, label index and four fresh
// user files from its UTF-8 source.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "authoring/packed_files.h"
#include "authoring/source_format.h"

namespace {

int usage() {
  std::fputs(
      "usage: zodedu-pack SOURCE -o DIR/NAME\n"
      "       zodedu-pack SOURCE -o DIR/   (NAME from SOURCE, in capitals)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, base;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      base = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      usage();
      return 0;
    } else if (source.empty() && argv[i][0] != '-') {
      source = argv[i];
    } else {
      return usage();
    }
  }
  if (source.empty() || base.empty()) return usage();
  std::error_code ignored;
  if (base.back() == '/' || std::filesystem::is_directory(base, ignored)) {
    std::string name = std::filesystem::path(source).stem().string();
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    base = (std::filesystem::path(base) / name).string();
  }

  std::string text;
  if (!authoring::readWholeFile(source, &text)) {
    std::fprintf(stderr, "zodedu-pack: cannot read %s\n", source.c_str());
    return 2;
  }
  authoring::Scenario scenario;
  authoring::SourceError error;
  if (!authoring::parseSource(text, &scenario, &error)) {
    if (error.line > 0) {
      std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), error.line, error.message.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", source.c_str(), error.message.c_str());
    }
    return 1;
  }
  std::string message;
  if (!authoring::writePacked(base, authoring::pack(scenario), &message)) {
    std::fprintf(stderr, "zodedu-pack: %s\n", message.c_str());
    return 2;
  }
  return 0;
}
