#include "authoring/packed_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_map>

namespace authoring {

namespace fs = std::filesystem;

std::int32_t PackedFiles::find(std::string_view label) const {
  auto found = offsets.find(std::string(label.substr(0, kMaxLabelBytes)));
  return found == offsets.end() ? -1 : found->second;
}

int PackedFiles::lineAt(std::int32_t offset) const {
  auto it = std::lower_bound(lineOffsets.begin(), lineOffsets.end(), offset);
  if (it == lineOffsets.end() || *it != offset) return -1;
  return static_cast<int>(it - lineOffsets.begin());
}

PackedFiles readPacked(std::string story, std::string index) {
  PackedFiles files;
  files.story = std::move(story);
  files.index = std::move(index);
  const std::string& bytes = files.story;
  std::size_t position = 0;
  std::string_view line;
  while (position < bytes.size()) {
    if (!scenario::storyLineAt(bytes, position, &line)) {
      files.cutLineOffset = static_cast<std::int64_t>(position);
      break;
    }
    files.lineOffsets.push_back(static_cast<std::int32_t>(position));
    position += scenario::storyLineBytes(line.size());
  }
  std::size_t wholeRecords = files.index.size() / kIndexRecordBytes;
  std::size_t loaded = std::min<std::size_t>(wholeRecords, kMaxLabels);
  files.recordsBeyondCapacity = static_cast<int>(wholeRecords - loaded);
  files.records.reserve(loaded);
  for (std::size_t i = 0; i < loaded; ++i) {
    const scenario::IndexRecord record =
        scenario::decodeIndexRecord(std::string_view(files.index).substr(kIndexRecordBytes * i));
    IndexRecordAt entry;
    entry.number = static_cast<int>(i + 1);
    entry.lengthByte = record.length;
    entry.label = std::string(record.labelView());
    entry.fillerAsPacked = record.filler().find_first_not_of(' ') == std::string_view::npos;
    entry.offset = record.offset;
    if (entry.matchable()) files.offsets.try_emplace(entry.label, entry.offset);
    files.records.push_back(std::move(entry));
  }
  return files;
}

namespace {

void note(std::string* problem, const std::string& text) {
  if (problem->empty()) *problem = text;
}

bool isVersionRecord(const IndexRecordAt& record) {
  return record.matchable() && record.label == scenario::kVersionLabel;
}

// Where the packer puts what comes after `line` lines: that line's offset,
// or the end of the story.
std::int32_t positionOf(const PackedFiles& files, int line) {
  return line < files.lineCount() ? files.lineOffsets[line]
                                  : static_cast<std::int32_t>(files.story.size());
}

}  // namespace

void findScenes(const PackedFiles& files, Unpacked* unpacked) {
  std::string* problem = &unpacked->problem;
  if (files.cutLineOffset >= 0) {
    note(problem,
         "the story file ends inside the line at offset " + std::to_string(files.cutLineOffset));
  }
  if (files.index.size() % kIndexRecordBytes != 0) note(problem, "the index ends inside a record");
  if (files.recordsBeyondCapacity > 0)
    note(problem, "the index holds more records than a reader loads");

  // A scene ends where the next offset the index names begins; a scene
  // without lines shares its offset with a record after it.
  std::vector<std::int32_t> boundaries;
  std::unordered_map<std::int32_t, std::size_t> lastAt;
  for (std::size_t r = 0; r < files.records.size(); ++r) {
    if (isVersionRecord(files.records[r])) continue;
    boundaries.push_back(files.records[r].offset);
    lastAt[files.records[r].offset] = r;
  }
  boundaries.push_back(static_cast<std::int32_t>(files.story.size()));
  std::sort(boundaries.begin(), boundaries.end());

  std::unordered_map<std::string, bool> seen;
  for (std::size_t r = 0; r < files.records.size(); ++r) {
    const IndexRecordAt& record = files.records[r];
    std::string number = "index record " + std::to_string(record.number);
    if (!record.matchable()) {
      note(problem, number + " has a length byte above 8");
      continue;
    }
    if (files.isReserved(record.label)) continue;
    if (!seen.try_emplace(record.label, true).second) {
      note(problem, number + " repeats a label");
      continue;
    }
    SceneSpan span;
    span.label = record.label;
    bool hasLines =
        lastAt[record.offset] == r && record.offset < static_cast<std::int32_t>(files.story.size());
    int first = files.lineAt(record.offset);
    if (hasLines && first < 0) {
      note(problem, "scene " + std::to_string(record.number) + " does not start at a line");
    } else if (hasLines) {
      // The story's size is one of the boundaries, so one lies above.
      std::int32_t end = *std::upper_bound(boundaries.begin(), boundaries.end(), record.offset);
      span.first = first;
      span.end = static_cast<int>(
          std::lower_bound(files.lineOffsets.begin() + first, files.lineOffsets.end(), end) -
          files.lineOffsets.begin());
    }
    unpacked->scenes.push_back(std::move(span));
  }
  if (unpacked->scenes.empty()) note(problem, "the index names no scene");
}

void readDefaults(const PackedFiles& files, Unpacked* unpacked) {
  std::string* problem = &unpacked->problem;
  std::int32_t alter = files.find(scenario::kDefaultsLabel);
  int first = alter < 0 ? -1 : files.lineAt(alter);
  if (alter < 0) {
    note(problem, "the index has no KTBALTER record, so there is no defaults block");
  } else if (first < 0) {
    note(problem, "the KTBALTER record does not point at a line");
  }
  unpacked->defaultsLine = first;
  int have = first < 0 ? 0 : std::min(kDefaultsBlockLines, files.lineCount() - first);
  if (first >= 0 && have < kDefaultsBlockLines) note(problem, "the defaults block is cut short");
  for (int i = 0; i < have; ++i) {
    std::string_view text = files.text(first + i);
    if (i == kDefaultsBlockLines - 1) {
      unpacked->title = std::string(text);
      continue;
    }
    if (text.size() > kMaxParameterBytes) {
      note(problem, "a field of the defaults block is longer than a reader keeps");
    }
    std::string& field =
        i % 2 == 0 ? unpacked->parameters[i / 2].name : unpacked->parameters[i / 2].value;
    field = std::string(text.substr(0, kMaxParameterBytes));
  }
  bool haveVersion = false;
  for (const IndexRecordAt& record : files.records) {
    if (isVersionRecord(record)) {
      unpacked->textVersion = record.offset;
      haveVersion = true;
      break;
    }
  }
  if (!haveVersion) note(problem, "the index has no KTBVER record");
}

// The packer writes every scene's lines in index order from offset 0, then
// the defaults block, and the index as one record per scene followed by
// KTBALTER and KTBVER, filler bytes as spaces. Whatever else differs shows
// here.
void compareWithPackerLayout(const PackedFiles& files, Unpacked* unpacked) {
  std::string* problem = &unpacked->problem;
  const std::string laidOut = "the files are not laid out as the packer lays them out";
  int next = 0;
  std::size_t record = 0;
  for (const SceneSpan& span : unpacked->scenes) {
    while (record < files.records.size() && files.records[record].label != span.label) ++record;
    bool empty = span.first == span.end;
    if (record == files.records.size() || files.records[record].offset != positionOf(files, next) ||
        (!empty && span.first != next)) {
      note(problem, laidOut);
      break;
    }
    next = span.end > next ? span.end : next;
  }
  if (unpacked->defaultsLine >= 0 &&
      (unpacked->defaultsLine != next ||
       unpacked->defaultsLine + kDefaultsBlockLines != files.lineCount())) {
    note(problem, next < unpacked->defaultsLine ? "some story lines belong to no scene" : laidOut);
  }
  std::size_t count = files.records.size();
  bool reservedLast = count >= 2 && files.records[count - 2].label == scenario::kDefaultsLabel &&
                      files.records[count - 1].label == scenario::kVersionLabel &&
                      count == unpacked->scenes.size() + 2;
  if (!reservedLast) note(problem, laidOut);
  for (const IndexRecordAt& entry : files.records) {
    if (!entry.fillerAsPacked) {
      unpacked->note =
          "index record " + std::to_string(entry.number) +
          " has filler bytes other than spaces after its label; the packer writes spaces, "
          "which mean the same";
      break;
    }
  }
}

Unpacked unpackLayout(const PackedFiles& files) {
  Unpacked unpacked;
  findScenes(files, &unpacked);
  readDefaults(files, &unpacked);
  compareWithPackerLayout(files, &unpacked);
  return unpacked;
}

Scenario scenarioOf(const PackedFiles& files, const Unpacked& unpacked) {
  Scenario scenario;
  scenario.title = unpacked.title;
  scenario.parameters = unpacked.parameters;
  scenario.textVersion = unpacked.textVersion;
  for (const SceneSpan& span : unpacked.scenes) {
    Scene scene;
    scene.label = span.label;
    for (int i = span.first; i < span.end; ++i) scene.lines.emplace_back(files.text(i));
    scenario.scenes.push_back(std::move(scene));
  }
  return scenario;
}

bool unpack(const PackedFiles& files, Scenario* scenario, std::string* problem,
            std::string* noteOut) {
  Unpacked unpacked = unpackLayout(files);
  *scenario = scenarioOf(files, unpacked);
  *problem = unpacked.problem;
  if (noteOut != nullptr) *noteOut = unpacked.note;
  return problem->empty();
}

// Sized once from the file's length: a string grown while reading would
// hold up to twice the file for a moment, and stories are large.
bool readWholeFile(const std::string& path, std::string* bytes) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  bytes->clear();
  bytes->shrink_to_fit();
  bytes->resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(bytes->data(), size);
  // A file that shrank while being read: keep what was there.
  bytes->resize(static_cast<std::size_t>(in.gcount()));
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

// Dropping a replacement that was never begun, or is already in place,
// touches nothing.
FileReplacement::~FileReplacement() { platform::abandonReplace(&replacement_); }

bool FileReplacement::begin(const std::string& path) {
  return platform::beginReplace(path, &replacement_);
}

bool FileReplacement::write(std::string_view bytes) {
  return platform::writeAll(&replacement_, bytes.data(), bytes.size());
}

bool FileReplacement::commit() { return platform::commitReplace(&replacement_); }

namespace {

bool replaceWholeFile(const std::string& path, std::string_view bytes) {
  FileReplacement file;
  return file.begin(path) && file.write(bytes) && file.commit();
}

}  // namespace

bool writeUserFiles(const std::string& base, const std::string& fresh, UserFiles which,
                    std::string* message) {
  for (char slot = '1'; slot <= '4'; ++slot) {
    std::string path = base + ".K0" + slot;
    if (which == UserFiles::kKeep && platform::fileExists(path)) continue;
    if (!replaceWholeFile(path, fresh)) {
      *message = "cannot write " + path;
      return false;
    }
  }
  return true;
}

bool writePacked(const std::string& base, const PackedScenario& packed, std::string* message,
                 UserFiles which) {
  fs::path directory = fs::path(base).parent_path();
  std::error_code error;
  if (!directory.empty()) fs::create_directories(directory, error);
  struct Part {
    const char* extension;
    const std::string* bytes;
  };
  for (const Part& part : {Part{".KTB", &packed.story}, Part{".KTJ", &packed.index}}) {
    if (!replaceWholeFile(base + part.extension, *part.bytes)) {
      *message = "cannot write " + base + part.extension;
      return false;
    }
  }
  return writeUserFiles(base, packed.freshUserFile, which, message);
}

}  // namespace authoring
