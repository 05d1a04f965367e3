// The command lines of the authoring programs: one parser for their options
// and operands, one form of usage text, and the names they accept for a
// scenario (DIR/NAME, NAME.KTB, NAME.KTJ) or a source (*.src). Owns no
// globals.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace authoring {

struct OptionSpec {
  const char* name;       // "--walk", "-o"
  const char* valueName;  // "N"; nullptr for a switch without a value
  const char* help;
};

struct CommandLine {
  const char* program;   // "zodedu-check"
  const char* operands;  // "DIR/NAME | SOURCE.src", for the usage line
  std::vector<OptionSpec> options;
  std::size_t minOperands = 1;
  std::size_t maxOperands = 1;
};

struct Arguments {
  std::map<std::string, std::string> values;  // by option name; "" for a switch
  std::vector<std::string> operands;
  bool help = false;  // "--help" was given: print usage() to stdout, exit 0

  bool has(const std::string& name) const { return values.count(name) > 0; }
  std::string value(const std::string& name, const std::string& fallback = "") const;
  // The operand after an archive that names the book in it, or empty.
  std::string book() const { return operands.size() > 1 ? operands[1] : std::string(); }
};

// False, with `*problem`, for an unknown option, a missing value or the
// wrong number of operands. "--help" anywhere wins over the rest.
bool parseArguments(const CommandLine& line, int argc, char** argv, Arguments* arguments,
                    std::string* problem);
// What every program does first with its command line: true when it is to
// go on with `*arguments`; otherwise `*exitCode` is set, after the usage on
// standard output for "--help" (0) or the problem and the usage on standard
// error for a wrong command line (2).
bool readCommandLine(const CommandLine& line, int argc, char** argv, Arguments* arguments,
                     int* exitCode);
// "usage: PROGRAM [options] OPERANDS" and one line per option.
std::string usage(const CommandLine& line);
// Prints the problem and the usage to standard error; returns 2, the exit
// code of a wrong command line.
int usageError(const CommandLine& line, const std::string& problem);

// A whole decimal number up to `limit`; false for anything else.
bool parseCount(std::string_view text, unsigned long long limit, unsigned long long* value);

// A source by its name: it ends in ".src", in any letter case.
bool isSourcePath(std::string_view path);
// NAME, NAME.KTB and NAME.KTJ all name the scenario NAME.
std::string scenarioBase(std::string path);

}  // namespace authoring
