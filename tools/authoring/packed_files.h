// A packed scenario as the tools meet it on disk: the story file and the
// places of its lines, the index as records, and the steps back to a source
// for a dump. Reading the files of one scenario by base name; they are
// written by authoring/file_writer.h.
// Owns no globals. A story on disk is read where it lies, a window at a
// time, as the reader reads it: what is kept of it is bounded whatever its
// size (the index's records and a sparse table of line places).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "authoring/file_writer.h"
#include "authoring/ktb_writer.h"

namespace authoring {

constexpr int kDefaultsBlockLines = 2 * kParameterCount + 1;

// The index's offsets are 32-bit and never negative, so no line past this
// byte of the story can be the start of a scene; the tools refuse a longer
// story file rather than read what no record can name.
constexpr std::int64_t kMaxStoryBytes = 0x7FFFFFFF;

struct IndexRecordAt {
  int number = 0;  // 1-based place in the index
  std::uint8_t lengthByte = 0;
  // What a lookup compares: the first min(lengthByte, 8) label bytes.
  std::string label;
  std::int32_t offset = 0;
  // The label bytes past the label are spaces, as the packer writes them.
  bool fillerAsPacked = true;
  // A length byte above 8 never matches a key.
  bool matchable() const { return lengthByte <= kMaxLabelBytes; }
};

// Lines are numbered from 0 in story order. Their places are kept for every
// kth line only (k a power of two, doubled whenever the table would pass its
// capacity), so that finding a line reads on at most k - 1 lines from the
// place kept before it; the last line found is remembered, so reading lines
// in order costs a step each. Not safe to share between threads: the
// lookups move a cursor and, for a file, a read window.
class PackedFiles {
 public:
  PackedFiles();
  ~PackedFiles();
  PackedFiles(PackedFiles&&) noexcept;
  PackedFiles& operator=(PackedFiles&&) noexcept;

  // The story's bytes when it is held in memory (a source packed on the way
  // in, a test's fixture); empty for a story read from its file.
  std::string story;
  // The index's bytes, up to one record past what a reader loads.
  std::string index;
  std::int64_t storyBytes = 0;
  std::int64_t indexBytes = 0;
  // The story file ends inside a line: its length byte promises more bytes
  // than follow. -1 when every line is whole.
  std::int64_t cutLineOffset = -1;
  // Whole records only, and no more than a reader loads.
  std::vector<IndexRecordAt> records;
  int recordsBeyondCapacity = 0;
  // The first matchable record of each label, as a lookup finds it.
  std::unordered_map<std::string, std::int32_t> offsets;

  int lineCount() const { return lineCount_; }
  // Where line `i` (0 <= i <= lineCount()) starts: its length byte, or for
  // lineCount() the end of the last whole line.
  std::int64_t lineOffset(int i) const;
  // The bytes of line `i` (0 <= i < lineCount()); empty when the file can
  // no longer be read there.
  std::string text(int i) const;
  // The offset the reader's lookup gives for `label`, or -1.
  std::int32_t find(std::string_view label) const;
  // Place of the line at `offset`, or -1 when no line starts there.
  int lineAt(std::int64_t offset) const;
  // The first line that starts at `offset` or after it; lineCount() when
  // there is none.
  int firstLineFrom(std::int64_t offset) const;
  bool isReserved(std::string_view label) const { return scenario::isReservedLabel(label); }

 private:
  friend PackedFiles readPacked(std::string story, std::string index);
  friend bool openPackedAt(const std::string& storyPath, const std::string& indexPath,
                           PackedFiles* files, std::string* message);
  struct Reader;
  void readIndex();
  bool mapLines(std::string* message);
  // The line at or after `offset` reading on from the kept place before
  // it: its number, with `*at` its start.
  int walkTo(std::int64_t offset, std::int64_t* at) const;
  // Steps on a line at a time from line `*line` at `*position`, up to line
  // `untilLine` or offset `untilOffset`, whichever comes first, and keeps
  // the place reached for the next walk.
  void stepLines(int* line, std::int64_t* position, int untilLine, std::int64_t untilOffset) const;
  std::string_view bytesAt(std::int64_t offset, std::size_t size) const;

  int lineCount_ = 0;
  int strideShift_ = 6;
  std::vector<std::uint32_t> kept_;  // the start of line k << strideShift_
  std::unique_ptr<Reader> reader_;   // the story file; null for one in memory
  mutable int lastLine_ = 0;
  mutable std::int64_t lastOffset_ = 0;
};

// A story and its index held in memory.
PackedFiles readPacked(std::string story, std::string index);
// The files of a scenario by base name, BASE.KTB and BASE.KTJ (in any
// letter case), the story read where it lies. False with a one-line message
// when one cannot be read or the story is longer than an index can address
// (kMaxStoryBytes). BASE may instead name an LZH or ZIP archive (BASE.LZH,
// BASE.ZIP, ...): then the files are those of the book `bookName` in it, or
// of the only one, chosen as the reader chooses it, and held in memory; a
// bad archive, or one of several books without a name, is a message too.
bool openPacked(const std::string& base, PackedFiles* files, std::string* message,
                std::string_view bookName = {});
// The story and index at these two paths, read as openPacked reads a loose
// book's: for a tool that reads back what it has just written aside.
bool openPackedAt(const std::string& storyPath, const std::string& indexPath, PackedFiles* files,
                  std::string* message);

// A scene of the files as a source would hold it: lines [first, end).
struct SceneSpan {
  std::string label;
  int first = 0;
  int end = 0;
};

// The way back to a source, step by step. `problem` is the first reason why
// packing the source would not give these files back with the same meaning
// (lines outside every scene, a scene that starts inside a line, labels out
// of story order, a missing defaults block, ...); `note` names a difference
// that means nothing to a reader, such as filler bytes other than the
// packer's. Both empty for files the packer would write.
struct Unpacked {
  std::vector<SceneSpan> scenes;
  std::array<Parameter, kParameterCount> parameters;
  std::string title;
  std::int32_t textVersion = kNoTextVersion;
  int defaultsLine = -1;  // first line of the defaults block, or -1
  std::string problem;
  std::string note;
};

// The scenes in index order, each holding the lines from its offset up to
// the next offset the index names; then the defaults block and the text
// version from the reserved records; then the comparison with the packer's
// layout. Linear in the size of the files.
Unpacked unpackLayout(const PackedFiles& files);
void findScenes(const PackedFiles& files, Unpacked* unpacked);
void readDefaults(const PackedFiles& files, Unpacked* unpacked);
void compareWithPackerLayout(const PackedFiles& files, Unpacked* unpacked);

// The unpacked files as a Scenario with its own copies of the lines.
Scenario scenarioOf(const PackedFiles& files, const Unpacked& unpacked);
// Both steps at once: true when the source packs back to files with the same
// meaning; `*problem` says why not, `*note` (when given) what differs
// without meaning. `*scenario` is the nearest scenario that could be
// recovered either way.
bool unpack(const PackedFiles& files, Scenario* scenario, std::string* problem,
            std::string* note = nullptr);

// The files of a scenario by base name, read whole into memory, for a
// program that needs their bytes (BASE.KTB and BASE.KTJ, also with
// lower-case extensions). False with a message when one cannot be read or
// the story is longer than an index can address.
bool loadPacked(const std::string& base, std::string* story, std::string* index,
                std::string* message, std::string_view bookName = {});
// The whole of a file, read once; false when it is missing or no regular
// file. Writing goes through authoring/file_writer.h.
bool readWholeFile(const std::string& path, std::string* bytes);

}  // namespace authoring
