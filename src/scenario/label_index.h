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

// Capacity of the lookup table: a power of two over twice kMaxLabels, so
// that probe runs stay a step or two long even in a full index.
constexpr int kLookupSlots = 16384;

// `entries` and `count` are the records in file order. `searchWords` holds
// each entry's label bytes as one word (the bytes past the label zero), and
// `slots` is an open-addressed table over them (entry number + 1, 0 free):
// loadIndex enters the records in file order and leaves out a label already
// entered, so a lookup answers the first matching record, exactly as a scan
// in file order would. Both are kept by loadIndex and emptied by freeIndex.
struct LabelIndex {
  std::array<IndexEntry, kMaxLabels> entries;
  std::array<std::uint64_t, kMaxLabels> searchWords;
  std::array<std::int16_t, kLookupSlots> slots{};
  std::int16_t count = 0;
};

extern LabelIndex labelIndex;

// Releases any loaded index and reads scenarioDirectory + scenarioName +
// ".KTJ": up to 6802 whole records, a partial record at the end ignored. An
// index file that cannot be read is an error stop naming the file.
void loadIndex();
// Offset of the first entry in file order whose label equals the key's first
// 8 bytes, or -1. Exact byte comparison, any index state.
std::int32_t findLabel(std::string_view key);
void freeIndex();

}  // namespace scenario
