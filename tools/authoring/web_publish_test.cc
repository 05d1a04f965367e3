/*
 * Runs both forms of publication on a tiny page in a temporary directory and judges them by the
 * names and bytes left on disk. makePage lays out kPage, publishWeb or publishWebFile runs with
 * kPacked, and filesUnder or readFile looks at the outcome. Tests share only constants, each
 * working in a TempDir of its own. Within a test the order of calls matters, because a later
 * publication decides what it may replace or remove from what an earlier one left.
 */
#include "authoring/web_publish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// A page as the build makes one, small: the style sheet, a script module
// importing its neighbours, and the reader's files.
const std::vector<std::pair<std::string, std::string>> kPage = {
    {"index.html",
     "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
     "<link rel=\"stylesheet\" href=\"reader.css\">\n"
     "<script type=\"module\" src=\"reader.js\"></script>\n"
     "<link rel=\"modulepreload\" href=\"screen.js\">\n</head>\n<body></body>\n</html>\n"},
    {"reader.css", "body { color: #ddd; }\n"},
    {"reader.js",
     "import createReader from './zodedu.js';\nimport { Screen } from \"./screen.js\";\n"},
    {"screen.js", "import { isLeadByte } from './shift_jis.js';\nexport class Screen {}\n"},
    {"shift_jis.js", "export function isLeadByte() { return false; }\n"},
    {"zodedu.js", "export default function createReader() {}\n"},
    {"zodedu.wasm", std::string("\0asm\1\0\0\0", 8)},
};

// Publishing copies these bytes without parsing them, so they need not form a valid scenario. The
// three texts differ, so a check on a file's content also shows which part went into it.
const authoring::PackedScenario kPacked = {"story bytes", "index bytes", "fresh slot"};

// The page must hold index.html and zodedu.wasm, or publishing refuses it before doing anything
// else. It lies inside `dir` and is gone once that is.
std::string makePage(const TempDir& dir) {
  std::string page = dir.file("page");
  fs::create_directories(page);
  for (const auto& [name, bytes] : kPage) writeFile(page + "/" + name, bytes);
  return page;
}

// Makes the parent folders first, since some tests put a file into the output folder before any
// publication has created it.
void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  writeFile(path, bytes);
}

// Every file under `folder`, as relative paths.
std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders are not listed, so an empty one left behind would go unnoticed here.
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), folder).string());
  }
  // Directory iteration has no specified order; sorting lets callers compare whole lists with ==.
  std::sort(found.begin(), found.end());
  return found;
}

// Leaves out book/book.json, whose path is the same for every gamebook; a caller expecting it adds
// it.
std::vector<std::string> bookOf(const std::string& name) {
  std::vector<std::string> files;
  for (const char* extension : {".K01", ".K02", ".K03", ".K04", ".KTB", ".KTJ"})
    files.push_back("book/" + name + extension);
  return files;
}

TEST(WebPublish, PublishingDeletesFilesItDidNotWrite) {
  // The author's own files beside and inside book/ stay through any number
  // of publications, of this gamebook or of another.
  TempDir dir;
  std::string page = makePage(dir);
  std::string out = dir.file("site");
  std::string message;
  ASSERT_TRUE(authoring::publishWeb(kPacked, "TALE", page, out, &message)) << message;
  // These three come after the first publication, so its list does not name them. Their paths must
  // also differ from all that the later publications write, or those would be refused.
  put(out + "/book/notes.txt", "notes");
  put(out + "/book/images/cover.png", "png");
  put(out + "/about.html", "about");
  ASSERT_TRUE(authoring::publishWeb(kPacked, "TALE", page, out, &message)) << message;
  // The six TALE files are in the earlier list but not among OTHER's, so they are removed;
  // book/book.json is in both and is rewritten.
  ASSERT_TRUE(authoring::publishWeb(kPacked, "OTHER", page, out, &message)) << message;
  EXPECT_EQ(readFile(out + "/book/notes.txt"), "notes");
  EXPECT_EQ(readFile(out + "/book/images/cover.png"), "png");
  EXPECT_EQ(readFile(out + "/about.html"), "about");
  // The earlier gamebook's files went with it; the page's were replaced.
  std::vector<std::string> expected = {"about.html"};
  for (const std::string& file : bookOf("OTHER")) expected.push_back(file);
  expected.insert(expected.end(), {"book/book.json", "book/images/cover.png", "book/notes.txt"});
  for (const auto& [name, bytes] : kPage) expected.push_back(name);
  expected.push_back(authoring::kPublishedList);
  std::sort(expected.begin(), expected.end());
  // Comparing the full listing catches a leftover TALE file as well as a missing one.
  EXPECT_EQ(filesUnder(out), expected);
  EXPECT_EQ(readFile(out + "/book/OTHER.KTB"), "story bytes");
  EXPECT_NE(readFile(out + "/book/book.json").find("\"OTHER.KTB\""), std::string::npos);
}

TEST(WebPublish, RefusesToOverwriteFilesItDidNotWrite) {
  struct Row {
    std::string inTheWay;
    std::string note;
  };
  // Rows cover both sources of written files, the page's own and the gamebook's. With no list in
  // the folder, any existing file at a path to be written blocks the publication.
  const Row rows[] = {
      {"index.html", "an author's own page"},
      {"reader.js", "a script of the same name"},
      {"book/TALE.KTB", "a story file put there by hand"},
      {"book/book.json", "a list of the author's"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempDir dir;
    std::string page = makePage(dir);
    std::string out = dir.file("site");
    put(out + "/" + row.inTheWay, "the author's");
    std::string message;
    EXPECT_FALSE(authoring::publishWeb(kPacked, "TALE", page, out, &message));
    EXPECT_NE(message.find(out + "/" + row.inTheWay), std::string::npos) << message;
    // Nothing is written when anything is in the way.
    EXPECT_EQ(filesUnder(out), std::vector<std::string>{row.inTheWay});
    EXPECT_EQ(readFile(out + "/" + row.inTheWay), "the author's");
  }
}

TEST(WebPublish, IntoThePagesOwnFolderListsOnlyTheGamebook) {
  TempDir dir;
  std::string page = makePage(dir);
  std::string message;
  ASSERT_TRUE(authoring::publishWeb(kPacked, "TALE", page, page, &message)) << message;
  // The first list names only book/ paths, as the page's files are not gathered when source and
  // target are the same folder. This second run therefore has just TALE's files to remove.
  ASSERT_TRUE(authoring::publishWeb(kPacked, "OTHER", page, page, &message)) << message;
  std::string list = readFile(page + "/" + authoring::kPublishedList);
  for (const auto& [name, bytes] : kPage) {
    EXPECT_EQ(readFile(page + "/" + name), bytes) << name;
    // The newlines on both sides match a whole line of the list, so a name that is merely part of
    // a longer path does not count. The list opens with comment lines, so even its first path has
    // a newline before it.
    EXPECT_EQ(list.find("\n" + name + "\n"), std::string::npos) << name;
  }
  EXPECT_FALSE(fs::exists(page + "/book/TALE.KTB"));
  EXPECT_EQ(readFile(page + "/book/OTHER.KTB"), "story bytes");
}

TEST(WebPublish, AListNamingPathsOutsideTheFolderRemovesNothingThere) {
  TempDir dir;
  std::string page = makePage(dir);
  std::string out = dir.file("site");
  put(dir.file("precious.txt"), "keep");
  // Joined to the folder, the first path would climb to precious.txt beside site/, and the
  // absolute one would replace the folder altogether. Both are dropped as the list is read: one
  // for its ".." part, the other for its leading slash.
  put(out + "/" + authoring::kPublishedList, "../precious.txt\n/etc/hostname\n");
  std::string message;
  ASSERT_TRUE(authoring::publishWeb(kPacked, "TALE", page, out, &message)) << message;
  EXPECT_EQ(readFile(dir.file("precious.txt")), "keep");
}

TEST(WebPublishFile, HoldsThePageAndTheGamebookInOneFile) {
  TempDir dir;
  std::string page = makePage(dir);
  std::string file = dir.file("tale.html");
  std::string message;
  ASSERT_TRUE(authoring::publishWebFile(kPacked, "TALE", page, file, &message)) << message;
  std::string html = readFile(file);
  // Nothing is fetched: no file of the page is named, all of it is inside.
  for (const char* outside : {"href=\"reader.css\"", "src=\"reader.js\"", "modulepreload", "'./"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  // shift_jis.js is imported by screen.js alone, so its entry shows that the import map follows
  // imports of imports. In the base64 texts, 8 bytes make two full groups and a rest of two, hence
  // 12 characters ending in one "=".
  for (const char* inside :
       {"<style>\nbody { color: #ddd; }\n</style>", "<script type=\"importmap\">",
        "\"zodedu-page:shift_jis.js\": \"data:text/javascript;base64,",
        "<script type=\"module\">import 'zodedu-page:reader.js';</script>",
        // The WebAssembly, "\0asm\1\0\0\0" in base64.
        "id=\"reader-wasm\">AGFzbQEAAAA=</script>",
        // "story bytes"
        "[\"TALE.KTB\", \"c3RvcnkgYnl0ZXM=\"]"}) {
    EXPECT_NE(html.find(inside), std::string::npos) << inside;
  }
  // Its own earlier file is replaced; anyone else's file is not.
  EXPECT_TRUE(authoring::publishWebFile(kPacked, "TALE", page, file, &message)) << message;
  // This file lacks the generator mark that publishWebFile puts before </head>, and that mark is
  // what lets an existing file be replaced.
  std::string other = dir.file("other.html");
  writeFile(other, "<html>mine</html>");
  EXPECT_FALSE(authoring::publishWebFile(kPacked, "TALE", page, other, &message));
  EXPECT_NE(message.find(other), std::string::npos) << message;
  EXPECT_EQ(readFile(other), "<html>mine</html>");
}

}  // namespace
