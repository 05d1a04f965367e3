// The checker's pass over a packed scenario and the state it keeps while it
// reads (the findings so far, the scene being read, the model it fills),
// shared by the files that do its jobs: checker.cc runs the pass and keeps
// its findings, checker_model.cc reads the scenes into the story model,
// checker_rules.cc holds the rules for each kind of line and the defaults
// block, checker_graph.cc the searches over the ways, checker_findings.cc
// how findings read. Private to the checker; owns no globals.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "authoring/checker.h"
#include "authoring/messages.h"
#include "interpreter/scene_language.h"
#include "state/reader_state.h"

namespace authoring {

// Code page 932 text in quotes, in UTF-8, for messages.
std::string quoted(std::string_view cp932);

class Checker {
 public:
  explicit Checker(const PackedFiles& files) : files_(files) {}

  std::vector<Finding> run(StoryModel* model);

 private:
  // `storyLine` -1 for the files as a whole.
  void add(const std::string& label, int line, int storyLine, std::string message,
           const char* scope = "index", Severity severity = Severity::kError);
  void addAt(int lineIndex, std::string message, Severity severity = Severity::kError);
  // A finding about a whole scene, ordered at its first line.
  void addScene(const SceneModel& scene, int line, std::string message);

  std::string text(int i) const { return files_.text(i); }

  // False, with a finding, when reading line `i` would leave the scene.
  bool reach(int i);

  void checkFiles();

  void collectScenes();

  // Reading line `i` would leave the scene: the finding is made, and the
  // scan of that way through the scene ends.
  struct RanOff {};

  // A scene's lines, read by the scene language's own rules
  // (interpreter/scene_language.h) from the packed story. Conditions are
  // answered so that every line some reading could meet is read: a guard
  // holds (the checker tries the line it may drop itself), no choice is
  // offered, so that every choice and target is read, and an alternative
  // holds only when it has no terms, as in every reading. What is met on
  // the way is checked and goes into the scene's model.
  class PackedLines;

  // The command block, and each place where the body may begin: a false
  // guard at the end of the block drops the line after it, whatever it is,
  // and the block then goes on.
  void scanScene(SceneModel* scene);

  void scanBody(PackedLines lines);

  void addWay(Way way, std::string_view label);

  void checkTargets(SceneModel* scene);

  void use(int key, int line, bool set);

  // The flag number of a term, or -1 (with a finding) when it names none.
  int checkFlag(std::string_view term, int i);
  void flagUse(std::string_view term, int i, bool set);

  bool checkRegister(char letter, int i);
  void letterUse(char letter, int i, bool set);

  // Terms of three bytes from byte 2 on; the last may have only two, and a
  // byte after the last term is passed over.
  void checkCondition(std::string_view condition, int i, bool guard);

  // "; write flag 5 with three digits: "?NOT005"": line `i` with the
  // digits at [at, at + digits) of its first `fieldSize` bytes (the
  // condition or the command) made three, and the spaces that end that
  // part dropped: they would read as a flag term of their own.
  std::string threeDigits(int i, std::size_t fieldSize, std::size_t at, std::size_t digits);

  // A flag term of `field` (a condition or a flag list, the start of line
  // `i`) at `start` whose number has one or two digits. A last term of two
  // digits is read as meant and gets a note; any other reads as flag 0 and
  // shifts the terms after it, so nothing more of the line is worth
  // reporting: true then, with the finding made.
  bool shortFlag(std::string_view field, std::size_t start, int i, bool command);

  // The byte after the last whole term of `field`, which the reader passes
  // over: a digit there is a flag number of one digit that tests or sets
  // nothing. `effective`: a term before it tests or sets a flag or letter.
  // False when the byte is no digit.
  bool ignoredDigit(std::string_view field, int i, bool effective, bool command);

  // A nine-byte line meant as a flag list ("!005NOT06") is one short of
  // ten: the first number in it of fewer than three digits, named with
  // three; empty when there is none.
  std::string flagListHint(int i);

  void checkCommand(int i);

  void checkTextLine(int i, interpreter::TextLine decoded);

  void checkParameterReferences(std::string_view line, int i);

  // Found once: every "%n" asks for it.
  int defaultsLine();

  // Neither named nor given a value: the reader would show "????".
  bool parameterUnused(int k);

  void checkDefaults();

  // A value that brings in "%n" is expanded again; one that leads back to
  // itself would never finish.
  void checkParameterLoops(const std::vector<std::string>& values, int first);

  // Chains of automatic jumps that come back to a scene of the chain. A
  // loop is certain when every scene has only one way on, and also when no
  // scene of the loop runs a command: then nothing that the conditions read
  // can change while the reader goes round.
  void checkJumpLoops();

  // Depth-first search for a way from `start` back to itself through jump
  // scenes numbered at least `start`, so that each loop is found from its
  // first scene only. `path` holds the scenes after `start`, ending in it.
  bool findLoop(std::size_t start, bool definite, std::vector<std::size_t>* path);

  void checkReachable();

  // A flag or letter that only one side ever touches: tested and never set
  // (so always false, or always "A"), or set and never tested.
  void checkUses();

  // At the first of `lines`, naming how many more there are.
  void addLine(const std::vector<int>& lines, std::string message,
               Severity severity = Severity::kError);

  const SceneModel* sceneOfLine(int line) const;

  static constexpr int kUnknown = -2;

  const PackedFiles& files_;
  StoryModel* model_ = nullptr;
  std::vector<std::string> next_;  // what lies after each scene, for messages
  SceneModel* scene_ = nullptr;
  // The parameters' values in a fresh slot.
  state::ParameterTable startValues_{};
  std::set<int> wayLines_;
  std::set<int> textLines_;
  int defaultsLine_ = kUnknown;
  std::vector<Finding> findings_;
  std::set<std::tuple<std::string, int, std::string>> reported_;
};

}  // namespace authoring
