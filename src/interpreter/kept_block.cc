#include "interpreter/kept_block.h"

#include <array>
#include <cstddef>
#include <cstring>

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

std::array<KeptBlock, std::size_t{1} << kSlotBits> keptBlocks;
BlockOp ops[kOpCapacity];
std::uint8_t images[kImageCapacity];
std::size_t opsUsed = 0;
std::size_t imagesUsed = 0;
// Blocks of another stamp are stale. It moves on when the story's held
// bytes may have changed, when the arena is emptied and when everything is
// forgotten, so that nothing has to be cleared.
std::uint32_t stamp = 1;
std::uint32_t stampedGeneration = 0;

void emptyArena() {
  ++stamp;
  opsUsed = 0;
  imagesUsed = 0;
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

int threeDigitsAt(const std::uint8_t* b) {
  const unsigned hundreds = b[0] - '0';
  const unsigned tens = b[1] - '0';
  const unsigned ones = b[2] - '0';
  if (hundreds >= 10 || tens >= 10 || ones >= 10) return -1;
  return static_cast<int>(hundreds * 100 + tens * 10 + ones);
}

bool isComparison(std::uint8_t middle) {
  return middle == ':' || middle == '<' || middle == '=' || middle == '>';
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
    return add(op);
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

// Decodes the block whose first line's length byte is at `at`, with the
// held bytes ending at `end`, into the arena's free room, and fills `block`
// but for its offset and stamp.
Decoding decodeBlock(const std::uint8_t* at, const std::uint8_t* end, KeptBlock* block) {
  const std::uint8_t* const start = at;
  OpWriter out(ops + opsUsed);
  std::uint8_t image[state::kMaxLineBytes];
  std::size_t imageLength = 0;
  std::size_t lines = 0;
  // The first byte of the last line that had one, which an empty line takes
  // as its kind; 0 before the first line.
  std::uint8_t kind = 0;
  bool afterGuard = false;
  for (;;) {
    if (at >= end) return Decoding::kNotHeld;
    const std::size_t length = *at;
    const std::uint8_t* bytes = at + 1;
    if (bytes + length > end) return Decoding::kNotHeld;
    if (length > 0) {
      kind = bytes[0];
    } else if (kind == 0) {
      // Its kind is whatever the line buffer held before the scene.
      return Decoding::kRefused;
    }
    std::memcpy(image, bytes, length);
    if (length > imageLength) imageLength = length;
    ++lines;
    at = bytes + length;
    if (kind != '!' && kind != '?') {
      // A guard right before this line would drop it when it fails, and the
      // block would go on past it.
      if (afterGuard) return Decoding::kRefused;
      if (at - start > 0xFFFF || lines > 0xFFFF) return Decoding::kRefused;
      block->bytes = static_cast<std::uint16_t>(at - start);
      block->lines = static_cast<std::uint16_t>(lines);
      block->lastLength = static_cast<std::uint8_t>(length);
      break;
    }
    afterGuard = kind == '?';
    out.startLine();
    const bool decoded =
        afterGuard ? decodeGuard(bytes, length, out) : decodeCommand(bytes, length, out);
    if (!decoded || !out.endLine()) return Decoding::kRefused;
  }
  block->firstOp = static_cast<std::uint32_t>(opsUsed);
  block->opCount = static_cast<std::uint16_t>(out.count());
  block->imageAt = static_cast<std::uint32_t>(imagesUsed);
  block->imageLength = static_cast<std::uint8_t>(imageLength);
  std::memcpy(images + imagesUsed, image, imageLength);
  opsUsed += out.count();
  imagesUsed += imageLength;
  return Decoding::kKept;
}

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

}  // namespace

bool runKeptCommandBlock(std::int32_t offset) {
  if (reader.resumePending) return false;
  const scenario::HeldBytes held = scenario::heldBytesAhead();
  if (held.begin == held.end) return false;
  const std::uint32_t now = currentStamp();
  KeptBlock& block = keptBlocks[slotOf(offset)];
  if (block.offset != offset || block.stamp != now) {
    if (kOpCapacity - opsUsed < kMaxBlockOps ||
        kImageCapacity - imagesUsed < state::kMaxLineBytes) {
      emptyArena();
    }
    KeptBlock decoded;
    switch (decodeBlock(held.begin, held.end, &decoded)) {
      case Decoding::kNotHeld:
        return false;
      case Decoding::kRefused:
        decoded = KeptBlock{};
        break;
      case Decoding::kKept:
        break;
    }
    decoded.offset = offset;
    decoded.stamp = stamp;
    block = decoded;
  }
  if (block.bytes == 0 || static_cast<std::size_t>(held.end - held.begin) < block.bytes) {
    return false;
  }
  runOps(ops + block.firstOp, ops + block.firstOp + block.opCount);
  state::StoryLine& line = reader.currentLine;
  platform::copyBytes(line.bytes, images + block.imageAt, block.imageLength);
  line.length = block.lastLength;
  scenario::passHeldLines(block.bytes, block.lines);
  return true;
}

void forgetKeptBlocks() { emptyArena(); }

}  // namespace interpreter
