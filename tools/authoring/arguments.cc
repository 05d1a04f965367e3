/*
 * Turns argv into an Arguments record and words what went wrong. readCommandLine drives it:
 * parseArguments fills the record, a failure goes through usageError and a help request through
 * usage, so a caller either goes on with the arguments or leaves with the exit code. The suffix
 * tests and parseCount work on single strings and need no earlier call.
 */
#include "authoring/arguments.h"

#include <charconv>
#include <cstdio>

#include "authoring/messages.h"

namespace authoring {

namespace {

// Only the text's letters are raised, so the suffix must be given in capitals: "a.src" matches
// ".SRC" but would not match ".src".
bool endsWithNoCase(std::string_view text, std::string_view upperSuffix) {
  if (text.size() < upperSuffix.size()) return false;
  std::string_view tail = text.substr(text.size() - upperSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperSuffix[i]) return false;
  }
  return true;
}

const OptionSpec* findOption(const CommandLine& line, std::string_view name) {
  for (const OptionSpec& option : line.options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

// The fallback is for an option that was not given; a switch that was given yields "".
std::string Arguments::value(const std::string& name, const std::string& fallback) const {
  auto found = values.find(name);
  return found == values.end() ? fallback : found->second;
}

bool parseArguments(const CommandLine& line, int argc, char** argv, Arguments* arguments,
                    std::string* problem) {
  *arguments = Arguments{};
  // A pass of its own, so that "--help" wins even after an unknown option. It also wins where it
  // would be another option's value.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      arguments->help = true;
      return true;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    // An empty word and a lone "-" are operands; the size test comes first so that word[0] exists.
    if (word.size() < 2 || word[0] != '-') {
      arguments->operands.emplace_back(word);
      continue;
    }
    const OptionSpec* option = findOption(line, word);
    if (option == nullptr) {
      *problem = trf("unknown option %s", {std::string(word)});
      return false;
    }
    if (option->valueName == nullptr) {
      arguments->values[option->name] = "";
      continue;
    }
    if (i + 1 >= argc) {
      *problem = trf("%s needs a value", {std::string(option->name)});
      return false;
    }
    // The next word is taken whatever it looks like, even with a leading "-", and a repeated
    // option keeps its last value.
    arguments->values[option->name] = argv[++i];
  }
  std::size_t count = arguments->operands.size();
  if (count < line.minOperands || count > line.maxOperands) {
    *problem = tr(count < line.minOperands ? N_("too few operands") : N_("too many operands"));
    return false;
  }
  return true;
}

std::string usage(const CommandLine& line) {
  std::string text = trf(line.options.empty() ? N_("usage: %s %s") : N_("usage: %s [options] %s"),
                         {line.program, line.operands}) +
                     "\n";
  for (const OptionSpec& option : line.options) {
    std::string left = std::string("  ") + option.name;
    if (option.valueName != nullptr) left += std::string(" ") + option.valueName;
    // A longer left part is not cut; its help text just starts further right.
    if (left.size() < 16) left.resize(16, ' ');
    text += left + " " + tr(option.help) + "\n";
  }
  return text;
}

int usageError(const CommandLine& line, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n%s", line.program, problem.c_str(), usage(line).c_str());
  return 2;
}

bool readCommandLine(const CommandLine& line, int argc, char** argv, Arguments* arguments,
                     int* exitCode) {
  std::string problem;
  if (!parseArguments(line, argc, argv, arguments, &problem)) {
    *exitCode = usageError(line, problem);
    return false;
  }
  if (arguments->help) {
    std::fputs(usage(line).c_str(), stdout);
    *exitCode = 0;
    return false;
  }
  return true;
}

bool parseCount(std::string_view text, unsigned long long limit, unsigned long long* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The whole text must be read: "12x" fails although `*value` already holds 12, so use it only
  // after true.
  return status == std::errc() && end == text.data() + text.size() && *value <= limit;
}

bool isSourcePath(std::string_view path) { return endsWithNoCase(path, ".SRC"); }

std::string scenarioBase(std::string path) {
  // Both suffixes have four characters, and only one is taken off.
  if (endsWithNoCase(path, ".KTB") || endsWithNoCase(path, ".KTJ")) path.resize(path.size() - 4);
  return path;
}

}  // namespace authoring
