#include "authoring/packed_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace authoring {

namespace fs = std::filesystem;

std::int32_t PackedFiles::find(std::string_view label) const {
  label = label.substr(0, kMaxLabelBytes);
  for (const IndexRecordAt& record : records) {
    if (record.matchable() && record.label == label) return record.offset;
  }
  return -1;
}

int PackedFiles::lineAt(std::int32_t offset) const {
  auto it = std::lower_bound(
      lines.begin(), lines.end(), offset,
      [](const StoryLineAt& line, std::int32_t wanted) { return line.offset < wanted; });
  if (it == lines.end() || it->offset != offset) return -1;
  return static_cast<int>(it - lines.begin());
}

PackedFiles readPacked(std::string_view story, std::string_view index) {
  PackedFiles files;
  files.story = std::string(story);
  files.index = std::string(index);
  std::size_t position = 0;
  while (position < story.size()) {
    std::size_t length = static_cast<unsigned char>(story[position]);
    if (position + 1 + length > story.size()) {
      files.cutLineOffset = static_cast<std::int64_t>(position);
      break;
    }
    files.lines.push_back(
        {static_cast<std::int32_t>(position), std::string(story.substr(position + 1, length))});
    position += 1 + length;
  }
  std::size_t wholeRecords = index.size() / 13;
  for (std::size_t i = 0; i < wholeRecords; ++i) {
    if (files.records.size() == static_cast<std::size_t>(kMaxLabels)) {
      files.recordsBeyondCapacity = static_cast<int>(wholeRecords - i);
      break;
    }
    std::string_view record = index.substr(13 * i, 13);
    IndexRecordAt entry;
    entry.number = static_cast<int>(i + 1);
    entry.lengthByte = static_cast<std::uint8_t>(record[0]);
    entry.label =
        std::string(record.substr(1, std::min<std::size_t>(entry.lengthByte, kMaxLabelBytes)));
    std::uint32_t value = 0;
    for (int b = 3; b >= 0; --b) value = (value << 8) | static_cast<unsigned char>(record[9 + b]);
    entry.offset = static_cast<std::int32_t>(value);
    files.records.push_back(entry);
  }
  return files;
}

namespace {

void note(std::string* problem, const std::string& text) {
  if (problem->empty()) *problem = text;
}

// Lines of the defaults block into the scenario; false when it is cut short.
bool readDefaults(const PackedFiles& files, int first, Scenario* scenario) {
  int have = first < 0
                 ? 0
                 : std::min<int>(kDefaultsBlockLines, static_cast<int>(files.lines.size()) - first);
  for (int i = 0; i < have; ++i) {
    const std::string& text = files.lines[first + i].text;
    if (i == kDefaultsBlockLines - 1) {
      scenario->title = text;
    } else if (i % 2 == 0) {
      scenario->parameters[i / 2].name = text.substr(0, kMaxParameterBytes);
    } else {
      scenario->parameters[i / 2].value = text.substr(0, kMaxParameterBytes);
    }
  }
  return have == kDefaultsBlockLines;
}

}  // namespace

bool unpack(const PackedFiles& files, Scenario* scenario, std::string* problem) {
  *scenario = Scenario{};
  problem->clear();
  if (files.cutLineOffset >= 0) {
    note(problem,
         "the story file ends inside the line at offset " + std::to_string(files.cutLineOffset));
  }
  if (files.index.size() % 13 != 0) note(problem, "the index ends inside a record");
  if (files.recordsBeyondCapacity > 0)
    note(problem, "the index holds more records than a reader loads");

  std::set<std::int32_t> boundaries;
  for (const IndexRecordAt& record : files.records) {
    if (record.label != "KTBVER") boundaries.insert(record.offset);
  }
  boundaries.insert(static_cast<std::int32_t>(files.story.size()));

  std::set<std::string> seen;
  std::vector<bool> used(files.lines.size(), false);
  for (std::size_t r = 0; r < files.records.size(); ++r) {
    const IndexRecordAt& record = files.records[r];
    if (!record.matchable()) {
      note(problem, "index record " + std::to_string(record.number) + " has a length byte above 8");
      continue;
    }
    if (files.isReserved(record.label)) continue;
    if (!seen.insert(record.label).second) {
      note(problem, "index record " + std::to_string(record.number) + " repeats a label");
      continue;
    }
    Scene scene;
    scene.label = record.label;
    int first = files.lineAt(record.offset);
    // A scene without lines shares its offset with the record after it.
    bool empty = std::any_of(files.records.begin() + static_cast<long>(r) + 1, files.records.end(),
                             [&](const IndexRecordAt& later) {
                               return later.label != "KTBVER" && later.offset == record.offset;
                             });
    bool hasLines = !empty && record.offset < static_cast<std::int32_t>(files.story.size());
    if (hasLines && first < 0) {
      note(problem, "scene " + std::to_string(record.number) + " does not start at a line");
    } else if (hasLines) {
      // The story's size is one of the boundaries, so one lies above.
      std::int32_t end = *boundaries.upper_bound(record.offset);
      for (int i = first; i < static_cast<int>(files.lines.size()) && files.lines[i].offset < end;
           ++i) {
        scene.lines.push_back(files.lines[i].text);
        used[i] = true;
      }
    }
    scenario->scenes.push_back(std::move(scene));
  }

  int defaults = -1;
  std::int32_t alter = files.find("KTBALTER");
  if (alter < 0) {
    note(problem, "the index has no KTBALTER record, so there is no defaults block");
  } else if ((defaults = files.lineAt(alter)) < 0) {
    note(problem, "the KTBALTER record does not point at a line");
  } else if (!readDefaults(files, defaults, scenario)) {
    note(problem, "the defaults block is cut short");
  }
  if (defaults >= 0) {
    for (int i = defaults; i < defaults + kDefaultsBlockLines && i < static_cast<int>(used.size());
         ++i) {
      used[i] = true;
    }
  }
  bool haveVersion = false;
  for (const IndexRecordAt& record : files.records) {
    if (record.matchable() && record.label == "KTBVER") {
      scenario->textVersion = record.offset;
      haveVersion = true;
      break;
    }
  }
  if (!haveVersion) note(problem, "the index has no KTBVER record");
  if (std::count(used.begin(), used.end(), false) > 0) {
    note(problem, "some story lines belong to no scene");
  }
  if (scenario->scenes.empty()) note(problem, "the index names no scene");

  // Whatever was not caught above (scenes out of story order, reserved
  // records elsewhere than at the end, other filler bytes) shows here.
  PackedScenario again = pack(*scenario);
  if (problem->empty() && (again.story != files.story || again.index != files.index)) {
    note(problem, "the files are not laid out as the packer lays them out");
  }
  return problem->empty();
}

bool readWholeFile(const std::string& path, std::string* bytes) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

bool loadPacked(const std::string& base, std::string* story, std::string* index,
                std::string* message) {
  struct Part {
    const char* upper;
    const char* lower;
    std::string* bytes;
  };
  for (const Part& part : {Part{".KTB", ".ktb", story}, Part{".KTJ", ".ktj", index}}) {
    if (!readWholeFile(base + part.upper, part.bytes) &&
        !readWholeFile(base + part.lower, part.bytes)) {
      *message = "cannot read " + base + part.upper;
      return false;
    }
  }
  return true;
}

bool writePacked(const std::string& base, const PackedScenario& packed, std::string* message) {
  fs::path directory = fs::path(base).parent_path();
  std::error_code error;
  if (!directory.empty()) fs::create_directories(directory, error);
  struct Part {
    std::string extension;
    const std::string* bytes;
  };
  std::vector<Part> parts = {{".KTB", &packed.story}, {".KTJ", &packed.index}};
  for (char slot = '1'; slot <= '4'; ++slot)
    parts.push_back({std::string(".K0") + slot, &packed.freshUserFile});
  for (const Part& part : parts) {
    if (!writeWholeFile(base + part.extension, *part.bytes)) {
      *message = "cannot write " + base + part.extension;
      return false;
    }
  }
  return true;
}

}  // namespace authoring
