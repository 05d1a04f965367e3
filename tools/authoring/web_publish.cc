// Publishing to the web: the built page copied, the gamebook packed beside it,
// or both in one HTML file.
#include "authoring/web_publish.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "authoring/file_writer.h"
#include "authoring/messages.h"
#include "authoring/packed_files.h"
#include "platform/files.h"

namespace authoring {
namespace fs = std::filesystem;

namespace {

// How an HTML file shows that a publication wrote it, and may replace it.
constexpr std::string_view kGeneratorMark = "<meta name=\"generator\" content=\"zodedu-pack\">";
// The scheme the one-file page gives its script modules: their imports name
// them so, and the page's import map turns each name into the module's text.
constexpr std::string_view kModuleScheme = "zodedu-page:";

bool holdsPage(const fs::path& directory) {
  std::error_code error;
  return fs::is_regular_file(directory / "index.html", error) &&
         fs::is_regular_file(directory / "zodedu.wasm", error);
}

bool plainName(const std::string& name, std::string* message) {
  for (char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!plain) {
      *message = trf("a published gamebook's name takes A-Z, 0-9, _ and -: %s", {name});
      return false;
    }
  }
  return true;
}

// Both forms of publication start from a built page and a plain name.
bool canPublish(const std::string& pageDirectory, const std::string& name, std::string* message) {
  if (!holdsPage(pageDirectory)) {
    *message = trf("no built page in %s (./web.sh --build makes one)", {pageDirectory});
    return false;
  }
  return plainName(name, message);
}

// A file a publication writes: where, relative to its folder ('/' between
// the parts), and its bytes.
struct PublishedFile {
  std::string path;
  std::string bytes;
};

// The list of the book's files, for the page. Names are ASCII capitals and
// digits from the source's name, so they need no escaping beyond quotes.
std::string bookList(const std::string& name) {
  std::string json = "{\"name\": \"" + name + "\", \"files\": [";
  const char* extensions[] = {".KTB", ".KTJ", ".K01", ".K02", ".K03", ".K04"};
  for (const char* extension : extensions) {
    if (extension != extensions[0]) json += ", ";
    json += "\"" + name + extension + "\"";
  }
  return json + "]}\n";
}

// The gamebook as the page's book/ folder holds it, book.json last.
std::vector<PublishedFile> bookFiles(const PackedScenario& packed, const std::string& name) {
  std::vector<PublishedFile> files = {{name + ".KTB", packed.story}, {name + ".KTJ", packed.index}};
  for (const char* slot : {".K01", ".K02", ".K03", ".K04"})
    files.push_back({name + slot, packed.freshUserFile});
  files.push_back({"book.json", bookList(name)});
  return files;
}

bool readPageFile(const fs::path& path, std::string* bytes, std::string* message) {
  if (readWholeFile(path.string(), bytes)) return true;
  *message = trf("cannot read %s", {path.string()});
  return false;
}

// The page's own files: the regular files of its folder, not its book/ nor
// the list of an earlier publication into it.
bool pageFiles(const fs::path& page, std::vector<PublishedFile>* files, std::string* message) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(page, error)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == kPublishedList) continue;
    PublishedFile file{name, std::string()};
    if (!readPageFile(entry.path(), &file.bytes, message)) return false;
    files->push_back(std::move(file));
  }
  if (error) {
    *message = trf("cannot read the page in %s: %s", {page.string(), error.message()});
    return false;
  }
  std::sort(files->begin(), files->end(),
            [](const PublishedFile& a, const PublishedFile& b) { return a.path < b.path; });
  return true;
}

// A path of the list that stays inside the folder; anything else in a list
// (an edited one, say) is not taken as the publication's.
bool insideFolder(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  for (const fs::path& part : fs::path(path)) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

std::set<std::string> readPublishedList(const fs::path& out) {
  std::set<std::string> paths;
  std::string text;
  if (!readWholeFile((out / kPublishedList).string(), &text)) return paths;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() != '#' && insideFolder(line)) paths.insert(line);
  }
  return paths;
}

bool writePublishedList(const fs::path& out, const std::set<std::string>& paths,
                        std::string* message) {
  std::string text =
      "# Written by zodedu-pack --web: the files of this folder it wrote. A later\n"
      "# publication replaces or removes these and leaves everything else alone.\n";
  for (const std::string& path : paths) text += path + "\n";
  return writeWholeFile((out / kPublishedList).string(), text, message);
}

// Why `path` below `out` is no place for a file of this publication: a
// folder on its way is a link or no folder, or what stands there is a link,
// a folder, or a file that no earlier publication wrote. Empty when the
// file may go there.
std::string inTheWay(const fs::path& out, const std::string& path,
                     const std::set<std::string>& earlier) {
  fs::path way;
  for (const fs::path& part : fs::path(path).parent_path()) {
    way /= part;
    platform::EntryKind kind = platform::entryKind((out / way).string());
    if (kind == platform::EntryKind::kMissing) break;
    if (kind != platform::EntryKind::kDirectory) {
      return kind == platform::EntryKind::kLink ? trf("%s (a link)", {(out / way).string()})
                                                : (out / way).string();
    }
  }
  platform::EntryKind kind = platform::entryKind((out / path).string());
  if (kind == platform::EntryKind::kMissing) return std::string();
  if (kind == platform::EntryKind::kLink) return trf("%s (a link)", {(out / path).string()});
  if (kind != platform::EntryKind::kFile) return trf("%s (no file)", {(out / path).string()});
  if (earlier.count(path) == 0) return (out / path).string();
  return std::string();
}

// The files of a publication written aside, each beside its place; none is
// in place until every one is whole.
bool writeAside(const fs::path& out, const std::vector<PublishedFile>& files,
                std::vector<FileReplacement>* aside, std::string* message) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::path path = out / files[i].path;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
      *message = trf("cannot make %s: %s", {path.parent_path().string(), error.message()});
      return false;
    }
    FileReplacement& file = (*aside)[i];
    if (!file.begin(path.string()) || !file.write(files[i].bytes)) {
      *message = file.message();
      return false;
    }
  }
  return true;
}

bool isIndex(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".KTJ") == 0;
}

// Puts the files written aside in place, the book's index last: a reader
// that opens the book meanwhile meets the old index, which goes with the
// old story, until the new story is there.
bool putInPlace(const std::vector<PublishedFile>& files, std::vector<FileReplacement>* aside,
                std::string* message) {
  for (bool indexes : {false, true}) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (isIndex(files[i].path) != indexes) continue;
      if (!(*aside)[i].commit()) {
        *message = (*aside)[i].message();
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string findBuiltPage() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::string();
  for (const fs::path& candidate :
       {program.parent_path() / "web", program.parent_path() / ".." / "share" / "zodedu" / "web"}) {
    if (holdsPage(candidate)) return candidate.lexically_normal().string();
  }
  return std::string();
}

bool publishWeb(const PackedScenario& packed, const std::string& name,
                const std::string& pageDirectory, const std::string& outDirectory,
                std::string* message) {
  if (!canPublish(pageDirectory, name, message)) return false;
  std::error_code error;
  fs::path out(outDirectory);
  fs::create_directories(out, error);
  if (error) {
    *message = trf("cannot make %s: %s", {outDirectory, error.message()});
    return false;
  }
  // Published into the page's own folder, the page is there already, and
  // its files are the build's, not the publication's.
  bool intoPage = fs::equivalent(pageDirectory, out, error);
  std::vector<PublishedFile> files;
  std::set<std::string> pageOwn;
  if (intoPage) {
    for (const fs::directory_entry& entry : fs::directory_iterator(out, error))
      pageOwn.insert(entry.path().filename().string());
  } else if (!pageFiles(pageDirectory, &files, message)) {
    return false;
  }
  for (PublishedFile& file : bookFiles(packed, name))
    files.push_back({"book/" + file.path, std::move(file.bytes)});

  // Two publications into one folder take turns, as two packs of a book do.
  FolderLock lock;
  if (!lock.take(outDirectory, stderr, message)) return false;
  std::string list = (out / kPublishedList).string();
  platform::EntryKind listKind = platform::entryKind(list);
  if (listKind != platform::EntryKind::kMissing && listKind != platform::EntryKind::kFile) {
    *message = refusalOf(list);
    return false;
  }
  std::set<std::string> earlier = readPublishedList(out);
  std::string blocked;
  for (const PublishedFile& file : files) {
    std::string why = inTheWay(out, file.path, earlier);
    if (!why.empty()) blocked += "\n  " + why;
  }
  if (!blocked.empty()) {
    *message = trf("not publishing into %s: these files are in the way, and no earlier "
                   "publication wrote them (move them away, or publish into another folder):",
                   {outDirectory}) +
               blocked;
    return false;
  }

  // The list names every file being written before the first is, so that a
  // publication that fails half-way still leaves its files to the next one.
  std::set<std::string> written;
  for (const PublishedFile& file : files) written.insert(file.path);
  std::set<std::string> listed = written;
  listed.insert(earlier.begin(), earlier.end());
  if (!writePublishedList(out, listed, message)) return false;
  // A publication that fails while it writes (a full disk) leaves the last
  // one whole: nothing is in place until everything is written.
  std::vector<FileReplacement> aside(files.size());
  if (!writeAside(out, files, &aside, message) || !putInPlace(files, &aside, message)) {
    return false;
  }
  for (const std::string& path : earlier) {
    if (written.count(path) == 0 && pageOwn.count(path) == 0)
      platform::removeFileBelow(out.string(), path);
  }
  return writePublishedList(out, written, message);
}

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    text += kDigits[(n >> 18) & 63];
    text += kDigits[(n >> 12) & 63];
    text += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return text;
}

// The value of `attribute="..."` in the tag that begins at `at`, or empty.
std::string attributeOf(const std::string& html, std::size_t at, std::string_view attribute) {
  std::size_t end = html.find('>', at);
  std::string key = std::string(attribute) + "=\"";
  std::size_t found = html.find(key, at);
  if (found == std::string::npos || found > end) return std::string();
  found += key.size();
  return html.substr(found, html.find('"', found) - found);
}

// Where the next tag starting with `opening` begins, and the end of it
// (with `closing` after it when given, and the line end that follows).
bool findTag(const std::string& html, std::string_view opening, std::string_view closing,
             std::size_t* begin, std::size_t* end) {
  *begin = html.find(opening);
  if (*begin == std::string::npos) return false;
  *end = html.find('>', *begin);
  if (*end == std::string::npos) return false;
  *end += 1;
  if (!closing.empty()) {
    if (html.compare(*end, closing.size(), closing) != 0) return false;
    *end += closing.size();
  }
  if (*end < html.size() && html[*end] == '\n') *end += 1;
  return true;
}

// A script module's imports of its neighbours ('./name.js'), renamed into
// kModuleScheme; `names` gets the names.
std::string renameImports(const std::string& script, std::vector<std::string>* names) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = script.find("./"); at != std::string::npos;
       at = script.find("./", at + 2)) {
    if (at == 0) continue;
    char quote = script[at - 1];
    if (quote != '\'' && quote != '"') continue;
    std::size_t word = at - 1;
    while (word > 0 && (script[word - 1] == ' ' || script[word - 1] == '(')) --word;
    bool imported = (word >= 4 && script.compare(word - 4, 4, "from") == 0) ||
                    (word >= 6 && script.compare(word - 6, 6, "import") == 0);
    std::size_t close = script.find(quote, at);
    if (!imported || close == std::string::npos) continue;
    std::string name = script.substr(at + 2, close - at - 2);
    if (name.find('/') != std::string::npos) continue;
    names->push_back(name);
    out.append(script, copied, at - copied);
    out.append(kModuleScheme);
    out.append(name);
    copied = close;
  }
  out.append(script, copied, std::string::npos);
  return out;
}

// The import map of the module `entry` and every module it imports, each
// as a data: address holding its text.
bool moduleMap(const fs::path& page, const std::string& entry, std::string* map,
               std::string* message) {
  std::vector<std::string> waiting = {entry};
  std::set<std::string> seen;
  *map = "{\"imports\": {";
  while (!waiting.empty()) {
    std::string name = waiting.back();
    waiting.pop_back();
    if (!seen.insert(name).second) continue;
    std::string script;
    if (!readPageFile(page / name, &script, message)) return false;
    std::string renamed = renameImports(script, &waiting);
    if (seen.size() > 1) *map += ",";
    *map += "\n\"" + std::string(kModuleScheme) + name + "\": \"data:text/javascript;base64," +
            base64(renamed) + "\"";
  }
  *map += "}}";
  return true;
}

// The gamebook for the page, where the folder's page reads book/book.json.
std::string inlineBook(const PackedScenario& packed, const std::string& name) {
  std::string json = "{\"name\": \"" + name + "\", \"files\": [";
  bool first = true;
  for (const PublishedFile& file : bookFiles(packed, name)) {
    if (file.path == "book.json") continue;
    json +=
        std::string(first ? "" : ", ") + "[\"" + file.path + "\", \"" + base64(file.bytes) + "\"]";
    first = false;
  }
  return json + "]}";
}

bool onePage(const PackedScenario& packed, const std::string& name, const fs::path& page,
             std::string* html, std::string* message) {
  if (!readPageFile(page / "index.html", html, message)) return false;
  std::size_t begin = 0;
  std::size_t end = 0;
  while (findTag(*html, "<link rel=\"modulepreload\"", "", &begin, &end))
    html->erase(begin, end - begin);
  while (findTag(*html, "<link rel=\"stylesheet\"", "", &begin, &end)) {
    std::string sheet;
    if (!readPageFile(page / attributeOf(*html, begin, "href"), &sheet, message)) return false;
    if (sheet.find("</style") != std::string::npos) {
      *message = tr("the page's style sheet cannot go inside one HTML file");
      return false;
    }
    html->replace(begin, end - begin, "<style>\n" + sheet + "</style>\n");
  }
  if (!findTag(*html, "<script type=\"module\" src=", "</script>", &begin, &end)) {
    *message = trf("no script module in %s", {(page / "index.html").string()});
    return false;
  }
  std::string entry = attributeOf(*html, begin, "src");
  std::string map;
  std::string wasm;
  if (!moduleMap(page, entry, &map, message) ||
      !readPageFile(page / "zodedu.wasm", &wasm, message)) {
    return false;
  }
  html->replace(begin, end - begin,
                "<script type=\"importmap\">" + map + "</script>\n" +
                    "<script type=\"application/json\" id=\"bundled-book\">" +
                    inlineBook(packed, name) + "</script>\n" +
                    "<script type=\"application/octet-stream\" id=\"reader-wasm\">" + base64(wasm) +
                    "</script>\n" + "<script type=\"module\">import '" +
                    std::string(kModuleScheme) + entry + "';</script>\n");
  std::size_t head = html->find("</head>");
  if (head == std::string::npos) {
    *message = trf("no </head> in %s", {(page / "index.html").string()});
    return false;
  }
  html->insert(head, std::string(kGeneratorMark) + "\n");
  return true;
}

}  // namespace

bool publishWebFile(const PackedScenario& packed, const std::string& name,
                    const std::string& pageDirectory, const std::string& outFile,
                    std::string* message) {
  if (!canPublish(pageDirectory, name, message)) return false;
  std::string refusal = refusalOf(outFile);
  if (!refusal.empty()) {
    *message = refusal;
    return false;
  }
  if (platform::entryKind(outFile) == platform::EntryKind::kFile) {
    std::string existing;
    if (!readWholeFile(outFile, &existing) || existing.find(kGeneratorMark) == std::string::npos) {
      *message = trf("not replacing %s: no earlier publication wrote it", {outFile});
      return false;
    }
  }
  std::string html;
  if (!onePage(packed, name, pageDirectory, &html, message)) return false;
  // Put in place only when whole, so that a failed publication leaves the
  // last good page.
  return writeWholeFile(outFile, html, message);
}

}  // namespace authoring
