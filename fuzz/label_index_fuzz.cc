// Fuzzes loadIndex, findLabel and the key list on arbitrary bytes as a
// label index: every whole record up to the capacity is loaded as it stands,
// a partial record at the end is ignored, and lookups find the first entry.
//
// Input: the bytes of the index file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "program/reading_loop.h"
#include "scenario/label_index.h"

namespace {

constexpr int kCheckedLookups = 64;

std::int32_t littleEndian(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[i];
  return static_cast<std::int32_t>(value);
}

// Entry i as its record in the file gives it.
bool entryIsRecord(int i, const std::uint8_t* record) {
  const scenario::IndexEntry& entry = fuzz::story().index.entries[i];
  return entry.length == record[0] && std::memcmp(entry.label, record + 1, 8) == 0 &&
         entry.offset == littleEndian(record + 9);
}

// Where a lookup of entry i's label must land: the first entry carrying it.
std::int32_t firstOffsetOf(int i) {
  const scenario::IndexEntry& wanted = fuzz::story().index.entries[i];
  for (int j = 0; j <= i; ++j) {
    const scenario::IndexEntry& entry = fuzz::story().index.entries[j];
    if (entry.length == wanted.length && std::memcmp(entry.label, wanted.label, wanted.length) == 0)
      return entry.offset;
  }
  return -2;  // cannot happen: entry i itself matches
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::writeScratchFile("STORY.KTJ", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::resetReader();
  fuzz::setKeys("");

  int code = fuzz::runReader([&] {
    if (!scenario::loadIndex(fuzz::story().index, state::session)) std::abort();
    std::size_t records = size / scenario::kIndexRecordBytes;
    if (records > static_cast<std::size_t>(scenario::kMaxLabels)) records = scenario::kMaxLabels;
    if (static_cast<std::size_t>(fuzz::story().index.count) != records) std::abort();
    for (int i = 0; i < fuzz::story().index.count; ++i) {
      if (!entryIsRecord(i, data + i * scenario::kIndexRecordBytes)) std::abort();
      // Lookups cost a scan each; the first entries and the last ones are
      // where the bounds are.
      if (i >= kCheckedLookups && i < fuzz::story().index.count - kCheckedLookups) continue;
      const scenario::IndexEntry& entry = fuzz::story().index.entries[i];
      // A length above 8 names no label: such an entry is never found.
      if (entry.length <= 8 &&
          scenario::findLabel(fuzz::story().index, entry.labelText().view()) != firstOffsetOf(i)) {
        std::abort();
      }
      // The next scene start kept with the label is the one the search finds.
      const scenario::ScenePlace place =
          scenario::findScene(fuzz::story().index, entry.labelText().view());
      if (place.offset >= 0 &&
          place.nextStart != scenario::nextSceneStart(fuzz::story().index, place.offset)) {
        std::abort();
      }
    }
    program::showHelp();
    scenario::freeIndex(fuzz::story().index);
    if (fuzz::story().index.count != 0 ||
        scenario::findLabel(fuzz::story().index, "KTBALTER") != -1)
      std::abort();
    return true;
  });
  if (code != -1) std::abort();
  fuzz::resetReader();
  return 0;
}
