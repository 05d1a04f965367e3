// A packed scenario as the tools meet it on disk: the story file split into
// its lines, the index into its records, the defaults block found, and the
// way back to an authoring::Scenario for a dump. Reading and writing the
// files of one scenario by base name. Owns no globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/ktb_writer.h"

namespace authoring {

constexpr int kDefaultsBlockLines = 2 * kParameterCount + 1;

struct StoryLineAt {
  std::int32_t offset = 0;
  std::string text;
};

struct IndexRecordAt {
  int number = 0;  // 1-based place in the index
  std::uint8_t lengthByte = 0;
  // What a lookup compares: the first min(lengthByte, 8) label bytes.
  std::string label;
  std::int32_t offset = 0;
  // A length byte above 8 never matches a key.
  bool matchable() const { return lengthByte <= kMaxLabelBytes; }
};

struct PackedFiles {
  std::string story;  // the files as read
  std::string index;
  std::vector<StoryLineAt> lines;  // story lines from offset 0, in order
  // The story file ends inside a line: its length byte promises more bytes
  // than follow. -1 when every line is whole.
  std::int64_t cutLineOffset = -1;
  // Whole records only, and no more than a reader loads.
  std::vector<IndexRecordAt> records;
  int recordsBeyondCapacity = 0;

  // The offset the reader's lookup gives for `label`, or -1.
  std::int32_t find(std::string_view label) const;
  // Place in `lines` of the line at `offset`, or -1 when no line starts
  // there.
  int lineAt(std::int32_t offset) const;
  bool isReserved(std::string_view label) const { return label == "KTBALTER" || label == "KTBVER"; }
};

PackedFiles readPacked(std::string_view story, std::string_view index);

// A scenario that packs to the same story and index, when there is one: the
// scenes in index order, each holding the lines from its offset up to the
// next offset the index names, the defaults block and text version from
// the reserved records. False with the reason when the files have a shape
// the source cannot hold (lines outside every scene, a scene that starts
// inside a line, labels out of story order, a missing defaults block, ...);
// `*scenario` then holds the nearest scenario that could be recovered.
bool unpack(const PackedFiles& files, Scenario* scenario, std::string* problem);

// The files of a scenario by base name: BASE.KTB and BASE.KTJ (also with
// lower-case extensions). False with a message when one cannot be read.
bool loadPacked(const std::string& base, std::string* story, std::string* index,
                std::string* message);
// Writes BASE.KTB, BASE.KTJ and four fresh user files BASE.K01 .. BASE.K04,
// creating BASE's directory when it is missing.
bool writePacked(const std::string& base, const PackedScenario& packed, std::string* message);

// Whole-file helpers for the tools.
bool readWholeFile(const std::string& path, std::string* bytes);
bool writeWholeFile(const std::string& path, std::string_view bytes);

}  // namespace authoring
