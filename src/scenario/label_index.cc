#include "scenario/label_index.h"

#include <cstring>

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
  console::errorStop("Cannot read the label index: ", path.view());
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

namespace {

// The scan stays the first match in file order, but a block of entries at a
// time is tested with wide compares and no branch per entry: a miss in a
// full index would otherwise be most of the cost of a scene transition.
constexpr int kBlock = 64;

// Start of the first block at or after `from` where some word equals the
// key, or the start of the incomplete block at the end.
using BlockScan = int (*)(const std::uint64_t* words, int count, int from, std::uint64_t key);

// Words compared as 32-bit halves, which every vector unit compares
// natively; a word matches where both its halves do.
int scanByHalves(const std::uint64_t* words, int count, int from, std::uint64_t key) {
  using Lanes = std::uint32_t __attribute__((vector_size(16)));
  using Mask [[maybe_unused]] = std::int32_t __attribute__((vector_size(16)));
  const std::uint64_t keyTwice[2] = {key, key};
  Lanes keyLanes;
  std::memcpy(&keyLanes, keyTwice, sizeof keyLanes);
  int i = from;
  for (; i + kBlock <= count; i += kBlock) {
    Lanes any{};
    for (int j = 0; j < kBlock; j += 2) {
      Lanes lanes;
      std::memcpy(&lanes, words + i + j, sizeof lanes);
      Lanes halves = reinterpret_cast<Lanes>(lanes == keyLanes);
#if defined(__clang__)
      any |= halves & __builtin_shufflevector(halves, halves, 1, 0, 3, 2);
#else
      any |= halves & __builtin_shuffle(halves, Mask{1, 0, 3, 2});
#endif
    }
    if ((any[0] | any[1] | any[2] | any[3]) != 0) return i;
  }
  return i;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four whole words per compare where the processor has AVX2.
__attribute__((target("avx2"))) int scanAvx2(const std::uint64_t* words, int count, int from,
                                             std::uint64_t key) {
  using Lanes = std::uint64_t __attribute__((vector_size(32)));
  const Lanes keyLanes = Lanes{} + key;
  int i = from;
  for (; i + kBlock <= count; i += kBlock) {
    Lanes any{};
    for (int j = 0; j < kBlock; j += 4) {
      Lanes lanes;
      std::memcpy(&lanes, words + i + j, sizeof lanes);
      any |= reinterpret_cast<Lanes>(lanes == keyLanes);
    }
    if ((any[0] | any[1] | any[2] | any[3]) != 0) return i;
  }
  return i;
}

BlockScan chooseScan() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? scanAvx2 : scanByHalves;
}
#else
BlockScan chooseScan() { return scanByHalves; }
#endif

BlockScan scanBlocks = chooseScan();

}  // namespace

std::int32_t findLabel(std::string_view key) {
  if (key.size() > state::kMaxLabelBytes) key = key.substr(0, state::kMaxLabelBytes);
  const auto keyLength = static_cast<std::uint8_t>(key.size());
  const std::uint64_t keyWord = searchWord(key.data(), key.size());
  const std::uint64_t* words = labelIndex.searchWords.data();
  const int count = labelIndex.count;
  int i = 0;
  while (i < count) {
    int block = scanBlocks(words, count, i, keyWord);
    int end = block + kBlock < count ? block + kBlock : count;
    for (int j = block; j < end; ++j) {
      if (words[j] == keyWord && labelIndex.entries[j].length == keyLength) {
        return labelIndex.entries[j].offset;
      }
    }
    i = end;
  }
  return -1;
}

void usePortableScan(bool portable) { scanBlocks = portable ? scanByHalves : chooseScan(); }

}  // namespace scenario
