#include "scenario/label_index.h"

#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/files.h"

namespace scenario {

LabelIndex labelIndex;

state::Label IndexEntry::labelText() const {
  state::Label text;
  text.assign(label, length < state::kMaxLabelBytes ? length : state::kMaxLabelBytes);
  return text;
}

void freeIndex() {
  while (labelIndex.count >= 1) --labelIndex.count;
}

namespace {

[[noreturn]] void indexError(const state::Path& path) {
  std::string message = "Cannot read the label index: ";
  message.append(path.view());
  console::errorStop(message);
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

void decodeRecord(const std::uint8_t* record, IndexEntry* entry) {
  entry->length = record[0];
  std::memcpy(entry->label, record + 1, state::kMaxLabelBytes);
  std::uint32_t value =
      static_cast<std::uint32_t>(record[9]) | static_cast<std::uint32_t>(record[10]) << 8 |
      static_cast<std::uint32_t>(record[11]) << 16 | static_cast<std::uint32_t>(record[12]) << 24;
  entry->offset = static_cast<std::int32_t>(value);
}

}  // namespace

void loadIndex() {
  freeIndex();
  state::Path path = state::scenarioPath(".KTJ");
  platform::File file;
  if (!platform::openForReading(path.view(), &file)) indexError(path);
  std::int64_t size = platform::fileSize(file);
  if (size < 0) {
    platform::closeFile(&file);
    indexError(path);
  }
  // Records are read in large chunks; a partial record at the end of the
  // file is not a record and is ignored.
  constexpr int kChunkRecords = 512;
  std::uint8_t chunk[kChunkRecords * kIndexRecordBytes];
  std::int64_t readPosition = 0;
  while (readPosition < size && labelIndex.count < kMaxLabels) {
    std::size_t got = 0;
    if (!platform::readAt(file, readPosition, chunk, sizeof chunk, &got)) {
      platform::closeFile(&file);
      indexError(path);
    }
    std::size_t records = got / kIndexRecordBytes;
    if (records == 0) break;
    for (std::size_t i = 0; i < records && labelIndex.count < kMaxLabels; ++i) {
      IndexEntry& entry = labelIndex.entries[labelIndex.count];
      decodeRecord(chunk + i * kIndexRecordBytes, &entry);
      labelIndex.searchWords[labelIndex.count] = searchWord(entry.label, entry.length);
      ++labelIndex.count;
    }
    readPosition += static_cast<std::int64_t>(records * kIndexRecordBytes);
  }
  platform::closeFile(&file);
}

// On x86-64 the scan is also built for AVX2, chosen at load time where the
// processor has it; elsewhere the compiler splits the wide lanes itself.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZODEDU_SCAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZODEDU_SCAN_CLONES
#endif

ZODEDU_SCAN_CLONES std::int32_t findLabel(std::string_view key) {
  if (key.size() > state::kMaxLabelBytes) key = key.substr(0, state::kMaxLabelBytes);
  const auto keyLength = static_cast<std::uint8_t>(key.size());
  const std::uint64_t keyWord = searchWord(key.data(), key.size());
  const std::uint64_t* words = labelIndex.searchWords.data();
  const int count = labelIndex.count;
  // Still the first match in file order, but a block of entries at a time is
  // tested with wide compares and no branch per entry: a miss in a full index
  // would otherwise be most of the cost of a scene transition.
  // The words are compared as 32-bit halves, which every x86-64 and ARM
  // vector unit compares natively; a word matches where both halves do.
  using Lanes = std::uint32_t __attribute__((vector_size(32)));
  using Mask = std::int32_t __attribute__((vector_size(32)));
  constexpr int kWordsPerLanes = sizeof(Lanes) / sizeof(std::uint64_t);
  constexpr int kBlock = 64;
  Lanes keyLanes;
  for (int w = 0; w < kWordsPerLanes; ++w) std::memcpy(&keyLanes[2 * w], &keyWord, sizeof keyWord);
  auto matches = [&](int j) {
    return words[j] == keyWord && labelIndex.entries[j].length == keyLength;
  };
  int i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    Lanes any{};
    for (int j = 0; j < kBlock; j += kWordsPerLanes) {
      Lanes lanes;
      std::memcpy(&lanes, words + i + j, sizeof lanes);
      Lanes halves = reinterpret_cast<Lanes>(lanes == keyLanes);
      any |= halves & __builtin_shuffle(halves, Mask{1, 0, 3, 2, 5, 4, 7, 6});
    }
    std::uint32_t hit = 0;
    for (int lane = 0; lane < 8; ++lane) hit |= any[lane];
    if (hit == 0) continue;
    for (int j = i; j < i + kBlock; ++j) {
      if (matches(j)) return labelIndex.entries[j].offset;
    }
  }
  for (; i < count; ++i) {
    if (matches(i)) return labelIndex.entries[i].offset;
  }
  return -1;
}

}  // namespace scenario
