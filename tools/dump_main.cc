// zodedu-dump: turns a story file and its label index back into the source
// that zodedu-pack reads.
#include <cstdio>
#include <cstring>
#include <string>

#include "authoring/packed_files.h"
#include "authoring/source_format.h"

namespace {

int usage() {
  std::fputs("usage: zodedu-dump DIR/NAME [-o SOURCE]\n", stderr);
  return 2;
}

// NAME, NAME.KTB and NAME.KTJ all name the scenario NAME.
std::string baseName(std::string path) {
  std::string::size_type dot = path.size() >= 4 ? path.size() - 4 : std::string::npos;
  if (dot != std::string::npos && path[dot] == '.') {
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (extension == "KTB" || extension == "KTJ") path.resize(dot);
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      usage();
      return 0;
    } else if (input.empty() && argv[i][0] != '-') {
      input = argv[i];
    } else {
      return usage();
    }
  }
  if (input.empty()) return usage();

  std::string story, index, message;
  if (!authoring::loadPacked(baseName(input), &story, &index, &message)) {
    std::fprintf(stderr, "zodedu-dump: %s\n", message.c_str());
    return 2;
  }
  authoring::Scenario scenario;
  std::string problem;
  bool exact = authoring::unpack(authoring::readPacked(story, index), &scenario, &problem);
  std::string text;
  authoring::SourceError error;
  if (!authoring::formatSource(scenario, &text, &error)) {
    std::fprintf(stderr, "zodedu-dump: %s\n", error.message.c_str());
    return 1;
  }
  if (output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (!authoring::writeWholeFile(output, text)) {
    std::fprintf(stderr, "zodedu-dump: cannot write %s\n", output.c_str());
    return 2;
  }
  if (!exact) {
    std::fprintf(stderr, "zodedu-dump: packing this source will not give the same files: %s\n",
                 problem.c_str());
    return 1;
  }
  return 0;
}
