// The benchmark scenarios, padded with lines no label points at up to any
// story size and streamed to disk as they are made: a reading story, whose
// every label is a scene of its own (varied command blocks, colour lines,
// text and choices) and which a reading can go through in two orders, each
// scene once per time through; and a warm story, whose full label index
// shares a fixed set of scene bodies (six-choice scenes and automatic jump
// chains). Also the route plan that the floor program replays, the key
// streams of a reading and of a random playthrough, and the route they take.
// Header-only so that the test binary can use it without the bench tools.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/ktb_writer.h"
#include "platform/encoding.h"

namespace bench {

constexpr int kChoicesPerScene = 6;
// With "KTBALTER" and "KTBVER" this fills the index to its capacity.
constexpr int kFullIndexLabels = authoring::kMaxLabels - 2;
// Body kinds repeat with this period, so it must divide the body count.
constexpr int kKindPeriod = 8;
constexpr std::int32_t kTextVersion = 10112;
// A reading story's scenes: this many text lines and offered choices, and
// up to two choices that are never offered besides.
constexpr int kReadingTextLines[2] = {4, 8};
constexpr int kReadingOffered[2] = {3, 6};
constexpr int kReadingHidden = 2;

struct Shape {
  int labels = kFullIndexLabels;
  int bodies = 512;
  int commandLines = 24;
  int textLines = 6;
  // Choices and jumps lead to labels among the first `targets` of the
  // index (0: any label), which bounds how far a lookup scans.
  int targets = 0;
  // Size to pad the story file to; a smaller value (0) pads nothing.
  std::int64_t storyBytes = 0;
  std::uint64_t seed = 1;
  // A reading story: every label its own scene (bodies equal labels), of
  // the varied reading shape, and no jumps; textLines is not used, and the
  // command blocks run from half of commandLines to all of them.
  bool reading = false;
};

// An empty string when the shape can be built, else why not.
inline std::string checkShape(const Shape& shape) {
  if (shape.reading) {
    if (shape.bodies != shape.labels || shape.labels < 16 || shape.labels > kFullIndexLabels)
      return "a reading story has 16 to 6800 labels, each its own body";
    if (shape.targets != 0) return "a reading story's choices lead anywhere";
    if (shape.commandLines < 4 || shape.commandLines > 200)
      return "the command block must have 4 to 200 lines";
    if (shape.storyBytes > 0x7FFF0000) return "story offsets are signed 32-bit";
    return "";
  }
  if (shape.bodies < 2 * kKindPeriod || shape.bodies % kKindPeriod != 0)
    return "the body count must be a multiple of 8, at least 16";
  if (shape.labels < shape.bodies || shape.labels > kFullIndexLabels)
    return "the label count must lie between the body count and 6800";
  if (shape.commandLines < 2 || shape.commandLines > 200)
    return "the command block must have 2 to 200 lines";
  if (shape.targets != 0 && (shape.targets < 2 * kKindPeriod || shape.targets > shape.labels))
    return "the targets must be 0 or lie between 16 and the label count";
  if (shape.textLines < 1 || shape.textLines > 2000)
    return "a scene must have 1 to 2000 text lines";
  if (shape.storyBytes > 0x7FFF0000) return "story offsets are signed 32-bit";
  return "";
}

// Label k shows body k mod bodies. Every label is 8 bytes long, so a lookup
// compares bytes for every entry and never stops at a length mismatch.
inline int bodyOfLabel(const Shape& shape, int label) { return label % shape.bodies; }
inline int targetCount(const Shape& shape) {
  return shape.targets == 0 ? shape.labels : shape.targets;
}
inline std::string labelText(int label) {
  char text[16];
  std::snprintf(text, sizeof text, "S%07d", label);
  return text;
}

// Bodies of kind 1 jump to a six-choice scene, bodies of kind 2 to a body of
// kind 1, so a chain is at most two jumps long and never loops.
enum class BodyKind { kChoices, kJumpToChoices, kJumpToJump };
inline BodyKind bodyKind(const Shape& shape, int body) {
  if (shape.reading) return BodyKind::kChoices;
  switch (body % kKindPeriod) {
    case 1:
      return BodyKind::kJumpToChoices;
    case 2:
      return BodyKind::kJumpToJump;
    default:
      return BodyKind::kChoices;
  }
}

// Where a body leads, as label numbers: `jump` for a jump body (-1
// otherwise), `choices` for the offered choices of a choice body, the first
// `offered` of them in use.
struct Route {
  int jump = -1;
  std::array<int, kChoicesPerScene> choices{};
  int offered = 0;
  // Bit k set: the body's k-th choice (of up to eight) is offered.
  std::uint32_t offeredSlots = 0;
};

// The two orders in which a reading story is read through: `first` from
// label 0 through every label once, and a cycle through every label in
// another order, which the second time through follows from where the first
// ended. Empty for a warm story.
struct Tour {
  std::vector<int> first;
  std::vector<int> afterFirst;  // the label after each in `first`, -1 last
  std::vector<int> afterCycle;  // the label after each in the cycle
};

// The floor's view of one body: where its lines lie and where it leads.
struct PlanEntry {
  std::int64_t offset = 0;
  std::int32_t length = 0;
  std::int32_t jump = -1;
  std::array<std::int32_t, kChoicesPerScene> choices{};
  std::uint32_t offeredSlots = 0;
  std::int32_t offered = 0;
};
constexpr char kPlanMagic[8] = {'Z', 'B', 'P', 'L', 'A', 'N', '3', 0};
struct PlanHeader {
  char magic[8] = {};
  std::int32_t labels = 0;
  std::int32_t bodies = 0;
};

// The entries of a plan file's bytes; false when they are not a plan.
inline bool readPlan(std::string_view bytes, std::vector<PlanEntry>* plan) {
  PlanHeader header;
  if (bytes.size() < sizeof header) return false;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::size_t bodies = static_cast<std::size_t>(header.bodies);
  if (std::memcmp(header.magic, kPlanMagic, sizeof header.magic) != 0 || header.bodies <= 0 ||
      bytes.size() != sizeof header + bodies * sizeof(PlanEntry)) {
    return false;
  }
  plan->resize(bodies);
  std::memcpy(plan->data(), bytes.data() + sizeof header, bodies * sizeof(PlanEntry));
  return true;
}

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }
  // Fisher-Yates over [begin, end).
  void shuffle(int* begin, int* end) {
    for (int n = static_cast<int>(end - begin); n > 1; --n)
      std::swap(begin[n - 1], begin[below(n)]);
  }

 private:
  std::uint64_t state_;
};

inline Tour tourOf(const Shape& shape) {
  Tour tour;
  if (!shape.reading) return tour;
  int n = shape.labels;
  Random random(shape.seed ^ 0x746F75726F726465ull);
  tour.first.resize(n);
  std::iota(tour.first.begin(), tour.first.end(), 0);
  random.shuffle(tour.first.data() + 1, tour.first.data() + n);
  tour.afterFirst.assign(n, -1);
  for (int i = 0; i + 1 < n; ++i) tour.afterFirst[tour.first[i]] = tour.first[i + 1];
  std::vector<int> cycle(n);
  std::iota(cycle.begin(), cycle.end(), 0);
  random.shuffle(cycle.data(), cycle.data() + n);
  tour.afterCycle.resize(n);
  for (int i = 0; i < n; ++i) tour.afterCycle[cycle[i]] = cycle[(i + 1) % n];
  return tour;
}

// The scene text, in code page 932.
class Texts {
 public:
  Texts() {
    static constexpr std::string_view kSentences[] = {
        "%1は長い石の廊下を進んだ。壁の燭台の火が揺れ、遠くで水の滴る音がする。",
        "足元の床板がきしむ。振り返っても、来た道はもう闇に溶けていた。",
        "古い扉には六つの紋章が刻まれている。どれも%1の知らない文字だ。",
        "風が止んだ。静けさの中で、自分の鼓動だけがやけに大きく聞こえる。",
        "棚に並んだ瓶のひとつが、かすかに青い光を放っている。",
        "「ここから先は、戻れないかもしれないよ」と、どこかで声がした。",
        "%1は地図を広げ、印のついた場所を指でなぞった。",
        "天井の隙間から、細い月の光が一筋だけ差し込んでいる。",
    };
    static constexpr std::string_view kChoiceTexts[] = {
        "北の扉を開ける", "階段を下りる", "窓から外を覗く", "%1の名を呼んでみる",
        "地図を確かめる", "来た道を戻る", "棚を調べる",     "耳を澄ます",
    };
    for (std::string_view s : kSentences) sentences_.push_back(cp932(s));
    for (std::string_view s : kChoiceTexts) choiceTexts_.push_back(cp932(s));
    sceneMark_ = cp932("―― 場面 ");
    sceneMarkEnd_ = cp932(" ――");
    jumpLine_ = cp932("（このまま次の場面へ）");
    title_ = cp932("石の館の六つの扉");
    parameterName_ = cp932("名前");
    parameterValue_ = cp932("旅人");
  }

  // False when some text has no code page 932 form.
  bool complete() const { return complete_; }
  const std::string& sentence(int k) const { return sentences_[k % sentences_.size()]; }
  // One of the sentences that show parameter 1.
  const std::string& sentenceWithParameter(int k) const {
    static constexpr int kWithParameter[] = {0, 2, 6};
    return sentences_[kWithParameter[k % 3]];
  }
  const std::string& choiceText(int k) const { return choiceTexts_[k % choiceTexts_.size()]; }
  // The line that names the body a screen shows.
  std::string sceneMark(int body) const {
    return sceneMark_ + std::to_string(body) + sceneMarkEnd_;
  }
  const std::string& jumpLine() const { return jumpLine_; }
  const std::string& title() const { return title_; }
  // Parameter 1 is asked for at a fresh slot; the others are never asked.
  std::array<authoring::Parameter, authoring::kParameterCount> parameters() const {
    std::array<authoring::Parameter, authoring::kParameterCount> parameters{};
    parameters[0].name = parameterName_;
    parameters[0].value = parameterValue_;
    return parameters;
  }

 private:
  std::string cp932(std::string_view utf8) {
    std::string out;
    if (!platform::utf8ToCp932(utf8, &out)) complete_ = false;
    return out;
  }

  bool complete_ = true;

  std::vector<std::string> sentences_;
  std::vector<std::string> choiceTexts_;
  std::string sceneMark_, sceneMarkEnd_, jumpLine_, title_, parameterName_, parameterValue_;
};

namespace detail {

inline std::string flagNumber(Random& random) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", 1 + random.below(999));
  return text;
}
inline char registerLetter(Random& random) { return static_cast<char>('A' + random.below(26)); }

// One command line. Flag 0 is never a destination, and every flag term is a
// number, so flag 0 stays true for the whole reading: the routing
// conditions below rely on it.
inline std::string command(Random& random) {
  static constexpr char kRegisterOps[] = {'+', '-', '0', '5', '@', 'B', 'Q'};
  switch (random.below(6)) {
    case 0:
      return std::string("!") + registerLetter(random) + kRegisterOps[random.below(7)];
    case 1:
      return std::string(random.below(2) ? "!+" : "!-") + flagNumber(random) + "x" +
             flagNumber(random);
    case 2:
      return "!" + flagNumber(random) + (random.below(2) ? "+" : "&") + flagNumber(random) + "x" +
             flagNumber(random);
    case 3:
      return "!" + flagNumber(random) + "NOT" + flagNumber(random) + flagNumber(random);
    case 4:
      return "!" + flagNumber(random) + flagNumber(random);
    default:
      return "!" + flagNumber(random);
  }
}

// Guards of every outcome: always true, always false (flag 0 is true), and
// depending on the flags and registers the commands have set.
inline std::string guard(Random& random) {
  switch (random.below(4)) {
    case 0:
      return "?A<[";
    case 1:
      return "?NOT000";
    case 2:
      return "?" + flagNumber(random);
    default:
      return std::string("?") + registerLetter(random) + "=" + registerLetter(random) + "NOT" +
             flagNumber(random);
  }
}

inline void commandBlock(Random& random, int lines, std::vector<std::string>* out) {
  for (int i = 0; i < lines; ++i) {
    // A guard is always followed by a command, so it never hides text.
    if (i + 1 < lines && random.below(4) == 0) {
      out->push_back(guard(random));
      ++i;
    }
    out->push_back(command(random));
  }
}

// Target lines that always lead to `label`: alternatives that can
// never hold (flag 0 is true; registers stay within A to Z), and sometimes
// one that always holds, whose lines after it are consumed.
inline void targetLines(Random& random, int label, int labels, std::vector<std::string>* out) {
  std::string wanted = labelText(label);
  std::string other = labelText(random.below(labels));
  switch (random.below(4)) {
    case 0:
      out->push_back(wanted);
      break;
    case 1:
      out->push_back("?NOT000," + other);
      out->push_back(wanted);
      break;
    case 2:
      out->push_back("?000," + wanted);
      out->push_back("?A>Z," + other);
      out->push_back(other);
      break;
    default:
      out->push_back("?NOT000," + other);
      out->push_back("?A>Z," + other);
      out->push_back(wanted);
      break;
  }
}

// A random label whose body is of `kind`. Bodies are a multiple of the kind
// period, so a label's kind is its number modulo the period.
inline int labelOfKind(Random& random, const Shape& shape, BodyKind kind) {
  int label = random.below(targetCount(shape));
  label -= label % kKindPeriod;
  if (kind == BodyKind::kJumpToChoices) label += 1;
  if (kind == BodyKind::kJumpToJump) label += 2;
  if (label >= targetCount(shape)) label -= kKindPeriod;
  return label;
}

}  // namespace detail

namespace detail {

// Eight choices, of which the third and sixth are never available: six are
// offered, so every key 1 to 6 takes a choice.
inline void warmChoices(const Shape& shape, const Texts& texts, int body, Random& random,
                        Route* route, std::vector<std::string>* lines) {
  static constexpr std::string_view kTrueHeaders[] = {"?", "?000", "?A<[", "?Z<[000"};
  int offered = 0;
  for (int slot = 0; slot < 8; ++slot) {
    bool available = slot != 2 && slot != 5;
    lines->push_back(available ? std::string(kTrueHeaders[random.below(4)]) : "?NOT000");
    lines->push_back(texts.choiceText(body + slot));
    int target = random.below(targetCount(shape));
    if (available) {
      route->choices[offered++] = target;
      route->offeredSlots |= 1u << slot;
    }
    targetLines(random, target, shape.labels, lines);
  }
  route->offered = offered;
}

// A reading scene: a command block of varied length, a colour line, 4 to 8
// text lines of one or two sentences (the first with parameter 1), and 3 to
// 6 offered choices among up to two that never are. Among the offered ones
// are the next scene of the first order and of the cycle, at places of
// their own.
inline void readingScene(const Shape& shape, const Texts& texts, const Tour& tour, int body,
                         Random& random, Route* route, std::vector<std::string>* lines) {
  static constexpr std::string_view kColours[] = {">FCL=006", ">FCL=003", ">FCL=002", ">FCL=005"};
  static constexpr std::string_view kTrueHeaders[] = {"?", "?000", "?A<[", "?Z<[000"};
  int half = shape.commandLines / 2;
  commandBlock(random, half + random.below(shape.commandLines - half + 1), lines);
  lines->push_back(std::string(kColours[random.below(4)]));
  lines->push_back(">MEMO " + labelText(body));
  lines->push_back(texts.sceneMark(body));
  lines->push_back(">FCL=016");
  int textLines =
      kReadingTextLines[0] + random.below(kReadingTextLines[1] - kReadingTextLines[0] + 1);
  for (int i = 0; i < textLines; ++i) {
    std::string line =
        i == 0 ? texts.sentenceWithParameter(random.below(8)) : texts.sentence(random.below(8));
    if (random.below(3) == 0) line += texts.sentence(random.below(8));
    lines->push_back(line);
  }
  int offered = kReadingOffered[0] + random.below(kReadingOffered[1] - kReadingOffered[0] + 1);
  std::array<int, kChoicesPerScene> targets{};
  for (int k = 0; k < offered; ++k) targets[k] = random.below(shape.labels);
  int first = random.below(offered);
  if (tour.afterFirst[body] >= 0) targets[first] = tour.afterFirst[body];
  if (tour.afterCycle[body] != tour.afterFirst[body]) {
    targets[(first + 1 + random.below(offered - 1)) % offered] = tour.afterCycle[body];
  }
  int slots = offered + random.below(kReadingHidden + 1);
  std::uint32_t hidden = 0;
  for (int k = offered; k < slots;) {
    int slot = random.below(slots);
    if ((hidden >> slot & 1) == 0) {
      hidden |= 1u << slot;
      ++k;
    }
  }
  for (int slot = 0, k = 0; slot < slots; ++slot) {
    bool available = (hidden >> slot & 1) == 0;
    lines->push_back(available ? std::string(kTrueHeaders[random.below(4)]) : "?NOT000");
    lines->push_back(texts.choiceText(random.below(8)));
    int target = available ? targets[k] : random.below(shape.labels);
    if (available) {
      route->choices[k++] = target;
      route->offeredSlots |= 1u << slot;
    }
    targetLines(random, target, shape.labels, lines);
  }
  route->offered = offered;
}

}  // namespace detail

// The lines of one body and where it leads. The same shape and body number
// always give the same body; `tour` is the shape's tourOf.
inline std::vector<std::string> makeBody(const Shape& shape, const Texts& texts, const Tour& tour,
                                         int body, Route* route) {
  Random random(shape.seed * 0x2545F4914F6CDD1Dull + static_cast<std::uint64_t>(body));
  std::vector<std::string> lines;
  *route = Route{};
  BodyKind kind = bodyKind(shape, body);
  if (kind != BodyKind::kChoices) {
    detail::commandBlock(random, shape.commandLines / 2, &lines);
    lines.push_back("@NOWAIT");
    lines.push_back(texts.jumpLine());
    route->jump = detail::labelOfKind(
        random, shape,
        kind == BodyKind::kJumpToJump ? BodyKind::kJumpToChoices : BodyKind::kChoices);
    detail::targetLines(random, route->jump, shape.labels, &lines);
    return lines;
  }
  if (shape.reading) {
    detail::readingScene(shape, texts, tour, body, random, route, &lines);
  } else {
    detail::commandBlock(random, shape.commandLines, &lines);
    lines.push_back(">FCL=006");
    lines.push_back(">MEMO " + labelText(body));
    lines.push_back(texts.sceneMark(body));
    lines.push_back(">FCL=016");
    for (int i = 0; i < shape.textLines; ++i) lines.push_back(texts.sentence(body + i));
    detail::warmChoices(shape, texts, body, random, route, &lines);
  }
  lines.push_back("?END");
  lines.push_back(labelText(0));
  return lines;
}

inline std::int64_t encodedSize(const std::vector<std::string>& lines) {
  std::int64_t size = 0;
  for (const std::string& line : lines) size += 1 + static_cast<std::int64_t>(line.size());
  return size;
}

// The label reached by taking choice `key` (1 to 6) in the scene of label
// `from`, after any jumps: the label the reader holds as its position.
inline int follow(const std::vector<Route>& routes, const Shape& shape, int from, int key) {
  int label = routes[bodyOfLabel(shape, from)].choices[key - 1];
  while (routes[bodyOfLabel(shape, label)].jump >= 0) {
    label = routes[bodyOfLabel(shape, label)].jump;
  }
  return label;
}

inline std::vector<Route> routesOf(const Shape& shape, const Texts& texts) {
  Tour tour = tourOf(shape);
  std::vector<Route> routes(shape.bodies);
  for (int body = 0; body < shape.bodies; ++body) makeBody(shape, texts, tour, body, &routes[body]);
  return routes;
}

// A reading of a reading story from a fresh slot: slot key "1", an empty
// line that keeps parameter 1's value, then the choice digits that go
// through every scene once in the tour's first order and, for `times` 2,
// once more around its cycle, ending where the first time ended; then
// `extra` digits "1", and quit ("9", "Y") unless `quit` is false.
inline std::string readingKeys(const Shape& shape, const std::vector<Route>& routes,
                               const Tour& tour, int times, int extra = 0, bool quit = true) {
  std::string keys = "1\n";
  auto step = [&](int from, int to) {
    const Route& route = routes[from];
    for (int k = 0; k < route.offered; ++k) {
      if (route.choices[k] == to) {
        keys.push_back(static_cast<char>('1' + k));
        return;
      }
    }
    keys.push_back('?');  // no such choice: the tour is broken
  };
  int label = tour.first.empty() ? 0 : tour.first[0];
  for (std::size_t i = 1; times >= 1 && i < tour.first.size(); ++i) {
    step(label, tour.first[i]);
    label = tour.first[i];
  }
  for (int i = 0; times >= 2 && i < shape.labels; ++i) {
    step(label, tour.afterCycle[label]);
    label = tour.afterCycle[label];
  }
  keys.append(static_cast<std::size_t>(extra), '1');
  if (quit) keys += "9Y";
  return keys;
}

// A playthrough from a fresh slot: slot key "1", an empty line that keeps
// parameter 1's value, `transitions` choice digits, with `saves` temporary
// saves ("7", "Y") spread among them, then quit ("9", "Y").
inline std::string keyStream(int transitions, int saves, std::uint64_t seed) {
  Random random(seed ^ 0x6B65797374726561ull);
  std::string keys = "1\n";
  int saveEvery = saves > 0 ? transitions / saves + 1 : 0;
  int saved = 0;
  for (int i = 0; i < transitions; ++i) {
    keys.push_back(static_cast<char>('1' + random.below(kChoicesPerScene)));
    if (saved < saves && (i + 1) % saveEvery == 0) {
      keys += "7Y";
      ++saved;
    }
  }
  while (saved++ < saves) keys += "7Y";
  keys += "9Y";
  return keys;
}

// The labels of the scenes a playthrough shows, one per screen: the start
// scene, then the scene each choice digit of `keys` leads to (after any
// jumps, so the label the reader holds as its position).
inline std::vector<int> labelsShown(const std::vector<Route>& routes, const Shape& shape,
                                    std::string_view keys) {
  std::vector<int> labels = {0};
  for (std::size_t i = keys.find('\n') + 1; i < keys.size(); ++i) {
    char key = keys[i];
    if (key >= '1' && key <= '6') labels.push_back(follow(routes, shape, labels.back(), key - '0'));
  }
  return labels;
}

// The mean number of `buffer`-byte reads per choice digit of `keys` that
// reading each scene shown whole from its offset takes (a reader may stop
// early: nothing after the sixth offered choice is needed).
inline double readsPerTransition(const Shape& shape, const Texts& texts,
                                 const std::vector<Route>& routes, std::string_view keys,
                                 std::int64_t buffer) {
  std::vector<std::int64_t> reads(shape.bodies);
  Route route;
  Tour tour = tourOf(shape);
  for (int body = 0; body < shape.bodies; ++body) {
    reads[body] = (encodedSize(makeBody(shape, texts, tour, body, &route)) + buffer - 1) / buffer;
  }
  std::int64_t total = 0;
  int transitions = 0;
  int from = 0;
  for (std::size_t i = keys.find('\n') + 1; i < keys.size(); ++i) {
    char key = keys[i];
    if (key < '1' || key > '6') continue;
    int label = routes[bodyOfLabel(shape, from)].choices[key - '1'];
    total += reads[bodyOfLabel(shape, label)];
    while (routes[bodyOfLabel(shape, label)].jump >= 0) {
      label = routes[bodyOfLabel(shape, label)].jump;
      total += reads[bodyOfLabel(shape, label)];
    }
    from = label;
    ++transitions;
  }
  return transitions == 0 ? 0 : static_cast<double>(total) / transitions;
}

struct Written {
  std::int64_t storyBytes = 0;
  std::int64_t naturalBytes = 0;  // before padding
  std::string error;              // empty on success
};

namespace detail {

class Output {
 public:
  explicit Output(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (file_ == nullptr) failed_ = true;
  }
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(std::string_view bytes) {
    if (failed_) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    written_ += static_cast<std::int64_t>(bytes.size());
  }
  std::int64_t written() const { return written_; }
  // Empty when every byte reached the file.
  std::string close() {
    if (file_ != nullptr && std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return failed_ ? "cannot write " + path_ : "";
  }

 private:
  std::FILE* file_;
  std::string path_;
  bool failed_ = false;
  std::int64_t written_ = 0;
};

// Unreferenced lines of `bytes` bytes in all: full 255-byte lines, then one
// shorter line (an empty line is its length byte alone).
inline void pad(std::int64_t bytes, Output* out) {
  static const std::string kFull = authoring::encodeStoryLine(std::string(255, '.'));
  for (; bytes >= 256; bytes -= 256) out->put(kFull);
  if (bytes > 0) out->put(authoring::encodeStoryLine(std::string(bytes - 1, '.')));
}

}  // namespace detail

// Writes `directory`/`name`.KTB, .KTJ, fresh .K01 to .K04 and, when
// `planPath` is not empty, the floor's plan. The story is written body by
// body, so its size costs no memory.
inline Written writeScenario(const Shape& shape, const std::string& directory,
                             const std::string& name, const std::string& planPath = "") {
  Written result;
  result.error = checkShape(shape);
  if (!result.error.empty()) return result;
  Texts texts;
  if (!texts.complete()) result.error = "the scene text has no code page 932 form";
  if (!result.error.empty()) return result;
  std::vector<PlanEntry> plan(shape.bodies);
  Route route;
  Tour tour = tourOf(shape);
  for (int body = 0; body < shape.bodies; ++body) {
    plan[body].length =
        static_cast<std::int32_t>(encodedSize(makeBody(shape, texts, tour, body, &route)));
    result.naturalBytes += plan[body].length;
  }
  std::vector<std::string> defaults;
  for (const authoring::Parameter& parameter : texts.parameters()) {
    defaults.push_back(parameter.name);
    defaults.push_back(parameter.value);
  }
  defaults.push_back(texts.title());
  result.naturalBytes += encodedSize(defaults);
  std::int64_t padding = std::max<std::int64_t>(0, shape.storyBytes - result.naturalBytes);

  std::string base = directory + "/" + name;
  detail::Output story(base + ".KTB");
  for (int body = 0; body < shape.bodies; ++body) {
    plan[body].offset = story.written();
    for (const std::string& line : makeBody(shape, texts, tour, body, &route)) {
      story.put(authoring::encodeStoryLine(line));
    }
    plan[body].jump = route.jump;
    plan[body].offeredSlots = route.offeredSlots;
    plan[body].offered = route.offered;
    for (int k = 0; k < kChoicesPerScene; ++k) plan[body].choices[k] = route.choices[k];
    std::int64_t gap =
        padding / shape.bodies + (body + 1 == shape.bodies ? padding % shape.bodies : 0);
    detail::pad(gap, &story);
  }
  std::int64_t defaultsOffset = story.written();
  for (const std::string& line : defaults) story.put(authoring::encodeStoryLine(line));
  result.storyBytes = story.written();
  result.error = story.close();
  if (!result.error.empty()) return result;

  detail::Output index(base + ".KTJ");
  for (int label = 0; label < shape.labels; ++label) {
    index.put(authoring::encodeIndexRecord(
        labelText(label), static_cast<std::int32_t>(plan[bodyOfLabel(shape, label)].offset)));
  }
  // "KTBALTER" last: an 8-byte label like every scene's, so looking it up
  // (every save does) is the longest scan the index has.
  index.put(authoring::encodeIndexRecord("KTBVER", kTextVersion));
  index.put(authoring::encodeIndexRecord("KTBALTER", static_cast<std::int32_t>(defaultsOffset)));
  result.error = index.close();
  if (!result.error.empty()) return result;

  std::string fresh = authoring::freshUserFile(texts.title(), texts.parameters());
  for (char slot = '1'; slot <= '4' && result.error.empty(); ++slot) {
    detail::Output user(base + ".K0" + slot);
    user.put(fresh);
    result.error = user.close();
  }
  if (planPath.empty() || !result.error.empty()) return result;

  detail::Output planFile(planPath);
  PlanHeader header;
  std::copy(std::begin(kPlanMagic), std::end(kPlanMagic), header.magic);
  header.labels = shape.labels;
  header.bodies = shape.bodies;
  planFile.put(std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
  planFile.put(std::string_view(reinterpret_cast<const char*>(plan.data()),
                                plan.size() * sizeof(PlanEntry)));
  result.error = planFile.close();
  return result;
}

}  // namespace bench
