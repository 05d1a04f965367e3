/*
 * Finds the lines of a packed story and turns the story and its index back into scenes, parameters
 * and a title. A PackedFiles is filled first: one walk over the story's length bytes counts the
 * lines and keeps a sparse table of their starts, then the index is decoded into records. Later
 * lookups begin at a kept start or at a remembered cursor and step on line by line, so even const
 * lookups move the cursor and, for a story on disk, the read window. Unpacking runs three steps in
 * a fixed order over one shared Unpacked, which keeps only the first problem found. loadPacked
 * hands back raw bytes instead, and openPacked goes through it for archives.
 */
#include "authoring/packed_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unordered_map>

#include "authoring/messages.h"
#include "platform/archive.h"
#include "platform/encoding.h"

namespace authoring {

namespace fs = std::filesystem;

namespace {

// The table of kept line places never grows past this many entries: a story
// of kMaxStoryBytes empty lines keeps every 8192nd line's place in 1 MiB.
constexpr std::size_t kMaxKeptLines = 256 * 1024;
// What one read of a story file takes. Bounds the memory of a file read in
// place; a line's 256 bytes always fit.
constexpr std::size_t kWindowBytes = 64 * 1024;

}  // namespace

// Owns the open story file and the last stretch read from it: window holds windowSize valid bytes
// that begin at file offset windowStart. The destructor closes the file, so dropping the Reader on
// an early return is enough.
struct PackedFiles::Reader {
  platform::File file;
  std::vector<char> window = std::vector<char>(kWindowBytes);
  std::int64_t windowStart = 0;
  std::size_t windowSize = 0;
  ~Reader() { platform::closeFile(&file); }
};

// Defaulted here and not in the header, because the unique_ptr member needs the complete Reader to
// destroy it, and the header only declares that type.
PackedFiles::PackedFiles() = default;
PackedFiles::~PackedFiles() = default;
PackedFiles::PackedFiles(PackedFiles&&) noexcept = default;
PackedFiles& PackedFiles::operator=(PackedFiles&&) noexcept = default;

// Gives up to `size` bytes from `offset`, fewer near the story's end and none outside it or when
// the read fails. For a story on disk the view points into the window, so it holds only until a
// later call moves the window.
std::string_view PackedFiles::bytesAt(std::int64_t offset, std::size_t size) const {
  if (offset < 0 || offset >= storyBytes) return {};
  size = static_cast<std::size_t>(std::min<std::int64_t>(size, storyBytes - offset));
  if (reader_ == nullptr)
    return std::string_view(story).substr(static_cast<std::size_t>(offset), size);
  Reader& r = *reader_;
  // The whole range must lie in the window, else the window is read anew from `offset`. With bytes
  // 0 to 65535 loaded, 256 bytes at 65400 would end at 65656, so the window moves to 65400 and the
  // line comes out in one piece.
  if (offset < r.windowStart || offset + static_cast<std::int64_t>(size) >
                                    r.windowStart + static_cast<std::int64_t>(r.windowSize)) {
    std::size_t got = 0;
    // A failed read leaves an empty window, so this call returns nothing and the next one tries
    // the file again.
    if (!platform::readAt(r.file, offset, r.window.data(), r.window.size(), &got)) got = 0;
    r.windowStart = offset;
    r.windowSize = got;
  }
  std::size_t from = static_cast<std::size_t>(offset - r.windowStart);
  if (from >= r.windowSize) return {};
  return std::string_view(r.window.data() + from, std::min(size, r.windowSize - from));
}

void PackedFiles::stepLines(int* line, std::int64_t* position, int untilLine,
                            std::int64_t untilOffset) const {
  // Stepping by offset can pass untilOffset: the walk stops at the first line start at or beyond
  // it, and callers compare the position to tell the two apart.
  while (*line < untilLine && *position < untilOffset) {
    std::string_view length = bytesAt(*position, 1);
    // The file can no longer be read here. The walk ends short of its goal, with line and position
    // still a matching pair.
    if (length.empty()) break;
    *position +=
        static_cast<std::int64_t>(scenario::storyLineBytes(static_cast<std::uint8_t>(length[0])));
    ++*line;
  }
  // The two cursor fields must be set together, since a line number paired with another line's
  // offset would shift every lookup that starts from it.
  lastLine_ = *line;
  lastOffset_ = *position;
}

int PackedFiles::walkTo(std::int64_t offset, std::int64_t* at) const {
  auto kept = std::upper_bound(
      kept_.begin(), kept_.end(), static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0)),
      [](std::uint64_t value, std::uint32_t start) { return value < start; });
  int line = 0;
  std::int64_t position = 0;
  if (kept != kept_.begin()) {
    line = static_cast<int>(kept - kept_.begin() - 1) << strideShift_;
    position = *(kept - 1);
  }
  // The cursor is taken only when it is not past the goal and at least as far on as the kept
  // place, because lines can be stepped over forwards only.
  if (lastOffset_ <= offset && lastLine_ >= line) {
    line = lastLine_;
    position = lastOffset_;
  }
  stepLines(&line, &position, lineCount_, offset);
  *at = position;
  return line;
}

std::int64_t PackedFiles::lineOffset(int i) const {
  if (i <= 0 || kept_.empty()) return 0;
  std::size_t k = std::min(static_cast<std::size_t>(i) >> strideShift_, kept_.size() - 1);
  int line = static_cast<int>(k << strideShift_);
  std::int64_t position = kept_[k];
  if (lastLine_ <= i && lastLine_ >= line) {
    line = lastLine_;
    position = lastOffset_;
  }
  // The line number alone ends this walk, so the offset limit is set out of reach.
  stepLines(&line, &position, i, std::numeric_limits<std::int64_t>::max());
  return position;
}

std::string PackedFiles::text(int i) const {
  std::string_view line;
  // Asks for the longest line there can be, since the length is not known yet; near the story's
  // end fewer bytes come back, and storyLineAt decides whether they hold a line.
  if (!scenario::storyLineAt(bytesAt(lineOffset(i), scenario::storyLineBytes(255)), 0, &line)) {
    return {};
  }
  // Copied out because the view may point into the read window, which a later lookup overwrites.
  return std::string(line);
}

std::int32_t PackedFiles::find(std::string_view label) const {
  // The stored labels are at most kMaxLabelBytes long, so a longer key is cut to that length
  // before the lookup and matches on its first bytes.
  auto found = offsets.find(std::string(label.substr(0, kMaxLabelBytes)));
  return found == offsets.end() ? -1 : found->second;
}

int PackedFiles::lineAt(std::int64_t offset) const {
  if (offset < 0) return -1;
  std::int64_t at = 0;
  int line = walkTo(offset, &at);
  // walkTo gives the first line at or after the offset, so only an exact match counts. The story's
  // end can match too, but with line number lineCount_, which is no line.
  return line < lineCount_ && at == offset ? line : -1;
}

int PackedFiles::firstLineFrom(std::int64_t offset) const {
  std::int64_t at = 0;
  return walkTo(offset, &at);
}

// One pass over the story's length bytes: the count of whole lines and the
// kept places. False, with a message, when the file cannot be read.
bool PackedFiles::mapLines(std::string* message) {
  kept_.clear();
  strideShift_ = 6;
  std::int64_t position = 0;
  int line = 0;
  std::vector<char> chunk;
  std::int64_t chunkStart = 0;
  std::size_t chunkSize = 0;
  if (reader_ == nullptr) {
    // A story in memory acts as one chunk that starts at 0 and covers everything, so the refill
    // below is for files only.
    chunkSize = story.size();
  } else {
    chunk.resize(1 << 20);
  }
  const char* bytes = reader_ == nullptr ? story.data() : chunk.data();
  while (position < storyBytes) {
    // Only length bytes are looked at, so a line that crosses the chunk's end needs no joining. A
    // line of 100 bytes at 1048500 in a first chunk of 1048576 bytes leads to position 1048600,
    // and the next chunk starts right there.
    if (reader_ != nullptr && position >= chunkStart + static_cast<std::int64_t>(chunkSize)) {
      chunkStart = position;
      if (!platform::readAt(reader_->file, position, chunk.data(), chunk.size(), &chunkSize) ||
          chunkSize == 0) {
        *message = trf("the story file cannot be read at offset %s", {std::to_string(position)});
        return false;
      }
    }
    const auto length = static_cast<std::int64_t>(
        scenario::storyLineBytes(static_cast<std::uint8_t>(bytes[position - chunkStart])));
    // A line that ends exactly at the story's end is whole. A cut one is neither counted nor kept,
    // only its offset is noted for findScenes to report.
    if (position + length > storyBytes) {
      cutLineOffset = position;
      break;
    }
    if ((line & ((1 << strideShift_) - 1)) == 0) {
      if (kept_.size() == kMaxKeptLines) {
        // Keep every other place: the stride doubles.
        for (std::size_t k = 0; 2 * k < kept_.size(); ++k) kept_[k] = kept_[2 * k];
        kept_.resize(kept_.size() / 2);
        ++strideShift_;
      }
      if ((line & ((1 << strideShift_) - 1)) == 0)
        kept_.push_back(static_cast<std::uint32_t>(position));
    }
    position += length;
    ++line;
  }
  lineCount_ = line;
  lastLine_ = 0;
  lastOffset_ = 0;
  return true;
}

void PackedFiles::readIndex() {
  // The division drops a trailing part of a record; findScenes reports that from indexBytes. The
  // record count comes from the file's full size, while `index` may hold only the first kMaxLabels
  // + 1 records, which covers all those decoded here.
  std::size_t wholeRecords = static_cast<std::size_t>(indexBytes / kIndexRecordBytes);
  std::size_t loaded = std::min<std::size_t>(wholeRecords, kMaxLabels);
  recordsBeyondCapacity =
      static_cast<int>(std::min<std::size_t>(wholeRecords - loaded, 0x7FFFFFFF));
  records.reserve(loaded);
  for (std::size_t i = 0; i < loaded; ++i) {
    const scenario::IndexRecord record =
        scenario::decodeIndexRecord(std::string_view(index).substr(kIndexRecordBytes * i));
    IndexRecordAt entry;
    entry.number = static_cast<int>(i + 1);
    entry.lengthByte = record.length;
    entry.label = std::string(record.labelView());
    entry.fillerAsPacked = record.filler().find_first_not_of(' ') == std::string_view::npos;
    entry.offset = record.offset;
    // try_emplace keeps the first record of a repeated label, the one find is to return. It has to
    // run before the entry is moved into records, which empties its label.
    if (entry.matchable()) offsets.try_emplace(entry.label, entry.offset);
    records.push_back(std::move(entry));
  }
}

// The sizes are set before mapLines and readIndex, which both go by them. The result of mapLines
// is dropped because it fails only on file reads, and there is no reader here.
PackedFiles readPacked(std::string story, std::string index) {
  PackedFiles files;
  files.story = std::move(story);
  files.index = std::move(index);
  files.storyBytes = static_cast<std::int64_t>(files.story.size());
  files.indexBytes = static_cast<std::int64_t>(files.index.size());
  std::string unused;
  files.mapLines(&unused);
  files.readIndex();
  return files;
}

namespace {

std::string tooLong(const std::string& path, std::int64_t size) {
  return trf("%s is %s bytes, more than the %s that an index's offsets can address",
             {path, std::to_string(size), std::to_string(kMaxStoryBytes)});
}

// BASE.KTB, or the same name with a lower-case extension where only that
// one is there.
std::string partPath(const std::string& base, const char* upper, const char* lower) {
  // When neither file is there the upper-case name is returned, so that is the one the "cannot
  // read" message shows.
  return !platform::fileExists(base + upper) && platform::fileExists(base + lower) ? base + lower
                                                                                   : base + upper;
}

}  // namespace

bool openPacked(const std::string& base, PackedFiles* files, std::string* message,
                std::string_view bookName) {
  *files = PackedFiles();
  // A base that looks like an archive but names no existing file goes on as an ordinary base name
  // and gets the extensions added.
  if (platform::isArchiveName(base) && platform::fileExists(base)) {
    std::string story, index;
    if (!loadPacked(base, &story, &index, message, bookName)) return false;
    *files = readPacked(std::move(story), std::move(index));
    return true;
  }
  if (!bookName.empty()) {
    *message = trf("a book's name follows only an archive: %s", {std::string(bookName)});
    return false;
  }
  return openPackedAt(partPath(base, ".KTB", ".ktb"), partPath(base, ".KTJ", ".ktj"), files,
                      message);
}

bool openPackedAt(const std::string& storyPath, const std::string& indexPath, PackedFiles* files,
                  std::string* message) {
  *files = PackedFiles();
  // Held locally until both files have been opened and the index read, so each early return closes
  // the story file through the Reader's destructor.
  auto reader = std::make_unique<PackedFiles::Reader>();
  if (!platform::openForReading(storyPath, &reader->file)) {
    *message = trf("cannot read %s", {storyPath});
    return false;
  }
  files->storyBytes = platform::fileSize(reader->file);
  if (files->storyBytes > kMaxStoryBytes) {
    *message = tooLong(storyPath, files->storyBytes);
    return false;
  }
  platform::File index;
  if (!platform::openForReading(indexPath, &index)) {
    *message = trf("cannot read %s", {indexPath});
    return false;
  }
  files->indexBytes = platform::fileSize(index);
  // A reader loads no more records than this, and the one after them says
  // only that there are more.
  std::size_t wanted = static_cast<std::size_t>(
      std::min<std::int64_t>(files->indexBytes, (kMaxLabels + 1) * kIndexRecordBytes));
  // indexBytes keeps the file's real size although only `wanted` bytes are loaded, so surplus and
  // cut records can still be counted.
  files->index.resize(wanted);
  std::size_t got = 0;
  // A short read counts as a failure too, since the rest of the buffer would otherwise be decoded
  // as records of zero bytes.
  bool read = platform::readAt(index, 0, files->index.data(), wanted, &got) && got == wanted;
  platform::closeFile(&index);
  if (!read) {
    *message = trf("cannot read %s", {indexPath});
    return false;
  }
  // Must come before mapLines, which reads from the file only when reader_ is set and else looks
  // in the empty `story`.
  files->reader_ = std::move(reader);
  if (!files->mapLines(message)) {
    *message = storyPath + ": " + *message;
    return false;
  }
  files->readIndex();
  return true;
}

namespace {

// Keeps the first text only, so the order of the checks decides which problem the user sees.
void note(std::string* problem, const std::string& text) {
  if (problem->empty()) *problem = text;
}

// This record's offset field carries the text version and no place in the story, so it must stay
// out of the scene boundaries.
bool isVersionRecord(const IndexRecordAt& record) {
  return record.matchable() && record.label == scenario::kVersionLabel;
}

// Where the packer puts what comes after `line` lines: that line's offset,
// or the end of the story.
std::int32_t positionOf(const PackedFiles& files, int line) {
  return static_cast<std::int32_t>(line < files.lineCount() ? files.lineOffset(line)
                                                            : files.storyBytes);
}

}  // namespace

// Works in two passes: the first gathers the offsets of all records but the version ones, the
// second turns each usable record into a span. Records skipped in the second pass, such as
// KTBALTER or a repeated label, still end the scene before them.
void findScenes(const PackedFiles& files, Unpacked* unpacked) {
  std::string* problem = &unpacked->problem;
  if (files.cutLineOffset >= 0) {
    note(problem, trf("the story file ends inside the line at offset %s",
                      {std::to_string(files.cutLineOffset)}));
  }
  if (files.indexBytes % kIndexRecordBytes != 0)
    note(problem, tr("the index ends inside a record"));
  if (files.recordsBeyondCapacity > 0)
    note(problem, tr("the index holds more records than a reader loads"));

  // A scene ends where the next offset the index names begins; a scene
  // without lines shares its offset with a record after it.
  std::vector<std::int32_t> boundaries;
  // The last record at an offset gets the lines there, the earlier ones are empty. With B and C
  // both at 500 and KTBALTER at 900, B has no lines and C has those from 500 up to 900.
  std::unordered_map<std::int32_t, std::size_t> lastAt;
  for (std::size_t r = 0; r < files.records.size(); ++r) {
    if (isVersionRecord(files.records[r])) continue;
    boundaries.push_back(files.records[r].offset);
    lastAt[files.records[r].offset] = r;
  }
  boundaries.push_back(static_cast<std::int32_t>(files.storyBytes));
  std::sort(boundaries.begin(), boundaries.end());

  std::unordered_map<std::string, bool> seen;
  for (std::size_t r = 0; r < files.records.size(); ++r) {
    const IndexRecordAt& record = files.records[r];
    const std::string number = std::to_string(record.number);
    if (!record.matchable()) {
      note(problem, trf("index record %s has a length byte above 8", {number}));
      continue;
    }
    if (files.isReserved(record.label)) continue;
    // Only the first record of a label makes a scene, in step with find, which can reach no other.
    if (!seen.try_emplace(record.label, true).second) {
      note(problem, trf("index record %s repeats a label", {number}));
      continue;
    }
    SceneSpan span;
    span.label = record.label;
    bool hasLines = lastAt[record.offset] == r && record.offset < files.storyBytes;
    int first = files.lineAt(record.offset);
    if (hasLines && first < 0) {
      note(problem, trf("scene %s does not start at a line", {number}));
    } else if (hasLines) {
      // The story's size is one of the boundaries, so one lies above.
      std::int32_t end = *std::upper_bound(boundaries.begin(), boundaries.end(), record.offset);
      span.first = first;
      span.end = files.firstLineFrom(end);
    }
    unpacked->scenes.push_back(std::move(span));
  }
  if (unpacked->scenes.empty()) note(problem, tr("the index names no scene"));
}

void readDefaults(const PackedFiles& files, Unpacked* unpacked) {
  std::string* problem = &unpacked->problem;
  std::int32_t alter = files.find(scenario::kDefaultsLabel);
  int first = alter < 0 ? -1 : files.lineAt(alter);
  if (alter < 0) {
    note(problem, tr("the index has no KTBALTER record, so there is no defaults block"));
  } else if (first < 0) {
    note(problem, tr("the KTBALTER record does not point at a line"));
  }
  unpacked->defaultsLine = first;
  // A missing block gives 0 and a cut one the lines that are left, so the loop below never asks
  // for a line past the last.
  int have = first < 0 ? 0 : std::min(kDefaultsBlockLines, files.lineCount() - first);
  if (first >= 0 && have < kDefaultsBlockLines)
    note(problem, tr("the defaults block is cut short"));
  for (int i = 0; i < have; ++i) {
    std::string text = files.text(first + i);
    // The block is name and value lines in turn, with the title as its last line.
    if (i == kDefaultsBlockLines - 1) {
      unpacked->title = std::string(text);
      continue;
    }
    if (text.size() > kMaxParameterBytes) {
      note(problem, tr("a field of the defaults block is longer than a reader keeps"));
    }
    std::string& field =
        i % 2 == 0 ? unpacked->parameters[i / 2].name : unpacked->parameters[i / 2].value;
    // An overlong field is reported but still kept up to the limit, so the recovered scenario has
    // something in its place.
    field = std::string(text.substr(0, kMaxParameterBytes));
  }
  bool haveVersion = false;
  for (const IndexRecordAt& record : files.records) {
    if (isVersionRecord(record)) {
      unpacked->textVersion = record.offset;
      haveVersion = true;
      break;
    }
  }
  if (!haveVersion) note(problem, tr("the index has no KTBVER record"));
}

// The packer writes every scene's lines in index order from offset 0, then
// the defaults block, and the index as one record per scene followed by
// KTBALTER and KTBVER, filler bytes as spaces. Whatever else differs shows
// here.
void compareWithPackerLayout(const PackedFiles& files, Unpacked* unpacked) {
  std::string* problem = &unpacked->problem;
  const std::string laidOut = tr("the files are not laid out as the packer lays them out");
  // `next` is the line the packer would write next; each scene with lines must begin exactly
  // there.
  int next = 0;
  std::size_t record = 0;
  for (const SceneSpan& span : unpacked->scenes) {
    while (record < files.records.size() && files.records[record].label != span.label) ++record;
    // An empty scene has the span [0, 0), which says nothing of its place, so only its record's
    // offset is checked: it must be where the next line would go.
    bool empty = span.first == span.end;
    if (record == files.records.size() || files.records[record].offset != positionOf(files, next) ||
        (!empty && span.first != next)) {
      note(problem, laidOut);
      break;
    }
    // An empty scene's end of 0 must not pull `next` back. Spans [0, 5), empty and [5, 9) take it
    // to 5, 5 and 9.
    next = span.end > next ? span.end : next;
  }
  if (unpacked->defaultsLine >= 0 &&
      (unpacked->defaultsLine != next ||
       unpacked->defaultsLine + kDefaultsBlockLines != files.lineCount())) {
    // A defaults block that starts later than `next` leaves lines between that no scene holds; an
    // overlap, or lines after the block, is reported as a different layout.
    note(problem,
         next < unpacked->defaultsLine ? tr("some story lines belong to no scene") : laidOut);
  }
  // Twelve scenes must come with exactly 14 records. A repeated or unmatchable record makes no
  // scene, so it breaks this count as well.
  std::size_t count = files.records.size();
  bool reservedLast = count >= 2 && files.records[count - 2].label == scenario::kDefaultsLabel &&
                      files.records[count - 1].label == scenario::kVersionLabel &&
                      count == unpacked->scenes.size() + 2;
  if (!reservedLast) note(problem, laidOut);
  for (const IndexRecordAt& entry : files.records) {
    if (!entry.fillerAsPacked) {
      // Goes to `note` and not `problem`, so unpack still returns true for such files.
      unpacked->note = trf(
          "index record %s has filler bytes other than spaces after its label; the packer writes "
          "spaces, which mean the same",
          {std::to_string(entry.number)});
      break;
    }
  }
}

// The order matters: the comparison needs the spans and defaultsLine from the two steps before it,
// and earlier steps have first claim on `problem`.
Unpacked unpackLayout(const PackedFiles& files) {
  Unpacked unpacked;
  findScenes(files, &unpacked);
  readDefaults(files, &unpacked);
  compareWithPackerLayout(files, &unpacked);
  return unpacked;
}

Scenario scenarioOf(const PackedFiles& files, const Unpacked& unpacked) {
  Scenario scenario;
  scenario.title = unpacked.title;
  scenario.parameters = unpacked.parameters;
  scenario.textVersion = unpacked.textVersion;
  for (const SceneSpan& span : unpacked.scenes) {
    Scene scene;
    scene.label = span.label;
    // Asking for lines in rising order lets the cursor serve each lookup with about one step.
    for (int i = span.first; i < span.end; ++i) scene.lines.emplace_back(files.text(i));
    scenario.scenes.push_back(std::move(scene));
  }
  return scenario;
}

// The scenario is filled whatever the result. Only noteOut may be null, and a note alone does not
// make the result false.
bool unpack(const PackedFiles& files, Scenario* scenario, std::string* problem,
            std::string* noteOut) {
  Unpacked unpacked = unpackLayout(files);
  *scenario = scenarioOf(files, unpacked);
  *problem = unpacked.problem;
  if (noteOut != nullptr) *noteOut = unpacked.note;
  return problem->empty();
}

// Sized once from the file's length: a string grown while reading would
// hold up to twice the file for a moment, and stories are large.
bool readWholeFile(const std::string& path, std::string* bytes) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  // The file was opened at its end, so the position is its length.
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  // Asks for the old buffer to be given up before the new one is allocated, so that both need not
  // be held at once.
  bytes->clear();
  bytes->shrink_to_fit();
  bytes->resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(bytes->data(), size);
  // A file that shrank while being read: keep what was there.
  bytes->resize(static_cast<std::size_t>(in.gcount()));
  // Reaching the end early sets the eof and fail bits but not bad, so a file that shrank still
  // counts as read.
  return !in.bad();
}

namespace {

bool loadArchived(const std::string& archive, std::string* story, std::string* index,
                  std::string* message, std::string_view bookName) {
  std::vector<platform::ArchivedBook> books;
  if (!platform::readArchive(platform::resolvePath(archive), &books, message)) return false;
  std::vector<std::string> names;
  // `names` is there for the message: when no book can be chosen, they are appended to what
  // chooseBook wrote.
  const platform::ArchivedBook* book = platform::chooseBook(books, bookName, message, &names);
  if (book == nullptr) {
    // The names as the tools write everything else, in UTF-8.
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string name;
      // A name that does not convert from code page 932 is shown with its bytes as they are.
      if (!platform::cp932ToUtf8(names[i], &name)) name = names[i];
      *message += (i == 0 ? " " : ", ") + name;
    }
    return false;
  }
  *story = book->story;
  *index = book->index;
  return true;
}

}  // namespace

bool loadPacked(const std::string& base, std::string* story, std::string* index,
                std::string* message, std::string_view bookName) {
  if (platform::isArchiveName(base) && platform::fileExists(base)) {
    return loadArchived(base, story, index, message, bookName);
  }
  if (!bookName.empty()) {
    *message = trf("a book's name follows only an archive: %s", {std::string(bookName)});
    return false;
  }
  // The `bytes` pointer also tells the two parts apart: the size limit below applies only where it
  // is `story`.
  struct Part {
    const char* upper;
    const char* lower;
    std::string* bytes;
  };
  for (const Part& part : {Part{".KTB", ".ktb", story}, Part{".KTJ", ".ktj", index}}) {
    // Only what the index can address is worth holding.
    std::error_code error;
    // Both spellings are measured before anything is read. A missing file sets `error` and is
    // passed over here; if neither spelling can be read, the step below reports it.
    for (const char* extension : {part.upper, part.lower}) {
      auto size = fs::file_size(base + extension, error);
      if (!error && part.bytes == story && size > static_cast<std::uintmax_t>(kMaxStoryBytes)) {
        *message = tooLong(base + part.upper, static_cast<std::int64_t>(size));
        return false;
      }
    }
    if (!readWholeFile(base + part.upper, part.bytes) &&
        !readWholeFile(base + part.lower, part.bytes)) {
      *message = trf("cannot read %s", {base + part.upper});
      return false;
    }
  }
  return true;
}

}  // namespace authoring
