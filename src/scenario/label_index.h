// The label index (.KTJ): the global LabelIndex of 13-byte records mapping
// labels to story-file offsets, loaded whole for a reading. The first entry
// is the start scene; "KTBALTER" and "KTBVER" are reserved labels.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "scenario/format.h"
#include "state/reader_state.h"

namespace scenario {

// One record as read. `length` is the record's length byte, which may exceed
// 8; such an entry never matches a key.
struct IndexEntry {
  std::uint8_t length = 0;
  std::uint8_t label[state::kMaxLabelBytes] = {};
  std::int32_t offset = 0;

  // The label as the reader uses it: its first min(length, 8) bytes.
  state::Label labelText() const;
};

// `searchWords` holds each entry's label bytes as one word (the bytes past
// the label zero), so that the scan in file order compares one word per entry
// and looks at the length only where the word matches. Kept by loadIndex.
struct LabelIndex {
  std::array<IndexEntry, kMaxLabels> entries;
  std::array<std::uint64_t, kMaxLabels> searchWords;
  std::int16_t count = 0;
};

extern LabelIndex labelIndex;

// Releases any loaded index and reads scenarioDirectory + scenarioName +
// ".KTJ": up to 6802 whole records, a partial record at the end ignored. An
// index file that cannot be read is an error stop naming the file.
void loadIndex();
// Offset of the first entry whose label equals the key's first 8 bytes, or
// -1. Exact byte comparison, any index state.
std::int32_t findLabel(std::string_view key);
void freeIndex();

// The lookup has a portable scan and, where the processor allows, a wider
// one; this picks the portable one (or the best one again), so that both can
// be tested and compared on any machine.
void usePortableScan(bool portable);

}  // namespace scenario
