#include "interpreter/kept_scene.h"

#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "console/console.h"
#include "interpreter/condition.h"
#include "interpreter/scene_runner.h"
#include "platform/copy_bytes.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace interpreter {

namespace {

using state::reader;

// One operation of a decoded block. Every line gives at least one, which
// starts it: a command one per flag or register it sets, a guard one per term
// that decides it, and a line that does nothing one that does nothing, so
// that a guard before it drops it and not the line after. The fields are
// laid out for the loop that runs them, which takes no branch on what an
// operation does but the one between flags and registers.
//
// A flag operation works out a value from two flags, a = flag `first` and b
// = flag `second`, as bit 2a + b of `table`: a command sets flag `written`
// to it, a term fails when it is 0.
//
// A register operation takes v = register `first` (0 for 'A') and w =
// register `second`. A command sets register `first` to ((v stepped) & keep)
// | (w & copy) | constant, where a step up goes as far as 'Z' and a step
// down as far as 'A'; a term holds when (v - constant - (w & copy)), as a
// byte, is at most `table`, which puts every comparison as a range of
// values.
struct BlockOp {
  std::uint16_t first;
  std::uint16_t second;
  std::uint16_t written;
  std::uint8_t table;
  std::uint8_t starts;
  std::uint8_t writes;
  std::uint8_t isTerm;
  std::uint8_t letters;
  std::uint8_t stepUp;
  std::uint8_t stepDown;
  std::uint8_t keep;
  std::uint8_t copy;
  std::uint8_t constant;
};
static_assert(sizeof(BlockOp) == 16);

// Flag a, its negation, both flags' OR and AND, and the two constants.
constexpr std::uint8_t kFirstFlag = 0b1100;
constexpr std::uint8_t kNotFirstFlag = 0b0011;
constexpr std::uint8_t kEitherFlag = 0b1110;
constexpr std::uint8_t kBothFlags = 0b1000;
constexpr std::uint8_t kAlways = 0b1111;
constexpr std::uint8_t kNever = 0b0000;

BlockOp flagOp(int a, int b, int written, std::uint8_t table) {
  BlockOp op{};
  op.first = static_cast<std::uint16_t>(a);
  op.second = static_cast<std::uint16_t>(b);
  op.written = static_cast<std::uint16_t>(written);
  op.table = table;
  return op;
}

BlockOp registerOp(int v, int w) {
  BlockOp op{};
  op.first = static_cast<std::uint16_t>(v);
  op.second = static_cast<std::uint16_t>(w);
  op.letters = 1;
  return op;
}

// A decoded block: its operations and the line buffer it leaves, which is
// what copying all its lines in turn leaves in the buffer's first
// imageLength bytes. `bytes` is 0 for a block that is read line by line.
struct KeptBlock {
  std::int32_t offset = -1;
  std::uint32_t stamp = 0;
  // Met once, and not decoded yet.
  bool waiting = false;
  std::uint32_t firstOp = 0;
  std::uint32_t imageAt = 0;
  std::uint16_t opCount = 0;
  // The block's bytes and lines, with the line that ends it.
  std::uint16_t bytes = 0;
  std::uint16_t lines = 0;
  std::uint8_t imageLength = 0;
  std::uint8_t lastLength = 0;
};

constexpr int kSlotBits = scenario::kStoryReadHintBits;
constexpr std::size_t kOpCapacity = std::size_t{1} << 17;
constexpr std::size_t kImageCapacity = std::size_t{256} * 1024;
// A block of more operations than this is read line by line; a full arena
// is emptied when it has less room.
constexpr std::size_t kMaxBlockOps = 4096;

BlockOp ops[kOpCapacity];
std::uint8_t images[kImageCapacity];
std::size_t opsUsed = 0;
std::size_t imagesUsed = 0;
// Blocks of another stamp are stale. It moves on when the story's held
// bytes may have changed, when the arena is emptied and when everything is
// forgotten, so that nothing has to be cleared.
std::uint32_t stamp = 1;
std::uint32_t stampedGeneration = 0;

std::size_t choicesUsed = 0;
std::size_t targetsUsed = 0;
std::size_t outputUsed = 0;
std::size_t itemsUsed = 0;

void emptyArena() {
  ++stamp;
  opsUsed = 0;
  imagesUsed = 0;
  choicesUsed = 0;
  targetsUsed = 0;
  outputUsed = 0;
  itemsUsed = 0;
}

std::uint32_t currentStamp() {
  const std::uint32_t generation = scenario::heldBytesGeneration();
  if (generation != stampedGeneration) {
    stampedGeneration = generation;
    emptyArena();
  }
  return stamp;
}

std::size_t slotOf(std::int32_t offset) {
  std::uint64_t h =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset)) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> (64 - kSlotBits));
}

// The operations of one block as they are decoded into the arena.
class OpWriter {
 public:
  explicit OpWriter(BlockOp* at) : at_(at) {}

  void startLine() { starting_ = true; }
  // A command's operation.
  bool set(BlockOp op) {
    op.writes = 1;
    return add(op);
  }
  // A guard's term.
  bool test(BlockOp op) {
    op.isTerm = 1;
    if (listTerms_) op.written = condition_;
    return add(op);
  }
  // The terms from here on are of a choice list's condition `bit`, which
  // they name in place of a flag to write.
  void forCondition(std::uint16_t bit) {
    listTerms_ = true;
    condition_ = bit;
  }
  bool endLine() { return !starting_ || add(flagOp(0, 0, 0, kNever)); }
  std::size_t count() const { return count_; }

 private:
  bool add(BlockOp op) {
    if (count_ == kMaxBlockOps) return false;
    op.starts = starting_ ? 1 : 0;
    starting_ = false;
    at_[count_++] = op;
    return true;
  }

  BlockOp* at_;
  std::size_t count_ = 0;
  bool starting_ = false;
  bool listTerms_ = false;
  std::uint16_t condition_ = 0;
};

// The forms of a command line, told apart by its length as runCommand does.
// False for a form that only reading the line gets right.
bool decodeCommand(const std::uint8_t* b, std::size_t length, OpWriter& out) {
  switch (length) {
    case 3: {
      const std::uint8_t r = b[1];
      const std::uint8_t operand = b[2];
      if (!state::isRegister(r)) return true;
      BlockOp op = registerOp(r - 'A', r - 'A');
      if (operand == '+') {
        op.stepUp = 1;
        op.keep = 0xFF;
      } else if (operand == '-') {
        op.stepDown = 1;
        op.keep = 0xFF;
      } else if (operand >= '0' && operand <= '@') {
        op.constant = static_cast<std::uint8_t>(operand + 17);
      } else if (state::isRegister(operand)) {
        op.second = static_cast<std::uint16_t>(operand - 'A');
        op.copy = 0xFF;
      } else {
        return true;
      }
      return out.set(op);
    }
    case 9: {
      const std::uint8_t op = b[1];
      if (op != '+' && op != '-') return true;
      const int from = threeDigitsAt(b + 2);
      const int to = threeDigitsAt(b + 6);
      if ((from | to) < 0) return false;
      return out.set(flagOp(from, from, to, op == '+' ? kFirstFlag : kNotFirstFlag));
    }
    case 12: {
      const int first = threeDigitsAt(b + 1);
      const int second = threeDigitsAt(b + 5);
      const int destination = threeDigitsAt(b + 9);
      if ((first | second | destination) < 0) return false;
      return out.set(flagOp(first, second, destination, b[4] == '+' ? kEitherFlag : kBothFlags));
    }
    default: {
      bool value = true;
      std::size_t start = 1;
      for (; start + 3 <= length; start += 3) {
        const std::uint8_t* term = b + start;
        if (term[0] == 'N' && term[1] == 'O' && term[2] == 'T') {
          value = false;
          continue;
        }
        const int number = threeDigitsAt(term);
        if (number < 0 || !out.set(flagOp(number, number, number, value ? kAlways : kNever)))
          return false;
        value = true;
      }
      // A last term of two bytes goes through toNumber; one byte is no term.
      return start + 1 >= length;
    }
  }
}

// A register term: v compared with w, or with a constant as a range of
// values; an empty range never holds.
BlockOp registerTerm(std::uint8_t x, std::uint8_t middle, std::uint8_t third) {
  if (!state::isRegister(x) || (middle == ':' && !state::isRegister(third)) ||
      (middle == '<' && third == 0) || (middle == '>' && third == 0xFF)) {
    return flagOp(0, 0, 0, kNever);
  }
  BlockOp op = registerOp(x - 'A', x - 'A');
  switch (middle) {
    case ':':
      op.second = static_cast<std::uint16_t>(third - 'A');
      op.copy = 0xFF;
      break;
    case '<':
      op.table = static_cast<std::uint8_t>(third - 1);
      break;
    case '=':
      op.constant = third;
      break;
    default:  // '>'
      op.constant = static_cast<std::uint8_t>(third + 1);
      op.table = static_cast<std::uint8_t>(0xFE - third);
      break;
  }
  return op;
}

// A guard's terms, as evalCondition takes them.
bool decodeGuard(const std::uint8_t* b, std::size_t length, OpWriter& out) {
  bool expected = true;
  std::size_t start = 1;
  for (; start + 3 <= length; start += 3) {
    const std::uint8_t middle = b[start + 1];
    if (isComparison(middle)) {
      if (!out.test(registerTerm(b[start], middle, b[start + 2]))) return false;
      continue;
    }
    if (middle == 'O') {
      expected = false;
      continue;
    }
    const int number = threeDigitsAt(b + start);
    if (number < 0 ||
        !out.test(flagOp(number, number, number, expected ? kFirstFlag : kNotFirstFlag)))
      return false;
    expected = true;
  }
  return start + 1 >= length;
}

enum class Decoding { kKept, kRefused, kNotHeld };

struct HeldLine {
  const std::uint8_t* bytes;
  std::size_t length;
};

// The lines of a part of a scene as the reader reads them from the bytes
// held, and where each starts, counted from the part's first length byte.
class HeldLines {
 public:
  HeldLines(const std::uint8_t* start, const std::uint8_t* end)
      : start_(start), at_(start), end_(end) {}

 protected:
  // False at the end of the bytes held, or past what a decoded part may
  // hold.
  bool next(HeldLine* line) {
    if (lineCount_ == kMaxPartLines || at_ - start_ >= 0xFFFF) {
      tooLong_ = true;
      return false;
    }
    if (at_ >= end_) return false;
    const std::size_t length = *at_;
    if (at_ + 1 + length > end_) return false;
    *line = {at_ + 1, length};
    lines_[lineCount_++] = {placeOf(*line), static_cast<std::uint8_t>(length)};
    at_ += 1 + length;
    return true;
  }
  std::uint16_t placeOf(const HeldLine& line) const {
    return static_cast<std::uint16_t>(line.bytes - start_);
  }
  Decoding ended() const { return tooLong_ ? Decoding::kRefused : Decoding::kNotHeld; }
  std::size_t bytesRead() const { return static_cast<std::size_t>(at_ - start_); }
  std::size_t linesRead() const { return lineCount_; }

  // Puts into the image arena what the lines from line `first` (0 for the
  // first) on, read in turn, leave in the line buffer's first bytes, and
  // tells where.
  void storeImage(std::size_t first, std::uint32_t* at, std::uint8_t* length) {
    std::uint8_t image[state::kMaxLineBytes];
    std::size_t imageLength = 0;
    for (std::size_t i = first; i < lineCount_; ++i) {
      std::memcpy(image, start_ + lines_[i].place, lines_[i].length);
      if (lines_[i].length > imageLength) imageLength = lines_[i].length;
    }
    *at = static_cast<std::uint32_t>(imagesUsed);
    *length = static_cast<std::uint8_t>(imageLength);
    std::memcpy(images + imagesUsed, image, imageLength);
    imagesUsed += imageLength;
  }
  // The longest line after line `line` (0 for the first), to the part's
  // end: of what putting parameters into that line writes into the line
  // buffer, the bytes from here on are still there at the end.
  std::uint8_t longestAfter(std::size_t line) const {
    std::size_t longest = 0;
    for (std::size_t i = line + 1; i < lineCount_; ++i) {
      if (lines_[i].length > longest) longest = lines_[i].length;
    }
    return static_cast<std::uint8_t>(longest);
  }

  const std::uint8_t* const start_;

 private:
  struct LinePlace {
    std::uint16_t place;
    std::uint8_t length;
  };
  static constexpr std::size_t kMaxPartLines = 1024;

  const std::uint8_t* at_;
  const std::uint8_t* end_;
  LinePlace lines_[kMaxPartLines];
  std::size_t lineCount_ = 0;
  bool tooLong_ = false;
};

// A command block, from its first line to the line that ends it, decoded
// into the arena's free room.
class BlockDecoder : public HeldLines {
 public:
  BlockDecoder(const std::uint8_t* start, const std::uint8_t* end)
      : HeldLines(start, end), ops_(ops + opsUsed) {}

  // Fills `block` but for its offset and stamp.
  Decoding decode(KeptBlock* block) {
    // The first byte of the last line that had one, which an empty line
    // takes as its kind; 0 before the first line.
    std::uint8_t kind = 0;
    bool afterGuard = false;
    HeldLine line;
    for (;;) {
      if (!next(&line)) return ended();
      if (line.length > 0) {
        kind = line.bytes[0];
      } else if (kind == 0) {
        // Its kind is whatever the line buffer held before the scene.
        return Decoding::kRefused;
      }
      if (kind != '!' && kind != '?') {
        // A guard right before this line would drop it when it fails, and
        // the block would go on past it.
        if (afterGuard) return Decoding::kRefused;
        break;
      }
      afterGuard = kind == '?';
      ops_.startLine();
      const bool decoded = afterGuard ? decodeGuard(line.bytes, line.length, ops_)
                                      : decodeCommand(line.bytes, line.length, ops_);
      if (!decoded || !ops_.endLine()) return Decoding::kRefused;
    }
    block->bytes = static_cast<std::uint16_t>(bytesRead());
    block->lines = static_cast<std::uint16_t>(linesRead());
    block->lastLength = static_cast<std::uint8_t>(line.length);
    block->firstOp = static_cast<std::uint32_t>(opsUsed);
    block->opCount = static_cast<std::uint16_t>(ops_.count());
    storeImage(0, &block->imageAt, &block->imageLength);
    opsUsed += ops_.count();
    return Decoding::kKept;
  }

 private:
  OpWriter ops_;
};

// Every operation reads both its flags and writes its flag, the same value
// back unless it sets it, and every guard's outcome is worked out whatever
// it turns out: the kinds of commands follow one another in no pattern, and
// branches on them missed far more often than these few loads and stores
// cost.
void runOps(const BlockOp* op, const BlockOp* end) {
  auto* flags = reinterpret_cast<unsigned char*>(reader.flags.data());
  std::uint8_t* letters = reader.letters.data();
  // The line runs; a term of its guard failed. A guard that runs and fails
  // drops the next line.
  unsigned runs = 1;
  unsigned failed = 0;
  for (; op != end; ++op) {
    const unsigned starts = op->starts;
    const unsigned fresh = (runs & failed) ^ 1u;
    runs ^= (runs ^ fresh) & starts;
    failed &= starts ^ 1u;
    const unsigned writes = op->writes & runs;
    unsigned value;
    if (op->letters) {
      const unsigned v = letters[op->first];
      const unsigned w = letters[op->second];
      const unsigned stepped = v + (op->stepUp & static_cast<unsigned>(v < 'Z')) -
                               (op->stepDown & static_cast<unsigned>(v > 'A'));
      const unsigned next = (stepped & op->keep) | (w & op->copy) | op->constant;
      letters[op->first] = static_cast<std::uint8_t>(v ^ ((v ^ next) & (0u - writes)));
      value = static_cast<std::uint8_t>(v - op->constant - (w & op->copy)) <= op->table;
    } else {
      const unsigned index = 2u * flags[op->first] + flags[op->second];
      value = (static_cast<unsigned>(op->table) >> index) & 1u;
      unsigned char& target = flags[op->written];
      target = static_cast<unsigned char>(target ^ ((target ^ value) & writes));
    }
    failed |= (value ^ 1u) & op->isTerm;
  }
}

// The conditions of a choice list that fail, as bits: every term names its
// condition's bit in `written`, and a condition holds when none of its
// terms fails. All of a list's terms are worked out in one pass, flag and
// register values both, with no branch: which conditions hold follows no
// pattern from one showing to the next.
std::uint64_t failedConditions(const BlockOp* op, const BlockOp* end) {
  const auto* flags = reinterpret_cast<const unsigned char*>(reader.flags.data());
  // A flag term's numbers read as registers too, out of the way of the 26.
  std::uint8_t letters[32] = {};
  std::memcpy(letters, reader.letters.data(), state::kLetterCount);
  std::uint64_t failed = 0;
  for (; op != end; ++op) {
    const unsigned index = 2u * flags[op->first] + flags[op->second];
    const unsigned flagValue = (static_cast<unsigned>(op->table) >> index) & 1u;
    const unsigned v = letters[op->first & 31u];
    const unsigned w = letters[op->second & 31u];
    const unsigned letterValue =
        static_cast<std::uint8_t>(v - op->constant - (w & op->copy)) <= op->table ? 1u : 0u;
    const unsigned isLetter = 0u - static_cast<unsigned>(op->letters);
    const unsigned value = (flagValue & ~isLetter) | (letterValue & isLetter);
    failed |= static_cast<std::uint64_t>(value ^ 1u) << op->written;
  }
  return failed;
}

std::uint64_t lowBits(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// A choice list, from the first choice's condition line (which the scene's
// text ends on) to its "?END" line. Each choice is its condition, its text
// line, and its target lines: alternatives with their conditions and
// labels, then the default label. Lines are named by where their bytes
// start, counted from the list's first length byte.
struct KeptTarget {
  std::uint16_t labelAt = 0;
  std::uint8_t labelLength = 0;
};

// Choice n's condition is bit n; the alternatives of all the choices, in
// order and each choice's default after its own, take the bits after the
// choices'.
struct KeptChoice {
  std::uint16_t textAt = 0;
  std::uint8_t textLength = 0;
  bool textHasPercent = false;
  // The longest line after the text line, to the end of the list: of what
  // putting the parameters in writes into the line buffer, the bytes from
  // here on are still there when the list has been read.
  std::uint8_t outlivedFrom = 0;
  // The alternatives, the default last, from the first counted among the
  // list's.
  std::uint8_t targetCount = 0;
  std::uint8_t firstTarget = 0;
};

struct KeptChoices {
  // The scene whose text ends on the list, and where the list starts.
  std::int32_t scene = -1;
  std::int32_t offset = -1;
  std::uint32_t stamp = 0;
  bool waiting = false;
  std::uint32_t firstChoice = 0;
  std::uint32_t firstTarget = 0;
  std::uint32_t firstOp = 0;
  std::uint32_t imageAt = 0;
  std::uint16_t opCount = 0;
  std::uint16_t choiceCount = 0;
  // From the first line's length byte to the end of "?END"; 0 for a list
  // that is read line by line.
  std::uint16_t bytes = 0;
  // The lines after the first, "?END" included.
  std::uint16_t lines = 0;
  std::uint8_t imageLength = 0;
};

// A list whose choices and targets (alternatives and defaults) are more
// than the bits of a word is read line by line.
constexpr std::size_t kMaxListConditions = 64;
constexpr std::size_t kChoiceCapacity = std::size_t{1} << 14;
constexpr std::size_t kTargetCapacity = std::size_t{1} << 15;

KeptChoice choiceArena[kChoiceCapacity];
KeptTarget targetArena[kTargetCapacity];
// Where a choice's or a text line's parameters are put in.
state::StoryLine expandedText;

// The lines of a choice list as collectChoices and resolveTarget read them,
// when each has the one meaning it can have: no empty line but a choice's
// text (an empty line takes its kind from the line before), no alternative
// with an empty label, no condition that is not decoded whole.
class ListDecoder : public HeldLines {
 public:
  ListDecoder(const std::uint8_t* start, const std::uint8_t* end)
      : HeldLines(start, end), ops_(ops + opsUsed) {}

  Decoding decode(KeptChoices* list) {
    HeldLine line;
    if (!next(&line)) return ended();
    std::size_t targets = 0;
    KeptChoice* choices = choiceArena + choicesUsed;
    std::size_t count = 0;
    // The line of each choice's text, to find what outlives it.
    std::size_t textLines[kMaxListConditions];
    for (;;) {
      if (line.length == 4 && std::memcmp(line.bytes, "?END", 4) == 0) break;
      if (line.length == 0 || count + targets == kMaxListConditions) return Decoding::kRefused;
      KeptChoice& choice = choices[count];
      ops_.forCondition(static_cast<std::uint16_t>(count));
      if (!decodeGuard(line.bytes, line.length, ops_)) return Decoding::kRefused;
      HeldLine text;
      if (!next(&text)) return ended();
      textLines[count] = linesRead() - 1;
      choice.textAt = placeOf(text);
      choice.textLength = static_cast<std::uint8_t>(text.length);
      choice.textHasPercent = std::memchr(text.bytes, '%', text.length) != nullptr;
      choice.firstTarget = static_cast<std::uint8_t>(targets);
      HeldLine target;
      for (;;) {
        if (!next(&target)) return ended();
        if (target.length == 0) return Decoding::kRefused;
        if (target.bytes[0] != '?') break;
        if (count + 1 + targets == kMaxListConditions) return Decoding::kRefused;
        KeptTarget& alternative = targetArena[targetsUsed + targets];
        const void* comma = std::memchr(target.bytes, ',', target.length);
        // Without a comma the line is its own label, and always taken.
        const std::size_t conditionLength =
            comma == nullptr
                ? 0
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(comma) - target.bytes);
        const std::size_t labelFrom = comma == nullptr ? 0 : conditionLength + 1;
        if (labelFrom == target.length) return Decoding::kRefused;
        // Numbered after every choice's condition once the choices are all
        // known.
        ops_.forCondition(static_cast<std::uint16_t>(kMaxListConditions + targets));
        if (comma != nullptr && !decodeGuard(target.bytes, conditionLength, ops_)) {
          return Decoding::kRefused;
        }
        ++targets;
        alternative.labelAt = static_cast<std::uint16_t>(placeOf(target) + labelFrom);
        alternative.labelLength = static_cast<std::uint8_t>(target.length - labelFrom);
      }
      // The default comes last, as an alternative that always holds.
      if (count + 1 + targets == kMaxListConditions) return Decoding::kRefused;
      targetArena[targetsUsed + targets] = {placeOf(target),
                                            static_cast<std::uint8_t>(target.length)};
      ++targets;
      choice.targetCount = static_cast<std::uint8_t>(targets - choice.firstTarget);
      ++count;
      if (!next(&line)) return ended();
    }
    BlockOp* const first = ops + opsUsed;
    for (BlockOp* op = first; op != first + ops_.count(); ++op) {
      if (op->written >= kMaxListConditions) {
        op->written = static_cast<std::uint16_t>(op->written - kMaxListConditions + count);
      }
    }
    for (std::size_t i = 0; i < count; ++i) choices[i].outlivedFrom = longestAfter(textLines[i]);
    list->firstChoice = static_cast<std::uint32_t>(choicesUsed);
    list->firstTarget = static_cast<std::uint32_t>(targetsUsed);
    list->firstOp = static_cast<std::uint32_t>(opsUsed);
    list->opCount = static_cast<std::uint16_t>(ops_.count());
    list->choiceCount = static_cast<std::uint16_t>(count);
    list->bytes = static_cast<std::uint16_t>(bytesRead());
    list->lines = static_cast<std::uint16_t>(linesRead() - 1);
    storeImage(1, &list->imageAt, &list->imageLength);
    opsUsed += ops_.count();
    choicesUsed += count;
    targetsUsed += targets;
    return Decoding::kKept;
  }

 private:
  OpWriter ops_;
};

// A scene's text, from the line its command block ends on to the line that
// ends the text (the first of its choices, or "/"): what it writes, as runs
// of bytes taken as they are and the lines that have parameters put in,
// and the text colour it leaves. What it writes depends on -NOCOL and
// -DEBUG, which it was decoded for.
struct KeptTextItem {
  std::uint32_t outputAt = 0;
  std::uint16_t outputLength = 0;
  // A line with a "%": where it is held, and what of its expansion outlives
  // the lines after it in the line buffer.
  std::uint16_t lineAt = 0;
  std::uint8_t lineLength = 0;
  std::uint8_t outlivedFrom = 0;
  bool expands = false;
};

struct KeptText {
  // The scene whose command block ends on the text, and where the text
  // starts.
  std::int32_t scene = -1;
  std::int32_t offset = -1;
  std::uint32_t stamp = 0;
  bool waiting = false;
  std::uint32_t firstItem = 0;
  std::uint32_t imageAt = 0;
  std::uint16_t itemCount = 0;
  // From the first line's length byte to the end of the line that ends the
  // text; 0 for a text that is read line by line.
  std::uint16_t bytes = 0;
  // The lines after the first, the one that ends the text included.
  std::uint16_t lines = 0;
  std::uint8_t imageLength = 0;
  std::uint8_t lastLength = 0;
  bool setsColour = false;
  std::uint8_t colour = 0;
  bool noCol = false;
  bool debug = false;
};

constexpr std::size_t kOutputCapacity = std::size_t{1} << 20;
constexpr std::size_t kItemCapacity = std::size_t{1} << 15;
// A text that writes more than this, or has more lines with parameters, is
// read line by line.
constexpr std::size_t kMaxTextOutput = 16 * 1024;
constexpr std::size_t kMaxTextItems = 256;

std::uint8_t outputArena[kOutputCapacity];
KeptTextItem itemArena[kItemCapacity];

constexpr std::string_view kLineEnd = "\r\n";

// What is decoded of one scene, in one slot for the scene's offset, so that
// showing the scene looks in one place for all of it: the slots are spread
// over a table larger than the processor's caches.
struct alignas(64) KeptParts {
  KeptBlock block;
  KeptText text;
  KeptChoices list;
};
std::array<KeptParts, std::size_t{1} << kSlotBits> keptScenes;

class TextDecoder : public HeldLines {
 public:
  TextDecoder(const std::uint8_t* start, const std::uint8_t* end) : HeldLines(start, end) {}

  Decoding decode(KeptText* text) {
    text->noCol = state::options.noCol;
    text->debug = state::options.debug;
    HeldLine line;
    if (!next(&line)) return ended();
    // An empty first line takes its kind from whatever came before.
    if (line.length == 0) return Decoding::kRefused;
    std::uint8_t kind = 0;
    for (;;) {
      if (line.length > 0) kind = line.bytes[0];
      if (kind == '?' || (line.length == 1 && line.bytes[0] == '/')) break;
      bool fits = true;
      if (kind == '>') {
        if (line.length >= 5 && std::memcmp(line.bytes + 1, "FCL=", 4) == 0 && !text->noCol) {
          const std::size_t digits = line.length - 5 < 3 ? line.length - 5 : 3;
          const int colour =
              toNumber(std::string_view(reinterpret_cast<const char*>(line.bytes) + 5, digits));
          fits = append(console::colourSequence(colour));
          text->setsColour = true;
          text->colour = static_cast<std::uint8_t>(colour);
        } else if (text->debug) {
          fits = appendLine(line);
        }
      } else if (std::memchr(line.bytes, '%', line.length) != nullptr) {
        closeRun();
        if (items_ == kMaxTextItems) return Decoding::kRefused;
        KeptTextItem& item = itemArena[itemsUsed + items_++];
        item = KeptTextItem{};
        item.expands = true;
        item.lineAt = placeOf(line);
        item.lineLength = static_cast<std::uint8_t>(line.length);
        expandingLines_[items_ - 1] = linesRead() - 1;
      } else {
        fits = appendLine(line);
      }
      if (!fits) return Decoding::kRefused;
      if (!next(&line)) return ended();
    }
    closeRun();
    if (refused_) return Decoding::kRefused;
    for (std::size_t i = 0; i < items_; ++i) {
      KeptTextItem& item = itemArena[itemsUsed + i];
      if (item.expands) item.outlivedFrom = longestAfter(expandingLines_[i]);
    }
    text->firstItem = static_cast<std::uint32_t>(itemsUsed);
    text->itemCount = static_cast<std::uint16_t>(items_);
    text->bytes = static_cast<std::uint16_t>(bytesRead());
    text->lines = static_cast<std::uint16_t>(linesRead() - 1);
    text->lastLength = static_cast<std::uint8_t>(line.length);
    storeImage(1, &text->imageAt, &text->imageLength);
    itemsUsed += items_;
    outputUsed += output_;
    return Decoding::kKept;
  }

 private:
  bool append(std::string_view bytes) {
    if (output_ + bytes.size() > kMaxTextOutput) return false;
    std::memcpy(outputArena + outputUsed + output_, bytes.data(), bytes.size());
    output_ += bytes.size();
    return true;
  }
  bool appendLine(const HeldLine& line) {
    return append(std::string_view(reinterpret_cast<const char*>(line.bytes), line.length)) &&
           append(kLineEnd);
  }
  // Ends the run of bytes written as they are, if there is one.
  void closeRun() {
    if (output_ == runStart_) return;
    if (items_ == kMaxTextItems) {
      refused_ = true;
      return;
    }
    KeptTextItem& item = itemArena[itemsUsed + items_++];
    item = KeptTextItem{};
    item.outputAt = static_cast<std::uint32_t>(outputUsed + runStart_);
    item.outputLength = static_cast<std::uint16_t>(output_ - runStart_);
    runStart_ = output_;
  }

  std::size_t output_ = 0;
  std::size_t runStart_ = 0;
  std::size_t items_ = 0;
  // The line of each item that puts parameters in.
  std::size_t expandingLines_[kMaxTextItems];
  bool refused_ = false;
};

}  // namespace

// Empties the arenas where one of them has less room than a part may take.
void makeRoom() {
  if (kOpCapacity - opsUsed < kMaxBlockOps || kImageCapacity - imagesUsed < state::kMaxLineBytes ||
      kChoiceCapacity - choicesUsed < kMaxListConditions ||
      kTargetCapacity - targetsUsed < kMaxListConditions ||
      kOutputCapacity - outputUsed < kMaxTextOutput || kItemCapacity - itemsUsed < kMaxTextItems) {
    emptyArena();
  }
}

// Whether the part in `slot` is decoded and its bytes are all `held`, so
// that it can run. A part met for the first time since the stamp moved on
// (`named` false, or another stamp) is only noted, the caller's `name`
// naming it in the slot, and read line by line; met again, it is decoded
// with the decoder `makeDecoder` gives, or marked (with no bytes) as one
// that is read line by line. A reading that shows each scene once, as a
// walk of a story does, then pays for no decoding, while one that goes back
// and forth decodes each scene once. A part whose bytes are not all held
// yet stays to be decoded.
template <typename Part, typename Name, typename MakeDecoder>
bool readyToRun(Part* slot, bool named, const Name& name, const MakeDecoder& makeDecoder,
                const scenario::HeldBytes& held, std::uint32_t now) {
  if (!named || slot->stamp != now) {
    *slot = Part{};
    slot->stamp = now;
    slot->waiting = true;
    name();
    return false;
  }
  if (slot->waiting) {
    // Made before the decoder, which starts writing at the arenas' ends.
    makeRoom();
    Part decoded;
    const Decoding result = makeDecoder().decode(&decoded);
    if (result == Decoding::kNotHeld) return false;
    if (result == Decoding::kRefused) decoded.bytes = 0;
    decoded.stamp = stamp;
    *slot = decoded;
    name();
  }
  return slot->bytes != 0 && static_cast<std::size_t>(held.end - held.begin) >= slot->bytes;
}

// Puts the parameters into a held line of `length` bytes in expandedText,
// and gives it. Reading puts them in within the line buffer itself, and what
// that writes from `outlivedFrom` on, where no later line covers it, stays
// in the line buffer: it goes into `line` as well.
const state::StoryLine& expandHeldLine(const std::uint8_t* bytes, std::size_t length,
                                       std::size_t outlivedFrom, state::StoryLine* line) {
  platform::copyBytes(expandedText.bytes, bytes, length);
  expandedText.length = length;
  const std::size_t reach = expandParametersIn(expandedText);
  if (reach > outlivedFrom) {
    platform::copyBytes(line->bytes + outlivedFrom, expandedText.bytes + outlivedFrom,
                        reach - outlivedFrom);
  }
  return expandedText;
}

// Asks for the decoded text and choice list of the scene at `scene`, where
// there are, to be brought into the cache while the block's last lines are
// dealt with: they lie in four arenas that a reading's scenes together
// overflow the cache with, and each was a wait of its own.
void prefetchTextAndList(const KeptParts& parts, std::int32_t scene, std::uint32_t now) {
  const KeptText& text = parts.text;
  if (text.scene == scene && text.stamp == now && text.itemCount > 0) {
    const KeptTextItem* first = itemArena + text.firstItem;
    __builtin_prefetch(first);
    if (!first->expands) __builtin_prefetch(outputArena + first->outputAt);
  }
  const KeptChoices& list = parts.list;
  if (list.scene == scene && list.stamp == now && list.choiceCount > 0) {
    __builtin_prefetch(ops + list.firstOp);
    __builtin_prefetch(ops + list.firstOp + 4);
    __builtin_prefetch(choiceArena + list.firstChoice);
    __builtin_prefetch(targetArena + list.firstTarget);
  }
}

bool runKeptCommandBlock(std::int32_t offset) {
  if (reader.resumePending) return false;
  const scenario::HeldBytes held = scenario::heldBytesAhead();
  if (held.begin == held.end) return false;
  const std::uint32_t now = currentStamp();
  KeptParts& parts = keptScenes[slotOf(offset)];
  KeptBlock& block = parts.block;
  if (!readyToRun(
          &block, block.offset == offset, [&] { block.offset = offset; },
          [&] { return BlockDecoder(held.begin, held.end); }, held, now)) {
    return false;
  }
  runOps(ops + block.firstOp, ops + block.firstOp + block.opCount);
  state::StoryLine& line = reader.currentLine;
  platform::copyBytes(line.bytes, images + block.imageAt, block.imageLength);
  line.length = block.lastLength;
  scenario::passHeldLines(block.bytes, block.lines);
  prefetchTextAndList(parts, offset, now);
  return true;
}

bool runKeptChoices(std::int32_t scene) {
  std::int64_t offset = 0;
  const scenario::HeldBytes held = scenario::heldBytesFromLineRead(&offset);
  if (held.begin == held.end || offset > INT32_MAX) return false;
  const std::uint32_t now = currentStamp();
  KeptChoices& list = keptScenes[slotOf(scene)].list;
  const auto name = [&] {
    list.scene = scene;
    list.offset = static_cast<std::int32_t>(offset);
  };
  if (!readyToRun(
          &list, list.scene == scene && list.offset == offset, name,
          [&] { return ListDecoder(held.begin, held.end); }, held, now)) {
    return false;
  }
  // Reading stops at the sixth choice on offer; where that is not the last
  // choice, the lines it stops on are left to reading.
  const std::uint64_t holding =
      ~failedConditions(ops + list.firstOp, ops + list.firstOp + list.opCount);
  const std::uint64_t offered = holding & lowBits(list.choiceCount);
  if (std::popcount(offered) >= state::kMaxChoices) {
    std::uint64_t sixth = offered;
    for (int i = 1; i < state::kMaxChoices; ++i) sixth &= sixth - 1;
    if (static_cast<std::size_t>(std::countr_zero(sixth)) + 1 < list.choiceCount) return false;
  }

  const KeptChoice* choices = choiceArena + list.firstChoice;
  const KeptTarget* targets = targetArena + list.firstTarget;
  const std::uint8_t* base = held.begin;
  state::StoryLine& line = reader.currentLine;
  const std::size_t firstLineBytes = 1 + line.length;
  platform::copyBytes(line.bytes, images + list.imageAt, list.imageLength);
  for (std::uint64_t left = offered; left != 0; left &= left - 1) {
    const KeptChoice& kept = choices[std::countr_zero(left)];
    state::Choice& choice = reader.choices[reader.choiceCount++];
    const std::uint8_t* text = base + kept.textAt;
    if (kept.textHasPercent) {
      choice.text.assign(expandHeldLine(text, kept.textLength, kept.outlivedFrom, &line));
    } else {
      // The held bytes have a line's room past their end.
      platform::copyBytesWithRoom(choice.text.bytes, text, kept.textLength);
      choice.text.length = kept.textLength;
    }
    // The first alternative that holds: the default, last, always does.
    const std::uint64_t alternatives =
        (holding >> (list.choiceCount + kept.firstTarget)) & lowBits(kept.targetCount);
    const KeptTarget& taken = targets[kept.firstTarget + std::countr_zero(alternatives)];
    choice.target.assign(base + taken.labelAt, taken.labelLength);
  }
  line.length = 4;  // "?END"
  scenario::passHeldLines(list.bytes - firstLineBytes, list.lines);
  return true;
}

bool runKeptText(std::int32_t scene) {
  std::int64_t offset = 0;
  const scenario::HeldBytes held = scenario::heldBytesFromLineRead(&offset);
  if (held.begin == held.end || offset > INT32_MAX) return false;
  const std::uint32_t now = currentStamp();
  KeptText& text = keptScenes[slotOf(scene)].text;
  const auto name = [&] {
    text.scene = scene;
    text.offset = static_cast<std::int32_t>(offset);
    text.noCol = state::options.noCol;
    text.debug = state::options.debug;
  };
  const bool named = text.scene == scene && text.offset == offset &&
                     text.noCol == state::options.noCol && text.debug == state::options.debug;
  if (!readyToRun(
          &text, named, name, [&] { return TextDecoder(held.begin, held.end); }, held, now)) {
    return false;
  }
  const std::uint8_t* base = held.begin;
  state::StoryLine& line = reader.currentLine;
  const std::size_t firstLineBytes = 1 + line.length;
  platform::copyBytes(line.bytes, images + text.imageAt, text.imageLength);
  const KeptTextItem* item = itemArena + text.firstItem;
  for (const KeptTextItem* end = item + text.itemCount; item != end; ++item) {
    if (!item->expands) {
      console::write(std::string_view(reinterpret_cast<const char*>(outputArena) + item->outputAt,
                                      item->outputLength));
      continue;
    }
    console::writeLine(
        expandHeldLine(base + item->lineAt, item->lineLength, item->outlivedFrom, &line).view());
  }
  if (text.setsColour) reader.textColour = text.colour;
  line.length = text.lastLength;
  scenario::passHeldLines(text.bytes - firstLineBytes, text.lines);
  return true;
}

void forgetKeptScenes() { emptyArena(); }

}  // namespace interpreter
