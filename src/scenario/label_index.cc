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
      decodeRecord(chunk + i * kIndexRecordBytes, &labelIndex.entries[labelIndex.count]);
      ++labelIndex.count;
    }
    readPosition += static_cast<std::int64_t>(records * kIndexRecordBytes);
  }
  platform::closeFile(&file);
}

std::int32_t findLabel(std::string_view key) {
  if (key.size() > state::kMaxLabelBytes) key = key.substr(0, state::kMaxLabelBytes);
  const std::uint8_t keyLength = static_cast<std::uint8_t>(key.size());
  for (int i = 0; i < labelIndex.count; ++i) {
    const IndexEntry& entry = labelIndex.entries[i];
    if (entry.length == keyLength && std::memcmp(entry.label, key.data(), keyLength) == 0) {
      return entry.offset;
    }
  }
  return -1;
}

}  // namespace scenario
