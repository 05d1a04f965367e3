// Writes the seed corpora of the fuzz targets from readable files: scenario
// sources (the fuzz seeds and the sample gamebook) packed by the authoring
// writer, and regression inputs kept as escaped text.
//
//   zodedu-fuzz-seeds OUTDIR FILE...
//
// A FILE ending in ".src" is a scenario source; any other FILE is a
// regression input for the target named by its directory. In a regression
// file "\xHH" stands for the byte HH and "\\" for a backslash; the file's own
// line feeds are dropped, so a long input can be wrapped. Each target's seeds
// go to OUTDIR/<target>/.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "authoring/source_format.h"
#include "scenario/format.h"

namespace {

namespace fs = std::filesystem;

fs::path outputDirectory;
int seedNumber = 0;

void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::path directory = outputDirectory / target;
  fs::create_directories(directory);
  std::ofstream out(directory / (name + "-" + std::to_string(++seedNumber)), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input layout of the story target: switches, index length, index, key
// count, keys, story.
std::string storyInput(std::uint8_t switches, const std::string& index, const std::string& keys,
                       const std::string& story) {
  std::string input(1, static_cast<char>(switches));
  std::size_t indexLength = index.size() < 0xFFFF ? index.size() : 0xFFFF;
  input.push_back(static_cast<char>(indexLength & 0xFF));
  input.push_back(static_cast<char>(indexLength >> 8));
  input.append(index, 0, indexLength);
  std::size_t keyCount = keys.size() < 0xFF ? keys.size() : 0xFF;
  input.push_back(static_cast<char>(keyCount));
  input.append(keys, 0, keyCount);
  input.append(story);
  return input;
}

// A slot in use at the start scene, with some flags and registers moved.
std::string usedUserFile(const authoring::Scenario& story) {
  scenario::UserFileFields fields;
  fields.title = story.title;
  fields.position = story.scenes.empty() ? std::string_view() : story.scenes[0].label;
  for (int k = 0; k < authoring::kParameterCount; ++k) {
    fields.parameters[k] = {story.parameters[k].name, story.parameters[k].value};
  }
  for (int row = 0; row < scenario::kUserFileFlagRows; ++row) {
    fields.flags[scenario::kUserFileFlagsPerRow * row + row + 1] = true;
  }
  fields.registers = "CBAAAAAAAAAAAAAAAAAAAAAAAJ";
  fields.resume = true;
  fields.auxColour = 16;
  fields.textColour = 6;
  return scenario::userFileText(fields);
}

std::string parameterInput(const authoring::Scenario& scenario, const std::string& line) {
  std::string input;
  for (const authoring::Parameter& parameter : scenario.parameters) {
    std::string value = parameter.value.substr(0, 16);
    input.push_back(static_cast<char>(value.size()));
    input.append(value);
  }
  return input + line;
}

bool addScenario(const fs::path& source) {
  authoring::Scenario scenario;
  authoring::SourceError error;
  if (!authoring::parseSource(readWhole(source), &scenario, &error)) {
    std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), error.line, error.message.c_str());
    return false;
  }
  authoring::PackedScenario packed = authoring::pack(scenario);
  std::string name = source.stem().string();
  const char* keyRuns[] = {"", "1", "21\r", "7y18y", "?9y", "3\r2\r1\r1\rY1"};
  std::uint8_t switches = 0;
  for (const char* keys : keyRuns) {
    writeSeed("story_scene", name, storyInput(switches, packed.index, keys, packed.story));
    switches = static_cast<std::uint8_t>((switches + 3) & 0x0F);
  }
  writeSeed("label_index", name, packed.index);
  writeSeed("user_file", name, packed.freshUserFile);
  writeSeed("user_file", name, usedUserFile(scenario));
  for (const authoring::Scene& scene : scenario.scenes) {
    for (const std::string& line : scene.lines) {
      if (line.find('%') != std::string::npos) {
        writeSeed("expand_parameters", name, parameterInput(scenario, line));
      }
    }
  }
  return true;
}

// Inputs no packer makes: the shapes of broken files.
void addBrokenShapes() {
  std::string minusOne = authoring::encodeIndexRecord("START", -1) +
                         authoring::encodeIndexRecord("KTBALTER", -1) +
                         authoring::encodeIndexRecord("KTBVER", -1);
  writeSeed("label_index", "twelve-bytes", minusOne.substr(0, 12));
  writeSeed("label_index", "all-minus-one", minusOne);
  std::string full;
  for (int i = 0; i <= authoring::kMaxLabels; ++i) {
    full += authoring::encodeIndexRecord("L" + std::to_string(i), i);
  }
  writeSeed("label_index", "over-capacity", full);
  std::string selfJump = authoring::encodeStoryLine("@NOWAIT") + authoring::encodeStoryLine("") +
                         authoring::encodeStoryLine("START");
  writeSeed("story_scene", "self-jump",
            storyInput(0, authoring::encodeIndexRecord("START", 0), "", selfJump));
  std::string longLine(300, 'x');
  writeSeed("user_file", "long-lines",
            authoring::userFileText({longLine, "START" + longLine, longLine, longLine}));
  writeSeed("user_file", "ctrl-z", "T\r\nSTART\r\n\x1a\r\n1\r\n");
  std::string selfExpanding;
  selfExpanding.push_back(2);
  selfExpanding += "%1";
  writeSeed("expand_parameters", "self-expanding", selfExpanding + std::string(8, '\0') + "%1%1");
}

std::string unescape(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') continue;
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      bytes.push_back('\\');
      ++i;
    } else if (c == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      bytes.push_back(c);
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zodedu-fuzz-seeds OUTDIR FILE...\n");
    return 2;
  }
  outputDirectory = argv[1];
  bool ok = true;
  addBrokenShapes();
  for (int i = 2; i < argc; ++i) {
    fs::path file = argv[i];
    if (file.extension() == ".src") {
      ok = addScenario(file) && ok;
    } else {
      writeSeed(file.parent_path().filename().string(), "regression-" + file.stem().string(),
                unescape(readWhole(file)));
    }
  }
  return ok ? 0 : 1;
}
