// The label index (.KTJ): a LabelIndex of 13-byte records mapping labels to
// story-file offsets, loaded whole for a reading. The first entry is the
// start scene; "KTBALTER" and "KTBVER" are reserved labels. Owns no globals:
// each story (scenario/story_file.h) holds its index.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "scenario/format.h"
#include "state/reader_state.h"

namespace scenario {

// One record as read (scenario/format.h).
using IndexEntry = IndexRecord;

// Capacity of the lookup table: a power of two over twice kMaxLabels, so
// that probe runs stay a step or two long even in a full index.
constexpr int kLookupSlots = 16384;

// One label of the lookup table: its bytes as one word (zero past its
// length), its length and the offset of its first record, so that a lookup
// reads one slot and nothing else.
struct LookupSlot {
  std::uint64_t word;
  std::int32_t offset;
  std::uint8_t length;
  bool used;
  // Where in sceneStarts the first scene start after `offset` is
  // (sceneStartCount when there is none): where a read of the label's
  // scene may stop, kept with the label so that showing a scene needs no
  // search for it. Set once the whole index is read.
  std::uint16_t nextStartAt;
};
static_assert(sizeof(LookupSlot) == 16, "a slot is two words");

// `entries` and `count` are the records in file order. `slots` is an
// open-addressed table of their labels: loadIndex enters the records in file
// order and leaves out a label already entered, so a lookup answers the first
// matching record, exactly as a scan in file order would. `usedSlots` names
// the slots in use, so that freeIndex empties just those. `sceneStarts`
// holds the records' distinct offsets in increasing order, the version
// record's number and negative offsets left out: where the story's scenes
// begin, so that a read of one scene can stop where the next one starts.
// An index starts empty when it starts zeroed: in static storage, or made
// with value initialisation (`LabelIndex{}`, std::make_unique).
struct LabelIndex {
  std::array<IndexEntry, kMaxLabels> entries;
  std::int16_t count;
  std::array<LookupSlot, kLookupSlots> slots;
  std::array<std::uint16_t, kMaxLabels> usedSlots;
  std::int16_t usedCount;
  std::array<std::int32_t, kMaxLabels> sceneStarts;
  std::int16_t sceneStartCount;
};

// Releases any loaded index and reads the session's scenarioDirectory +
// scenarioName + ".KTJ": up to 6802 whole records, a partial record at the end ignored. An
// index file that cannot be read is an error stop naming the file (false).
bool loadIndex(LabelIndex& index, state::Session& session);
// Releases any loaded index and takes the whole records of `bytes` as the
// index file's, as loadIndex takes them.
void loadIndexBytes(LabelIndex& index, std::string_view bytes);
// Offset of the first entry in file order whose label equals the key's first
// 8 bytes, or -1. Exact byte comparison, any index state.
std::int32_t findLabel(const LabelIndex& index, std::string_view key);
void freeIndex(LabelIndex& index);
// The first scene start after `offset`, or -1 when the index knows of none.
std::int64_t nextSceneStart(const LabelIndex& index, std::int64_t offset);

// Where the scene a label names lies: what findLabel gives for it, and the
// first scene start after that, as nextSceneStart gives it.
struct ScenePlace {
  std::int32_t offset = -1;
  std::int64_t nextStart = -1;
};
ScenePlace findScene(const LabelIndex& index, std::string_view key);

}  // namespace scenario
