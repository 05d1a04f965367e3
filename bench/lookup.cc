// zodedu_bench_lookup: the cost of one label lookup in a loaded index, for
// the label of its last record (the longest scan), through the reader's own
// loadIndex and findLabel, beside the floor: the tightest scan in file order
// this program knows. Prints one line:
//   records=N label=L reader_ns=T floor_ns=T
//
//   zodedu_bench_lookup DIR NAME
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/format.h"
#include "scenario/label_index.h"
#include "state/reader_state.h"

namespace {

constexpr int kLookups = 20000;
constexpr int kRounds = 9;

// The floor: the same scan in file order over a compact copy of the
// records, each label held as one 64-bit word (bytes past its length zero)
// beside its length byte, four entries compared per step.
class CompactIndex {
 public:
  explicit CompactIndex(const std::string& file) {
    std::size_t records = file.size() / scenario::kIndexRecordBytes;
    for (std::size_t k = 0; k < records; ++k) {
      const scenario::IndexRecord record = scenario::decodeIndexRecord(
          std::string_view(file).substr(k * scenario::kIndexRecordBytes));
      words_.push_back(pack(record.labelView()));
      lengths_.push_back(record.length);
      offsets_.push_back(record.offset);
    }
    // Padding so that the four-wide step can read past the last entry.
    for (int i = 0; i < 4; ++i) {
      words_.push_back(0);
      lengths_.push_back(0xFF);
    }
  }

  std::int32_t find(std::string_view key) const {
    if (key.size() > 8) key = key.substr(0, 8);
    std::uint64_t word = pack(key);
    std::size_t count = offsets_.size();
    const std::uint64_t* words = words_.data();
    for (std::size_t i = 0; i < count; i += 4) {
      if ((words[i] == word) | (words[i + 1] == word) | (words[i + 2] == word) |
          (words[i + 3] == word)) {
        for (std::size_t j = i; j < i + 4 && j < count; ++j) {
          if (words[j] == word && lengths_[j] == key.size()) return offsets_[j];
        }
      }
    }
    return -1;
  }

 private:
  static std::uint64_t pack(std::string_view label) {
    std::uint64_t word = 0;
    std::memcpy(&word, label.data(), label.size());
    return word;
  }

  std::vector<std::uint64_t> words_;
  std::vector<std::uint8_t> lengths_;
  std::vector<std::int32_t> offsets_;
};

// Best time per lookup over several rounds, in nanoseconds.
template <typename Lookup>
double nanosecondsPerLookup(Lookup lookup, std::int32_t* answer) {
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    std::int64_t sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLookups; ++i) {
      // Keeps the compiler from computing the same answer once for all.
      asm volatile("" ::: "memory");
      sum += lookup();
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    *answer = static_cast<std::int32_t>(sum / kLookups);
    best = std::min(best, std::chrono::duration<double, std::nano>(elapsed).count() / kLookups);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || chdir(argv[1]) != 0) {
    std::fputs("usage: zodedu_bench_lookup DIR NAME\n", stderr);
    return 2;
  }
  std::string name = argv[2];
  std::ifstream in(name + ".KTJ", std::ios::binary);
  std::string index((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t records = index.size() / scenario::kIndexRecordBytes;
  if (records == 0) {
    std::fprintf(stderr, "zodedu_bench_lookup: no records in %s.KTJ\n", name.c_str());
    return 1;
  }
  const std::string key(
      scenario::decodeIndexRecord(
          std::string_view(index).substr((records - 1) * scenario::kIndexRecordBytes))
          .labelView());

  state::scenarioDirectory.clear();
  state::scenarioName.assign(name);
  auto loaded = std::make_unique<scenario::LabelIndex>();
  scenario::loadIndex(*loaded, state::session);

  std::int32_t readerAnswer = 0, floorAnswer = 0;
  double readerNs =
      nanosecondsPerLookup([&] { return scenario::findLabel(*loaded, key); }, &readerAnswer);
  CompactIndex compact(index);
  double floorNs = nanosecondsPerLookup([&] { return compact.find(key); }, &floorAnswer);
  if (readerAnswer != floorAnswer) {
    std::fprintf(stderr, "zodedu_bench_lookup: the reader found %d, the file says %d\n",
                 readerAnswer, floorAnswer);
    return 1;
  }
  std::printf("records=%zu label=%s reader_ns=%.1f floor_ns=%.1f\n", records, key.c_str(), readerNs,
              floorNs);
  return 0;
}
