// zodedu-pack: builds a scenario's story file, label index and four fresh
// user files from its UTF-8 source.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "authoring/packed_files.h"
#include "authoring/source_format.h"
#include "authoring/web_publish.h"

namespace {

int usage() {
  std::fputs(
      "usage: zodedu-pack SOURCE -o DIR/NAME\n"
      "       zodedu-pack SOURCE -o DIR/   (NAME from SOURCE, in capitals)\n"
      "       zodedu-pack SOURCE --web DIR [--page PAGE]\n"
      "           (a page that opens the gamebook, ready to host; PAGE: the built page)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, base, web, page;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      base = argv[++i];
    } else if (std::strcmp(argv[i], "--web") == 0 && i + 1 < argc) {
      web = argv[++i];
    } else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      page = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      usage();
      return 0;
    } else if (source.empty() && argv[i][0] != '-') {
      source = argv[i];
    } else {
      return usage();
    }
  }
  if (source.empty() || (base.empty() == web.empty())) return usage();
  std::string name = std::filesystem::path(source).stem().string();
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  std::error_code ignored;
  if (!base.empty() && (base.back() == '/' || std::filesystem::is_directory(base, ignored))) {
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
  if (!web.empty()) {
    if (page.empty()) page = authoring::findBuiltPage();
    if (page.empty()) {
      std::fputs("zodedu-pack: no built page found beside the program; give --page DIR\n", stderr);
      return 2;
    }
    if (!authoring::publishWeb(authoring::pack(scenario), name, page, web, &message)) {
      std::fprintf(stderr, "zodedu-pack: %s\n", message.c_str());
      return 2;
    }
    return 0;
  }
  if (!authoring::writePacked(base, authoring::pack(scenario), &message)) {
    std::fprintf(stderr, "zodedu-pack: %s\n", message.c_str());
    return 2;
  }
  return 0;
}
