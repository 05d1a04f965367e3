// How findings read: labels shown in UTF-8, a finding as a line, their
// order.
#include <algorithm>

#include "authoring/checker_pass.h"
#include "platform/encoding.h"

namespace authoring {

std::string displayLabel(std::string_view cp932) {
  std::string utf8;
  if (platform::cp932ToUtf8(cp932, &utf8)) return utf8;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Drops whatever a failed conversion may have left, so that the text is built from the bytes
  // alone.
  utf8.clear();
  for (char c : cp932) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      utf8.push_back(c);
    } else {
      // The high half of the byte comes first: 0x8A is shown as \x8A.
      utf8 += std::string("\\x") + kHex[b >> 4] + kHex[b & 0xF];
    }
  }
  return utf8;
}

std::string quoted(std::string_view cp932) { return "\"" + displayLabel(cp932) + "\""; }

std::string formatFinding(const Finding& finding) {
  const std::string message =
      (finding.severity == Severity::kNote ? std::string(tr("note: ")) : "") + finding.message;
  // The scope is one of the words marked where findings are made.
  if (finding.label.empty()) return tr(finding.scope.c_str()) + (": " + message);
  std::string place = displayLabel(finding.label);
  if (finding.line > 0) place += ":" + std::to_string(finding.line);
  return place + ": " + message;
}

std::string useName(int key) {
  // Letters lie above the flags in one range of keys: 1003 is "letter D", 5 is "flag 5".
  if (key >= kLetterUse) {
    return trf("letter %s", {std::string(1, static_cast<char>('A' + key - kLetterUse))});
  }
  return trf("flag %s", {std::to_string(key - kFlagUse)});
}

void sortFindings(std::vector<Finding>* findings) {
  // Files-wide findings have story line -1 and so come first; a plain sort could shuffle those
  // about the same line.
  std::stable_sort(findings->begin(), findings->end(),
                   [](const Finding& a, const Finding& b) { return a.storyLine < b.storyLine; });
}

std::string labelList(const StoryModel& model, const std::vector<std::size_t>& scenes,
                      std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < scenes.size() && i < shown; ++i) {
    if (i > 0) text += ", ";
    text += displayLabel(model.scenes[scenes[i]].label);
  }
  // Exactly `shown` scenes get no dots; with the default of 8, they appear from the ninth on.
  if (scenes.size() > shown) text += ", ...";
  return text;
}

}  // namespace authoring
