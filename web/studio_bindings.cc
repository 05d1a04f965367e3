// The studio's way into the authoring tools: the packer, the checker, the
// map and the walker of zodedu-pack, zodedu-check and zodedu-map, compiled to
// WebAssembly. The page writes the source into the module's memory file
// system and calls these; each answers with JSON (UTF-8), good until the
// next call. The story last packed is kept here (a draft with ways to
// nowhere too, as zodedu-pack --draft packs it), so that the map, the walks
// and the files for the reader are of the story the author last saw
// checked, and the page made of it is zodedu-pack --web-file's.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "authoring/checker.h"
#include "authoring/ktb_writer.h"
#include "authoring/messages.h"
#include "authoring/packed_files.h"
#include "authoring/story_input.h"
#include "authoring/story_map.h"
#include "authoring/walker.h"
#include "authoring/web_publish.h"
#include "platform/encoding.h"

namespace {

constexpr const char* kSourcePath = "/studio/story.src";
constexpr const char* kOutBase = "/studio/out/STORY";
constexpr const char* kStartFile = "/studio/start.K01";
// The reader page's files, as the page fetches them, and the one HTML file
// made of them and the last good pack.
constexpr const char* kPageDirectory = "/studio/page";
constexpr const char* kWebFile = "/studio/book.html";

struct Checked {
  authoring::StoryInput story;
  authoring::StoryModel model;
  authoring::PackedScenario packed;
  bool good = false;
};

// The runtime starts with every permission bit masked, so a file it makes
// would have none, and a save never replaces a file without a write bit.
// The files are made as the reader page makes its own, under the usual mask.
void maskAsAHostDoes() { ::umask(022); }

// Tells the page how many walks are done (web/studio/walk_worker.js posts
// it on to the studio, the walks running on a thread of their own).
EM_JS(void, pageWalked, (int done), {
  if (Module.walked) Module.walked(done);
});

Checked& checked() {
  static Checked instance;
  return instance;
}

std::string& answer() {
  static std::string text;
  return text;
}

void appendJsonString(std::string* out, std::string_view text) {
  out->push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out->append(escape);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

// Story text in UTF-8 for the page; bytes that do not convert as \xNN, as
// the checker shows labels.
std::string utf8Of(std::string_view cp932) {
  std::string utf8;
  std::size_t bad = 0;
  if (platform::cp932ToUtf8(cp932, &utf8, &bad)) return utf8;
  return authoring::displayLabel(cp932);
}

// The source line of a finding, as zodedu-check prints it: sourcePrefix
// gives "PATH:LINE: ", or "PATH: " for one about the whole story.
int sourceLine(const authoring::StoryInput& story, const authoring::Finding& finding) {
  std::string prefix = authoring::sourcePrefix(story, finding);
  std::size_t at = story.path.size();
  if (prefix.size() <= at || prefix[at] != ':' || prefix.compare(at, 2, ": ") == 0) return 0;
  return std::atoi(prefix.c_str() + at + 1);
}

void appendFindings(std::string* out, const authoring::StoryInput& story,
                    const std::vector<authoring::Finding>& findings) {
  out->push_back('[');
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i > 0) out->push_back(',');
    const char* severity = findings[i].severity == authoring::Severity::kNote ? "note" : "error";
    out->append("{\"line\":" + std::to_string(sourceLine(story, findings[i])) + ",\"severity\":\"" +
                severity + "\",\"message\":");
    appendJsonString(out, authoring::formatFinding(findings[i]));
    out->push_back('}');
  }
  out->push_back(']');
}

// Where each scene starts in the source, and the conditions of the ways
// that have one, for the map's nodes and its edges' tooltips.
void appendScenes(std::string* out, const Checked& state) {
  const authoring::PackedFiles& files = state.story.files;
  out->append("[");
  for (std::size_t i = 0; i < state.model.scenes.size(); ++i) {
    const authoring::SceneModel& scene = state.model.scenes[i];
    if (i > 0) out->push_back(',');
    int line = i < state.story.map.sceneLines.size() ? state.story.map.sceneLines[i] : 0;
    out->append("{\"label\":");
    appendJsonString(out, utf8Of(scene.label));
    out->append(",\"line\":" + std::to_string(line) + ",\"ways\":[");
    bool first = true;
    for (const authoring::Way& way : authoring::bodyOf(state.model, i).ways) {
      auto to = state.model.sceneOf.find(way.label);
      if (!way.conditional || to == state.model.sceneOf.end()) continue;
      std::vector<std::string> parts;
      for (const std::string& condition : authoring::wayConditions(files, way)) {
        parts.push_back(utf8Of(condition));
      }
      if (!first) out->push_back(',');
      first = false;
      const char* kind = way.kind == authoring::WayKind::kChoice ? "choice"
                         : way.kind == authoring::WayKind::kJump ? "jump"
                                                                 : "implicit";
      out->append("{\"to\":" + std::to_string(to->second) + ",\"kind\":\"" + kind +
                  "\",\"conditions\":[");
      for (std::size_t p = 0; p < parts.size(); ++p) {
        if (p > 0) out->push_back(',');
        appendJsonString(out, parts[p]);
      }
      out->append("]}");
    }
    out->append("]}");
  }
  out->append("]");
}

void appendErrors(std::string* out, const std::vector<authoring::SourceError>& errors) {
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out->push_back(',');
    *out += "{\"line\":" + std::to_string(errors[i].line) + ",\"message\":";
    appendJsonString(out, errors[i].message);
    out->push_back('}');
  }
}

}  // namespace

extern "C" {

// The language of the findings from here on: the page's ("ja", "en"), so
// that they read as zodedu-check's under a locale of that language.
EMSCRIPTEN_KEEPALIVE void studioLanguage(const char* language) { authoring::useLanguage(language); }

// Packs and checks the source at /studio/story.src. Answers
// {"errors":[{line,message}],"findings":[{line,severity,message}],"draft":B,"scenes":[...]},
// the errors zodedu-pack's, a finding's severity "error" or "note" as
// zodedu-check's. With no errors but ways to nowhere, which zodedu-pack
// refuses, the story is still packed, as zodedu-pack --draft packs it, so
// that an unfinished draft can be tried: "draft" says so. Once packed, the
// files are written to /studio/out/STORY.* and "scenes" is there.
EMSCRIPTEN_KEEPALIVE const char* studioCheck() {
  maskAsAHostDoes();
  Checked next;
  std::string message;
  std::string& out = answer();
  out = "{\"errors\":[";
  if (!authoring::loadStory(kSourcePath, &next.story, &message)) {
    out += "{\"line\":0,\"message\":";
    appendJsonString(&out, message);
    out += "}]}";
    return out.c_str();
  }
  if (!next.story.errors.empty()) {
    appendErrors(&out, next.story.errors);
    out += "]}";
    return out.c_str();
  }
  std::vector<authoring::Finding> findings =
      authoring::checkScenario(next.story.files, &next.model);
  const std::vector<authoring::Finding> nowhere =
      authoring::waysToNowhere(next.story.files, next.model);
  std::vector<authoring::SourceError> refused;
  for (const authoring::Finding& way : nowhere) {
    refused.push_back({sourceLine(next.story, way), way.message});
    // The packer's error stands for the checker's finding of the same way.
    findings.erase(std::remove_if(findings.begin(), findings.end(),
                                  [&](const authoring::Finding& finding) {
                                    return finding.storyLine == way.storyLine &&
                                           finding.message == way.message;
                                  }),
                   findings.end());
  }
  appendErrors(&out, refused);
  out += "],\"findings\":";
  appendFindings(&out, next.story, findings);
  out += std::string(",\"draft\":") + (nowhere.empty() ? "false" : "true");
  authoring::Unpacked defaults;
  authoring::readDefaults(next.story.files, &defaults);
  authoring::PackedScenario packed{next.story.files.story, next.story.files.index,
                                   authoring::freshUserFile(defaults.title, defaults.parameters)};
  // Each pack makes fresh user files: they carry the source's title and
  // parameters as they stand now.
  if (!authoring::writePacked(kOutBase, packed, &message, authoring::UserFiles::kFresh)) {
    out += ",\"problem\":";
    appendJsonString(&out, message);
  }
  next.packed = std::move(packed);
  next.good = true;
  checked() = std::move(next);
  out += ",\"scenes\":";
  appendScenes(&out, checked());
  out += "}";
  return out.c_str();
}

// The story map of the last good pack in DOT, for Graphviz in the page.
EMSCRIPTEN_KEEPALIVE const char* studioMap(const char* font) {
  answer() =
      checked().good ? authoring::storyDot(checked().story.files, checked().model, font) : "";
  return answer().c_str();
}

// Random readings of the last good pack through the reader's scene runner,
// as zodedu-check --walk N --seed S runs them, the page told after each
// walk. Answers
// {"findings":[...],"readings":N} or {"problem":"..."}.
EMSCRIPTEN_KEEPALIVE const char* studioWalk(int walks, unsigned seed) {
  maskAsAHostDoes();
  std::string& out = answer();
  if (!checked().good) {
    out = "{\"problem\":\"no packed story\"}";
    return out.c_str();
  }
  authoring::WalkOptions options;
  options.walks = walks;
  options.seed = seed;
  options.walked = pageWalked;
  std::vector<authoring::Finding> findings;
  authoring::WalkCounts counts;
  authoring::walkScenario(checked().story.files, checked().model, options, &findings, &counts);
  out = "{\"readings\":" + std::to_string(counts.readings) + ",\"findings\":";
  appendFindings(&out, checked().story, findings);
  out += "}";
  return out.c_str();
}

// A user file that starts a reading at scene `scene` of the last good pack
// with the given flags (999 bytes, byte n-1 "1" for flag n) and letter
// registers (26 bytes), written as /studio/start.K01. The title and
// parameters are the defaults block's, as in a fresh file; the resume
// marker is "0", so the scene's command block runs as on any arrival.
EMSCRIPTEN_KEEPALIVE int studioStartFile(int scene, const char* flags, const char* letters) {
  maskAsAHostDoes();
  const Checked& state = checked();
  if (!state.good || scene < 0 || scene >= static_cast<int>(state.model.scenes.size())) return 0;
  std::string flagBits(flags);
  std::string letterBytes(letters);
  if (flagBits.size() != 999 || letterBytes.size() != 26) return 0;
  authoring::Unpacked defaults;
  authoring::readDefaults(state.story.files, &defaults);
  std::vector<std::string> lines;
  lines.push_back(defaults.title.substr(0, authoring::kMaxLineBytes));
  lines.push_back(state.model.scenes[static_cast<std::size_t>(scene)].label);
  for (const authoring::Parameter& parameter : defaults.parameters) {
    lines.push_back(parameter.name);
    lines.push_back(parameter.value);
  }
  for (int row = 0; row < 27; ++row) lines.push_back(flagBits.substr(row * 37, 37));
  lines.push_back(letterBytes);
  lines.push_back("0");
  lines.push_back("16");
  lines.push_back("16");
  return authoring::writeWholeFile(kStartFile, authoring::userFileText(lines)) ? 1 : 0;
}

// The last good pack as one HTML file named `name`, written as
// /studio/book.html from the reader page in /studio/page, by the writer of
// zodedu-pack --web-file. Answers "" when written, else what went wrong.
EMSCRIPTEN_KEEPALIVE const char* studioPublishFile(const char* name) {
  maskAsAHostDoes();
  std::string& out = answer();
  if (!checked().good) {
    out = "no packed story";
    return out.c_str();
  }
  std::string message;
  out = authoring::publishWebFile(checked().packed, name, kPageDirectory, kWebFile, &message)
            ? std::string()
            : message;
  return out.c_str();
}

}  // extern "C"
