/*
 * Turns the authors' UTF-8 source into a Scenario in code page 932, and back. parseSource runs one
 * Parser over the text line by line; each line is a directive or a scene line, and its converted
 * text goes to the Scenario or to a sink while the SourceMap notes its source line. Errors are
 * gathered, and reading goes on until the limit is reached. The formatting functions append text
 * in the order the parser needs, header first and then scenes, and refuse any text that would not
 * parse back to the same bytes.
 */
#include "authoring/source_format.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <set>
#include <vector>

#include "authoring/messages.h"
#include "platform/encoding.h"
#include "scenario/format.h"

namespace authoring {

namespace {

constexpr std::string_view kMark = "@@";
// Skipped once at the start of a source; left in place it would hide the "@@" of a directive on
// the first line.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Why the text from `offset` on did not convert: a character named by its
// code point, or bytes that are not UTF-8 at all.
std::string conversionFailure(std::string_view utf8, std::size_t offset) {
  const std::string notUtf8 = tr("a byte that is not UTF-8");
  // With the offset at the end there is no character left to name, so the message stays general.
  if (offset >= utf8.size()) return tr("a character without a code page 932 form");
  auto lead = static_cast<unsigned char>(utf8[offset]);
  // The lead byte gives the length of the character. Bytes 0x80 to 0xC1 cannot begin one in UTF-8
  // and get length 0.
  int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || offset + length > utf8.size()) return notUtf8;
  // The mask keeps the payload bits of the lead byte, and each following byte adds six more. For
  // E2 82 AC the length is 3 and the mask 0x0F, so code goes from 0x2 to 0x82 to 0x20AC.
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(utf8[offset + i]);
    if ((next & 0xC0) != 0x80) return notUtf8;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = "U+";
  // Four hex digits are written up to U+FFFF and six above it, as in U+20AC and U+01F600.
  for (int shift = code > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
    name += kHex[(code >> shift) & 0xF];
  return trf("%s (%s) has no code page 932 form", {name, std::string(utf8.substr(offset, length))});
}

// Holds the state of one parse, so an object serves for one source. scenes, sceneLines and
// lineNumbers grow together, one entry for each @@scene, which is why sceneLine can use back() on
// them once a scene exists. The pointers are borrowed; sink may be null, the others may not.
class Parser {
 public:
  Parser(Scenario* scenario, std::vector<SourceError>* errors, SourceMap* map, SourceSink* sink)
      : scenario_(scenario), errors_(errors), map_(map), sink_(sink) {}

  bool parse(std::string_view utf8) {
    if (utf8.substr(0, kUtf8Bom.size()) == kUtf8Bom) utf8.remove_prefix(kUtf8Bom.size());
    // A final LF does not start another line: "a\n" is one line and "a\n\n" is two.
    while (!utf8.empty() && errors_->size() < kMaxSourceErrors) {
      std::size_t end = utf8.find('\n');
      std::string_view line = utf8.substr(0, end);
      // One CR before each LF goes with it.
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
      ++lineNumber_;
      parseLine(line);
    }
    lineNumber_ = 0;
    if (scenario_->scenes.empty() && errors_->empty()) fail(tr("the source has no @@scene"));
    if (errors_->empty()) mapStoryLines();
    return errors_->empty();
  }

 private:
  // Returns false so that callers can report and leave in one statement. Errors beyond the limit
  // are dropped.
  bool fail(std::string message) {
    if (errors_->size() < kMaxSourceErrors) errors_->push_back({lineNumber_, std::move(message)});
    return false;
  }

  // Scene lines in pack order, then the defaults block: each parameter's
  // name and value, then the title.
  void mapStoryLines() {
    std::vector<int>& lines = map_->storyLines;
    for (const std::vector<int>& scene : map_->lineNumbers) {
      lines.insert(lines.end(), scene.begin(), scene.end());
    }
    for (int k = 0; k < kParameterCount; ++k) {
      lines.insert(lines.end(), 2, parameterLines_[k]);
    }
    lines.push_back(titleLine_);
  }

  bool convert(std::string_view utf8, std::string* cp932) {
    cp932->clear();
    std::size_t bad = 0;
    if (platform::utf8ToCp932(utf8, cp932, &bad)) return true;
    return fail(conversionFailure(utf8, bad));
  }

  // The limit counts converted bytes, not characters: two kanji are usually six bytes in UTF-8 but
  // four in code page 932. `what` arrives untranslated, marked with N_, and is translated here for
  // the message.
  bool convertBounded(std::string_view utf8, std::size_t limit, const char* what,
                      std::string* cp932) {
    if (!convert(utf8, cp932)) return false;
    if (cp932->size() <= limit) return true;
    return fail(trf("%s is %s bytes in code page 932; at most %s fit",
                    {tr(what), std::to_string(cp932->size()), std::to_string(limit)}));
  }

  // A text that a user file holds as a line of its own.
  bool convertUserFileField(std::string_view utf8, std::size_t limit, const char* what,
                            std::string* cp932) {
    if (!convertBounded(utf8, limit, what, cp932)) return false;
    std::size_t at = firstControlByte(*cp932);
    if (at == std::string::npos) return true;
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto byte = static_cast<unsigned char>((*cp932)[at]);
    return fail(trf("%s holds the control byte 0x%s, which would break the line of every user file",
                    {tr(what), std::string{kHex[byte >> 4], kHex[byte & 0xF]}}));
  }

  bool parseLine(std::string_view line) {
    if (line.substr(0, kMark.size()) != kMark) return sceneLine(line);
    std::string_view rest = line.substr(kMark.size());
    // A third "@" is the escape for a scene line that itself begins with "@@". One "@" is dropped,
    // so "@@@title" becomes the line "@@title" and "@@@@" becomes "@@@". formatSourceScene adds
    // it.
    if (!rest.empty() && rest[0] == '@') return sceneLine(line.substr(1));
    // "@@#" starts a comment, which is allowed anywhere and leaves no scene line behind.
    if (!rest.empty() && rest[0] == '#') return true;
    // Only the first space separates name and argument. Further spaces belong to the argument, so
    // "@@scene A B" has the label "A B".
    std::size_t space = rest.find(' ');
    std::string_view name = rest.substr(0, space);
    std::string_view argument = space == std::string_view::npos ? "" : rest.substr(space + 1);
    if (name == "scene") return scene(argument);
    bool header = name == "title" || name == "param" || name == "version";
    if (!header) return fail(trf("unknown directive @@%s", {std::string(name)}));
    if (!scenario_->scenes.empty())
      return fail(trf("@@%s after the first @@scene", {std::string(name)}));
    if (name == "title") return title(argument);
    if (name == "param") return parameter(argument);
    return version(argument);
  }

  bool sceneLine(std::string_view line) {
    if (scenario_->scenes.empty()) {
      // Blank lines cannot belong to any scene here; anything else is text
      // that the author meant for a scene and forgot to label.
      if (line.empty()) return true;
      return fail(tr("a scene line before the first @@scene"));
    }
    std::string cp932;
    if (!convertBounded(line, kMaxLineBytes, N_("the line"), &cp932)) return false;
    // The sink gets a view of a local string, so it must copy what it wants to keep after the
    // call.
    if (sink_ != nullptr) {
      sink_->line(cp932);
    } else {
      scenario_->scenes.back().lines.push_back(std::move(cp932));
    }
    // Noted for the sink as well, so the map is complete even when the Scenario holds no lines. A
    // refused line leaves before this point and enters neither.
    map_->lineNumbers.back().push_back(lineNumber_);
    return true;
  }

  // A faulty @@scene still begins a scene, so that its lines are not
  // reported again as lines before the first @@scene.
  bool scene(std::string_view argument) {
    Scene next;
    // The checks run in turn and stop at the first failure, so one @@scene gives at most one
    // error. Labels are compared as converted bytes, which makes upper and lower case different.
    bool ok = convertUserFileField(argument, kMaxLabelBytes, N_("the label"), &next.label);
    if (ok && next.label.empty()) ok = fail(tr("@@scene without a label"));
    if (ok && scenario::isReservedLabel(next.label)) {
      ok = fail(trf("the label %s is reserved for the index", {next.label}));
    }
    if (ok && !labels_.insert(next.label).second) {
      ok = fail(trf("the label %s is already used", {std::string(argument)}));
    }
    // The index also holds the two reserved records.
    if (ok && scenario_->scenes.size() + 2 >= static_cast<std::size_t>(kMaxLabels)) {
      // scenes.size() does not count the scene being read: once kMaxLabels - 2 have begun, the
      // next is refused. Faulty scenes count too, as they are added below.
      ok = fail(trf("more than %s scenes; the index holds no more labels",
                    {std::to_string(kMaxLabels - 2)}));
    }
    // This must come before the label is moved away. A faulty scene is not announced although its
    // lines still reach the sink, so what a sink has received counts only if the parse succeeds.
    if (ok && sink_ != nullptr) sink_->scene(next.label);
    scenario_->scenes.push_back(std::move(next));
    map_->sceneLines.push_back(lineNumber_);
    map_->lineNumbers.emplace_back();
    return ok;
  }

  bool title(std::string_view argument) {
    if (haveTitle_) return fail(tr("a second @@title"));
    // Set before the conversion, so a second @@title is an error even when the first one failed.
    haveTitle_ = true;
    titleLine_ = lineNumber_;
    return convertUserFileField(argument, kMaxLineBytes, N_("the title"), &scenario_->title);
  }

  bool version(std::string_view argument) {
    if (haveVersion_) return fail(tr("a second @@version"));
    haveVersion_ = true;
    std::int32_t value = 0;
    auto [end, status] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" yields 12 and is refused by
    // the end check. A minus sign is accepted; a plus sign, a leading space or a value beyond 32
    // bits is not.
    if (argument.empty() || status != std::errc() || end != argument.data() + argument.size()) {
      return fail(trf("@@version needs a whole number, not \"%s\"", {std::string(argument)}));
    }
    scenario_->textVersion = value;
    return true;
  }

  // A field is a bare word, or a double-quoted text in which "" stands for
  // one quote. `rest` is left after the field.
  bool field(std::string_view* rest, bool last, std::string_view* bare, std::string* quoted,
             bool* isQuoted) {
    *isQuoted = !rest->empty() && (*rest)[0] == '"';
    if (!*isQuoted) {
      // A bare name ends at the first space, which is left in `rest` for parameter() to check. A
      // bare value takes everything to the end of the line, so "a b c" gives the name "a" and the
      // value "b c".
      std::size_t end = last ? std::string_view::npos : rest->find(' ');
      *bare = rest->substr(0, end);
      rest->remove_prefix(end == std::string_view::npos ? rest->size() : end);
      return true;
    }
    quoted->clear();
    std::size_t i = 1;
    for (;;) {
      if (i >= rest->size()) return fail(tr("a quoted @@param field without its closing quote"));
      if ((*rest)[i] == '"') {
        // A doubled quote adds one and reading goes on; a single one closes the field. Thus "x
        // ""y""" between its outer quotes reads as x "y". Going byte by byte is sound because no
        // multi-byte UTF-8 character contains the quote byte.
        if (i + 1 < rest->size() && (*rest)[i + 1] == '"') {
          quoted->push_back('"');
          i += 2;
          continue;
        }
        rest->remove_prefix(i + 1);
        return true;
      }
      quoted->push_back((*rest)[i++]);
    }
  }

  bool parameter(std::string_view argument) {
    if (parameterCount_ == kParameterCount) {
      return fail(trf("more than %s @@param lines", {std::to_string(kParameterCount)}));
    }
    std::string_view rest = argument, bare;
    std::string quoted;
    bool isQuoted = false;
    Parameter& target = scenario_->parameters[parameterCount_];
    if (!field(&rest, false, &bare, &quoted, &isQuoted)) return false;
    // A bare name may not be empty, but a quoted "" may, which is how an empty name is written.
    if (!isQuoted && bare.empty()) return fail(tr("@@param needs a name and a value"));
    // After a quoted name this also catches text that touches the closing quote, such as "a"b.
    if (rest.empty() || rest[0] != ' ') return fail(tr("@@param needs a name and a value"));
    if (!convertUserFileField(isQuoted ? std::string_view(quoted) : bare, kMaxParameterBytes,
                              N_("the parameter name"), &target.name)) {
      return false;
    }
    rest.remove_prefix(1);
    if (!field(&rest, true, &bare, &quoted, &isQuoted)) return false;
    // A bare value uses up the line, so something can be left over only after a quoted one.
    if (!rest.empty()) return fail(tr("text after the quoted @@param value"));
    if (!convertUserFileField(isQuoted ? std::string_view(quoted) : bare, kMaxParameterBytes,
                              N_("the parameter value"), &target.value)) {
      return false;
    }
    parameterLines_[parameterCount_] = lineNumber_;
    // Advanced only once both fields are accepted. A faulty line does not use up its slot, and the
    // next @@param writes over it.
    ++parameterCount_;
    return true;
  }

  Scenario* scenario_;
  std::vector<SourceError>* errors_;
  SourceMap* map_;
  SourceSink* sink_;
  int lineNumber_ = 0;
  int titleLine_ = 0;
  std::array<int, kParameterCount> parameterLines_{};
  int parameterCount_ = 0;
  bool haveTitle_ = false;
  bool haveVersion_ = false;
  std::set<std::string> labels_;
};

// Converts text of the scenario back to UTF-8, refusing bytes that would not
// come back the same through parseSource (code page 932 has a few characters
// under two codes, and a cut line can end inside a character).
bool toUtf8(std::string_view cp932, const std::string& where, std::string* utf8,
            SourceError* error) {
  std::string back;
  std::size_t bad = 0;
  bool converted = platform::cp932ToUtf8(cp932, utf8, &bad);
  // Converting there and back shows whether the bytes survive. 0x81E0 and 0x8790 both mean U+2252,
  // for example, and at most one of them can come back from it.
  if (converted && platform::utf8ToCp932(*utf8, &back) && back == cp932) return true;
  error->line = 0;
  error->message = converted ? trf("%s: holds a code with a duplicate in code page 932", {where})
                             : trf("%s: holds bytes that are not code page 932 text at %s",
                                   {where, std::to_string(bad)});
  return false;
}

bool lineBreakFree(std::string_view text, const std::string& where, SourceError* error) {
  // An LF anywhere would split the line, and the parser drops a CR just before the LF that ends
  // it. A CR elsewhere is kept and so is allowed.
  if (text.find('\n') == std::string_view::npos && (text.empty() || text.back() != '\r')) {
    return true;
  }
  error->line = 0;
  error->message = trf("%s: holds a line break the source cannot show", {where});
  return false;
}

std::string quoteField(std::string_view text, bool last) {
  // field() looks for a quote only at the start, so one further in needs no quoting. A name may
  // hold no space at all, a value only inner ones: a b is quoted as a name but stays bare as a
  // value. Empty text becomes "".
  bool plain = !text.empty() && text[0] != '"' &&
               (last ? text[0] != ' ' && text.back() != ' ' : text.find(' ') == std::string::npos);
  if (plain) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

bool formatHeader(const Scenario& scenario, std::string* out, SourceError* error) {
  std::string text;
  const std::string title = tr("the title");
  if (!lineBreakFree(scenario.title, title, error) ||
      !toUtf8(scenario.title, title, &text, error)) {
    return false;
  }
  *out += "@@title " + text + "\n";
  if (scenario.textVersion != kNoTextVersion) {
    *out += "@@version " + std::to_string(scenario.textVersion) + "\n";
  }
  int used = 0;
  for (int k = 0; k < kParameterCount; ++k) {
    const Parameter& p = scenario.parameters[k];
    if (p.name != "????" || p.value != "????") used = k + 1;
  }
  for (int k = 0; k < used; ++k) {
    const Parameter& p = scenario.parameters[k];
    std::string where = trf("parameter %s", {std::to_string(k + 1)});
    std::string name, value;
    // One check covers both fields, as they share a source line. A CR at the end of the name
    // passes when a value follows it.
    if (!lineBreakFree(p.name + p.value, where, error) || !toUtf8(p.name, where, &name, error) ||
        !toUtf8(p.value, where, &value, error)) {
      return false;
    }
    *out += "@@param " + quoteField(name, false) + " " + quoteField(value, true) + "\n";
  }
  return true;
}

}  // namespace

bool parseSource(std::string_view utf8, Scenario* scenario, SourceError* error, SourceMap* map,
                 std::vector<SourceError>* errors, SourceSink* sink) {
  *scenario = Scenario{};
  *error = SourceError{};
  SourceMap unusedMap;
  if (map == nullptr) map = &unusedMap;
  *map = SourceMap{};
  std::vector<SourceError> unusedErrors;
  if (errors == nullptr) errors = &unusedErrors;
  errors->clear();
  bool ok = Parser(scenario, errors, map, sink).parse(utf8);
  // The first error in source order. After a failure the scenario may hold whatever was read up to
  // then.
  if (!ok) *error = errors->front();
  return ok;
}

// Appends to utf8. If a parameter cannot be shown, the title and the parameters before it may
// already have been added.
bool formatSourceHeader(const Scenario& header, std::string* utf8, SourceError* error) {
  *error = SourceError{};
  if (!formatHeader(header, utf8, error)) return false;
  // Blank lines are scene lines once a scene has begun, so only the header
  // can be set off by one.
  *utf8 += "\n";
  return true;
}

bool formatSourceScene(std::string_view cp932Label, const std::vector<std::string_view>& lines,
                       std::size_t number, std::string* utf8, SourceError* error) {
  std::string label, text;
  // Until the label is known to convert, messages can name the scene only by its number; the line
  // messages below use the converted label.
  std::string which = trf("the label of scene %s", {std::to_string(number)});
  if (!lineBreakFree(cp932Label, which, error) || !toUtf8(cp932Label, which, &label, error)) {
    return false;
  }
  *utf8 += "@@scene " + label + "\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string where = trf("line %s of scene %s", {std::to_string(i + 1), label});
    if (!lineBreakFree(lines[i], where, error) || !toUtf8(lines[i], where, &text, error)) {
      return false;
    }
    // One more "@" is added whatever follows the mark, so "@@x" becomes "@@@x" and "@@@x" becomes
    // "@@@@x", and the parser takes one off again. A line with a single "@" is written as it is.
    if (text.substr(0, kMark.size()) == kMark) *utf8 += "@";
    *utf8 += text + "\n";
  }
  return true;
}

bool formatSource(const Scenario& scenario, std::string* utf8, SourceError* error) {
  // The two functions called below append, so old contents have to go first. On failure the text
  // written up to that point stays in utf8.
  utf8->clear();
  if (!formatSourceHeader(scenario, utf8, error)) return false;
  for (std::size_t n = 0; n < scenario.scenes.size(); ++n) {
    const Scene& scene = scenario.scenes[n];
    // The views point into scene.lines, which stays unchanged during the call, so the line texts
    // are not copied.
    std::vector<std::string_view> lines(scene.lines.begin(), scene.lines.end());
    if (!formatSourceScene(scene.label, lines, n + 1, utf8, error)) return false;
  }
  return true;
}

}  // namespace authoring
