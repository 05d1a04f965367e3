#include "scenario/label_index.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "platform/files.h"

namespace scenario {

void freeIndex(LabelIndex& labelIndex) {
  for (int i = 0; i < labelIndex.usedCount; ++i) labelIndex.slots[labelIndex.usedSlots[i]] = {};
  labelIndex.usedCount = 0;
  labelIndex.count = 0;
  labelIndex.sceneStartCount = 0;
}

namespace {

bool indexError(state::Session& session, const state::Path& path) {
  return console::stopReading(session, "Cannot read the label index: ", path.view());
}

// A label's bytes as one word, zero past its length; a length above 8 keeps
// all 8, and the length test rejects such an entry anyway.
std::uint64_t searchWord(const void* bytes, std::size_t length) {
  std::uint8_t padded[sizeof(std::uint64_t)] = {};
  std::memcpy(padded, bytes, length < sizeof padded ? length : sizeof padded);
  std::uint64_t word;
  std::memcpy(&word, padded, sizeof word);
  return word;
}

constexpr std::uint32_t kSlotMask = kLookupSlots - 1;
static_assert((kLookupSlots & kSlotMask) == 0 && kLookupSlots >= 2 * kMaxLabels);

// Labels of one scenario tend to differ in a byte or two ("S0000123"), so
// every bit of the word and the length is mixed into the slot.
std::uint32_t homeSlot(std::uint64_t word, std::size_t length) {
  std::uint64_t h = word ^ (static_cast<std::uint64_t>(length) << 59);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h) & kSlotMask;
}

bool slotMatches(const LookupSlot& slot, std::uint64_t word, std::size_t length) {
  return slot.word == word && slot.length == length;
}

// Enters the newest entry unless an earlier one has the same label: that one
// is what a scan in file order finds first. A length byte above 8 matches no
// key and takes no slot.
void enterNewestEntry(LabelIndex& labelIndex) {
  const IndexEntry& entry = labelIndex.entries[labelIndex.count - 1];
  const std::size_t length = entry.length;
  if (length > state::kMaxLabelBytes) return;
  const std::uint64_t word = searchWord(entry.label, length);
  for (std::uint32_t at = homeSlot(word, length);; at = (at + 1) & kSlotMask) {
    LookupSlot& slot = labelIndex.slots[at];
    if (!slot.used) {
      slot = {word, entry.offset, static_cast<std::uint8_t>(length), true, 0};
      labelIndex.usedSlots[labelIndex.usedCount++] = static_cast<std::uint16_t>(at);
      return;
    }
    if (slotMatches(slot, word, length)) return;
  }
}

// Enters up to `records` whole records of `bytes`, as far as the table
// holds them.
void addRecords(LabelIndex& labelIndex, const std::uint8_t* bytes, std::size_t records) {
  for (std::size_t i = 0; i < records && labelIndex.count < kMaxLabels; ++i) {
    labelIndex.entries[labelIndex.count] = decodeIndexRecord(bytes + i * kIndexRecordBytes);
    ++labelIndex.count;
    enterNewestEntry(labelIndex);
  }
}

// Packers write the index in story order, so the offsets mostly come sorted
// and the sort only checks that.
void sortSceneStarts(LabelIndex& labelIndex) {
  std::int16_t count = 0;
  for (int i = 0; i < labelIndex.count; ++i) {
    const IndexEntry& entry = labelIndex.entries[i];
    if (entry.offset < 0 || entry.labelText() == kVersionLabel) continue;
    labelIndex.sceneStarts[count++] = entry.offset;
  }
  auto begin = labelIndex.sceneStarts.begin();
  auto end = begin + count;
  if (!std::is_sorted(begin, end)) std::sort(begin, end);
  labelIndex.sceneStartCount = static_cast<std::int16_t>(std::unique(begin, end) - begin);
}

// Each label's next scene start. The labels were entered in file order, and
// a packer writes the index in story order, so the place of one is mostly
// the place of the one before or the next after it; anything else is
// searched for.
void placeNextStarts(LabelIndex& labelIndex) {
  const auto begin = labelIndex.sceneStarts.begin();
  const auto end = begin + labelIndex.sceneStartCount;
  std::ptrdiff_t at = 0;
  for (int i = 0; i < labelIndex.usedCount; ++i) {
    LookupSlot& slot = labelIndex.slots[labelIndex.usedSlots[i]];
    const bool before = at > 0 && begin[at - 1] > slot.offset;
    const bool beyond = begin + at < end && begin[at] <= slot.offset;
    if (before || (beyond && begin + at + 1 < end && begin[at + 1] <= slot.offset)) {
      at = std::upper_bound(begin, end, slot.offset) - begin;
    } else if (beyond) {
      ++at;
    }
    slot.nextStartAt = static_cast<std::uint16_t>(at);
  }
}

const LookupSlot* findSlot(const LabelIndex& labelIndex, std::string_view key) {
  if (key.size() > state::kMaxLabelBytes) key = key.substr(0, state::kMaxLabelBytes);
  const std::uint64_t word = searchWord(key.data(), key.size());
  // The table holds fewer than half its slots, so a free slot always ends
  // the probe.
  for (std::uint32_t at = homeSlot(word, key.size());; at = (at + 1) & kSlotMask) {
    const LookupSlot& slot = labelIndex.slots[at];
    if (!slot.used) return nullptr;
    if (slotMatches(slot, word, key.size())) return &slot;
  }
}

}  // namespace

void loadIndexBytes(LabelIndex& labelIndex, std::string_view bytes) {
  freeIndex(labelIndex);
  addRecords(labelIndex, reinterpret_cast<const std::uint8_t*>(bytes.data()),
             bytes.size() / kIndexRecordBytes);
  sortSceneStarts(labelIndex);
  placeNextStarts(labelIndex);
}

bool loadIndex(LabelIndex& labelIndex, state::Session& session) {
  freeIndex(labelIndex);
  state::Path path = state::scenarioPath(session, ".KTJ");
  platform::File file;
  if (!platform::openForReading(path.view(), &file)) return indexError(session, path);
  std::int64_t size = platform::fileSize(file);
  if (size < 0) {
    platform::closeFile(&file);
    return indexError(session, path);
  }
  // Records are read in large chunks; a partial record at the end of the
  // file is not a record and is ignored.
  constexpr int kChunkRecords = 512;
  std::uint8_t chunk[kChunkRecords * kIndexRecordBytes];
  std::int64_t readPosition = 0;
  while (readPosition < size && labelIndex.count < kMaxLabels) {
    // No more than the file holds, so that the last chunk takes one read
    // and not a second one that finds the end.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(sizeof chunk, size - readPosition));
    std::size_t got = 0;
    if (!platform::readAt(file, readPosition, chunk, wanted, &got)) {
      platform::closeFile(&file);
      return indexError(session, path);
    }
    std::size_t records = got / kIndexRecordBytes;
    if (records == 0) break;
    addRecords(labelIndex, chunk, records);
    readPosition += static_cast<std::int64_t>(records * kIndexRecordBytes);
  }
  platform::closeFile(&file);
  sortSceneStarts(labelIndex);
  placeNextStarts(labelIndex);
  return true;
}

std::int32_t findLabel(const LabelIndex& labelIndex, std::string_view key) {
  const LookupSlot* slot = findSlot(labelIndex, key);
  return slot == nullptr ? -1 : slot->offset;
}

ScenePlace findScene(const LabelIndex& labelIndex, std::string_view key) {
  const LookupSlot* slot = findSlot(labelIndex, key);
  if (slot == nullptr) return {};
  const bool known = slot->nextStartAt < labelIndex.sceneStartCount;
  return {slot->offset, known ? labelIndex.sceneStarts[slot->nextStartAt] : -1};
}

std::int64_t nextSceneStart(const LabelIndex& labelIndex, std::int64_t offset) {
  auto begin = labelIndex.sceneStarts.begin();
  auto end = begin + labelIndex.sceneStartCount;
  auto next = std::upper_bound(begin, end, offset);
  return next == end ? -1 : *next;
}

}  // namespace scenario
