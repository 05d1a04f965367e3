// The constants of the scenario formats that the reader and the authoring
// tools must agree on: the index record, its capacity and reserved labels,
// and the text version that means "none". The field widths of a reading
// (line, label and parameter bytes) are the reader state's, in
// state/reader_state.h. Owns no globals.
#pragma once

#include <cstdint>
#include <string_view>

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

}  // namespace scenario
