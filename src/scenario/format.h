// The scenario's file formats, each encoded and decoded here and nowhere
// else: the index record, the story line and the user file's text. The
// reader, the authoring tools, the benchmark and the fuzz seeds all go
// through these, so that no two of them can come to disagree on a byte.
// Also the constants they share: the index's capacity and reserved labels,
// and the text version that means "none". The field widths of a reading
// (line, label and parameter bytes) are the reader state's, in
// state/reader_state.h. Owns no globals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/reader_state.h"

namespace scenario {

// An index record: a length byte, 8 label bytes, a little-endian 32-bit
// offset into the story file.
constexpr int kIndexRecordBytes = 13;
// Records past this count are not read: the reader's table holds no more.
constexpr int kMaxLabels = 6802;

// The defaults block of the story: the title and the parameters of a fresh
// user file.
constexpr std::string_view kDefaultsLabel = "KTBALTER";
// Its "offset" is the text version, not a place in the story.
constexpr std::string_view kVersionLabel = "KTBVER";
// A text version of this value is not shown in the key list.
constexpr std::int32_t kNoTextVersion = 10000;

inline bool isReservedLabel(std::string_view label) {
  return label == kDefaultsLabel || label == kVersionLabel;
}

// One index record as it lies in the file. `length` is the record's length
// byte, which may exceed 8; such a record never matches a key.
struct IndexRecord {
  std::uint8_t length = 0;
  std::uint8_t label[state::kMaxLabelBytes] = {};
  std::int32_t offset = 0;

  bool matchable() const { return length <= state::kMaxLabelBytes; }
  // The label as a lookup compares it: its first min(length, 8) bytes.
  std::string_view labelView() const {
    return std::string_view(reinterpret_cast<const char*>(label),
                            length < state::kMaxLabelBytes ? length : state::kMaxLabelBytes);
  }
  state::Label labelText() const {
    state::Label text;
    text.assign(labelView());
    return text;
  }
  // The label bytes past the label, which a packer fills with spaces.
  std::string_view filler() const {
    return std::string_view(reinterpret_cast<const char*>(label) + labelView().size(),
                            state::kMaxLabelBytes - labelView().size());
  }
};

// The record in the kIndexRecordBytes bytes at `bytes`. Inline: the reader
// decodes thousands of them before its first screen.
inline IndexRecord decodeIndexRecord(const std::uint8_t* bytes) {
  IndexRecord record;
  record.length = bytes[0];
  for (std::size_t i = 0; i < state::kMaxLabelBytes; ++i) record.label[i] = bytes[1 + i];
  const std::uint8_t* offset = bytes + 1 + state::kMaxLabelBytes;
  record.offset = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(offset[0]) | static_cast<std::uint32_t>(offset[1]) << 8 |
      static_cast<std::uint32_t>(offset[2]) << 16 | static_cast<std::uint32_t>(offset[3]) << 24);
  return record;
}
inline IndexRecord decodeIndexRecord(std::string_view bytes) {
  return decodeIndexRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// One index record. `label` is cut to 8 bytes; the length byte is the
// label's length unless `lengthByte` overrides it; unused label bytes hold
// `filler`.
void appendIndexRecord(std::string* out, std::string_view label, std::int32_t offset,
                       std::optional<std::uint8_t> lengthByte = std::nullopt, char filler = ' ');
std::string encodeIndexRecord(std::string_view label, std::int32_t offset,
                              std::optional<std::uint8_t> lengthByte = std::nullopt,
                              char filler = ' ');

// A story line: its length byte, then that many bytes.
constexpr std::size_t storyLineBytes(std::size_t length) { return 1 + length; }
// One story line; longer text is cut to 255 bytes (callers that must refuse
// it check first).
void appendStoryLine(std::string* out, std::string_view text);
std::string encodeStoryLine(std::string_view text);
// The text of the line whose length byte is `bytes[at]`, or false when the
// line does not lie wholly inside `bytes` (no length byte at `at`, or one
// that promises more than follows).
inline bool storyLineAt(std::string_view bytes, std::size_t at, std::string_view* text) {
  if (at >= bytes.size()) return false;
  const std::size_t length = static_cast<std::uint8_t>(bytes[at]);
  if (length > bytes.size() - at - 1) return false;
  *text = bytes.substr(at + 1, length);
  return true;
}

// The user file: text lines, each ending in CR LF, in this order: the
// title; the position (a label); nine parameters, each a name line and a
// value line; the flags 1 to 999 as 27 rows of 37 digits "0" and "1"; the
// 26 registers "A" to "Z" on one line; "1" when the reading resumes inside
// the scene of its position, "0" when it starts afresh; the colour of the
// banner's surroundings; and the text colour. A fresh file has no text
// colour line.
constexpr int kUserFileFlagRows = 27;
constexpr int kUserFileFlagsPerRow = 37;
// Lines before the first flag row: title, position and the parameters.
constexpr int kUserFileHeaderLines = 2 + 2 * state::kParameterCount;
// Where a fresh file starts: the first entry of the index, whatever its
// label.
constexpr std::string_view kFreshPosition = "KTBSTART";
constexpr std::uint8_t kFreshRegister = 'A';

// A parameter whose name and value are both this is never asked for nor
// shown: its slot reads as in use without a name.
constexpr std::string_view kUnusedParameter = "????";
inline bool isUnusedParameter(std::string_view name, std::string_view value) {
  return name == kUnusedParameter && value == kUnusedParameter;
}

struct UserFileParameter {
  std::string_view name = kUnusedParameter;
  std::string_view value = kUnusedParameter;
};

// What a user file holds. The defaults are a fresh file's, save the title,
// which comes from the story's defaults block.
struct UserFileFields {
  std::string_view title;
  std::string_view position = kFreshPosition;
  std::array<UserFileParameter, state::kParameterCount> parameters;
  // Flag 0 is never saved.
  state::FlagTable flags{};
  // 26 bytes, register "A" first; empty for 26 "A"s.
  std::string_view registers;
  bool resume = false;
  int auxColour = state::kDefaultColour;
  std::optional<int> textColour;
};

// The text of a user file. Fields are written as given: a reader keeps only
// the first 255 bytes of the title and 16 of a parameter line.
std::string userFileText(const UserFileFields& fields);
// One line of a user file, with its line end.
void appendUserFileLine(std::string* out, std::string_view line);

}  // namespace scenario
