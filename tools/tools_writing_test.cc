// How the authoring programs write, tried in a folder as people leave it:
// links to files and folders outside, other books' files, a full disk,
// another pack at work and a reader at the book.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "authoring/ktb_writer.h"
#include "authoring/source_format.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sjis;
using testing_support::TempDir;

std::string tool(const char* name) { return std::string(ZODEDU_BUILD_DIR) + "/" + name; }

RunResult run(const char* name, const TempDir& dir, std::vector<std::string> args,
              long long fileSizeLimit = -1) {
  RunOptions options;
  options.args = std::move(args);
  options.workingDirectory = dir.path();
  options.closeInput = true;
  options.fileSizeLimit = fileSizeLimit;
  RunResult result = testing_support::runBinary(tool(name), options);
  EXPECT_TRUE(result.started) << name << ": " << result.error;
  return result;
}

const std::string kSource =
    "@@title 題\n@@param 名前 太郎\n@@scene S\n%1の話。\n?\n進む\nE\n?END\nE\n@@scene E\n/\n";

// A longer story than kSource, whose story file outgrows a small disk.
std::string longSource() {
  std::string source = "@@title 題\n@@scene S\n";
  for (int i = 0; i < 400; ++i) source += "長い物語の行がここに続いている。\n";
  return source + "?END\nS\n";
}

authoring::PackedScenario packOf(const std::string& source) {
  authoring::Scenario scenario;
  authoring::SourceError error;
  EXPECT_TRUE(authoring::parseSource(source, &scenario, &error)) << error.message;
  return authoring::pack(scenario);
}

// A built page, small, in DIR/page: what publishing copies and inlines.
void makePage(const TempDir& dir) {
  fs::create_directories(dir.file("page"));
  dir.write("page/index.html",
            "<!doctype html>\n<html>\n<head>\n<link rel=\"stylesheet\" href=\"reader.css\">\n"
            "<script type=\"module\" src=\"reader.js\"></script>\n</head>\n<body></body>\n"
            "</html>\n");
  dir.write("page/reader.css", "body { color: #ddd; }\n");
  dir.write("page/reader.js", "export const reader = 1;\n");
  dir.write("page/zodedu.wasm", std::string("\0asm\1\0\0\0", 8));
}

// Every regular file below `folder` with its bytes, links not followed.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) {
      files[fs::relative(entry.path(), folder).string()] =
          "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] =
          testing_support::readFile(entry.path().string());
    }
  }
  return files;
}

// Regression: the packer wrote through a link at any of the book's files,
// replacing the file outside that it named; and a folder standing as a user
// file stopped the pack only after the story, index and first slot were
// written. Now every place is looked at before anything is written.
TEST(ToolWriting, PackRefusesALinkOrFolderAtTheBookBeforeWritingAnything) {
  struct Case {
    const char* place;  // what stands in game/ in the way
    bool link;          // a link to ../notes.txt, else a folder
    bool freshSaves;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"BOOK.KTB", true, false, "not writing game/BOOK.KTB: it is a symbolic link"},
      {"BOOK.KTJ", true, false, "not writing game/BOOK.KTJ: it is a symbolic link"},
      {"book.ktb", true, false, "it is a symbolic link"},
      {"BOOK.K01", true, true, "not writing game/BOOK.K01: it is a symbolic link"},
      {"BOOK.K03", false, false, "cannot write game/BOOK.K03: a folder stands there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    TempDir dir;
    dir.write("book.src", kSource);
    dir.write("notes.txt", "an author's notes\n");
    fs::create_directories(dir.file("game"));
    dir.write("game/OTHER.KTB", "another book's story");
    dir.write("game/OTHER.K01", "another book's save");
    if (c.link) {
      fs::create_symlink("../notes.txt", dir.file(std::string("game/") + c.place));
    } else {
      fs::create_directories(dir.file(std::string("game/") + c.place));
    }
    auto before = snapshot(dir.path());
    std::vector<std::string> args = {"book.src", "-o", "game/BOOK"};
    if (c.freshSaves) args.push_back("--fresh-saves");
    RunResult result = run("zodedu-pack", dir, args);
    EXPECT_EQ(2, result.exitCode);
    EXPECT_NE(std::string::npos, result.errors.find(c.message)) << result.errors;
    EXPECT_EQ(before, snapshot(dir.path()));
  }
}

// Regression: --web followed links in its folder: it wrote its list and the
// story into files outside, and removed a listed file through a linked
// folder. Now it refuses links at its files and removes only regular files
// of its own folder.
TEST(ToolWriting, PublishingNeverWritesOrRemovesThroughALink) {
  struct Case {
    const char* note;
    std::function<void(const TempDir&)> prepare;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"the list is a link to a file outside",
       [](const TempDir& dir) {
         fs::remove(dir.file("site/zodedu-published.txt"));
         fs::create_symlink("../outside/precious.txt", dir.file("site/zodedu-published.txt"));
       },
       2},
      {"a listed story file is a link outside",
       [](const TempDir& dir) {
         fs::remove(dir.file("site/book/BOOK.KTB"));
         fs::create_symlink("../../outside/precious.txt", dir.file("site/book/BOOK.KTB"));
       },
       2},
      {"the book folder is a link to a folder outside",
       [](const TempDir& dir) {
         fs::rename(dir.file("site/book"), dir.file("outside/book"));
         fs::create_symlink("../outside/book", dir.file("site/book"));
       },
       2},
      {"a listed file lies in a linked folder",
       [](const TempDir& dir) {
         fs::create_symlink("../outside", dir.file("site/docs"));
         dir.write("site/zodedu-published.txt",
                   testing_support::readFile(dir.file("site/zodedu-published.txt")) +
                       "docs/precious.txt\n");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    TempDir dir;
    makePage(dir);
    dir.write("book.src", kSource);
    fs::create_directories(dir.file("outside"));
    dir.write("outside/precious.txt", "kept outside\n");
    ASSERT_EQ(0, run("zodedu-pack", dir, {"book.src", "--web", "site", "--page", "page"}).exitCode);
    c.prepare(dir);
    auto outside = snapshot(dir.file("outside"));
    RunResult result = run("zodedu-pack", dir, {"book.src", "--web", "site", "--page", "page"});
    EXPECT_EQ(c.exitCode, result.exitCode) << result.errors;
    EXPECT_EQ(outside, snapshot(dir.file("outside")));
  }
}

TEST(ToolWriting, OneFilePageAndMapRefuseALink) {
  TempDir dir;
  makePage(dir);
  dir.write("book.src", kSource);
  dir.write("notes.txt", "an author's notes\n");
  for (const char* name : {"BOOK.html", "map.dot", "dumped.src"})
    fs::create_symlink("notes.txt", dir.file(name));
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"zodedu-pack", {"book.src", "--web-file", "BOOK.html", "--page", "page"}},
      {"zodedu-map", {"book.src", "-o", "map.dot"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    RunResult result = run(c.program, dir, c.args);
    EXPECT_EQ(2, result.exitCode);
    EXPECT_NE(std::string::npos, result.errors.find("symbolic link")) << result.errors;
    EXPECT_EQ("an author's notes\n", dir.read("notes.txt"));
  }
  ASSERT_EQ(0, run("zodedu-pack", dir, {"book.src", "-o", "BOOK"}).exitCode);
  RunResult dump = run("zodedu-dump", dir, {"BOOK", "-o", "dumped.src"});
  EXPECT_EQ(2, dump.exitCode);
  EXPECT_NE(std::string::npos, dump.errors.find("symbolic link")) << dump.errors;
  EXPECT_EQ("an author's notes\n", dir.read("notes.txt"));
}

// Regression: on a full disk --web-file left its page torn, and --web a
// torn story beside the old index. The disk is a file-size limit here: a
// write past it fails as on a full disk.
TEST(ToolWriting, AFailedPublicationLeavesTheLastOneWhole) {
  struct Case {
    const char* output;
    const char* folder;  // what the publication owns, compared whole
  };
  const std::vector<Case> cases = {
      {"--web", "site"},
      {"--web-file", "file"},
      {"-o", "game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir dir;
    makePage(dir);
    dir.write("book.src", kSource);
    fs::create_directories(dir.file("file"));
    std::string target =
        std::string(c.folder) + (c.output == std::string("--web-file") ? "/BOOK.html"
                                 : c.output == std::string("-o")       ? "/BOOK"
                                                                       : "");
    std::vector<std::string> args = {"book.src", c.output, target};
    if (c.output != std::string("-o")) args.insert(args.end(), {"--page", "page"});
    ASSERT_EQ(0, run("zodedu-pack", dir, args).exitCode);
    auto before = snapshot(dir.file(c.folder));
    dir.write("book.src", longSource());
    ASSERT_GT(packOf(longSource()).story.size(), 8000u);
    RunResult failed = run("zodedu-pack", dir, args, 8000);
    EXPECT_EQ(2, failed.exitCode);
    EXPECT_NE(std::string::npos, failed.errors.find("cannot write")) << failed.errors;
    EXPECT_EQ(before, snapshot(dir.file(c.folder)));
  }
}

// Regression: two packs of one book ran at once without a lock, and the
// book could end with one's story and the other's index. A pack that finds
// the folder's lock held, as a pack at work holds it, now waits for it.
TEST(ToolWriting, ASecondPackWaitsForThePackAtWork) {
  TempDir dir;
  dir.write("book.src", kSource);
  fs::create_directories(dir.file("game"));
  int folder = ::open(dir.file("game").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(0, ::flock(folder, LOCK_EX));
  std::atomic<bool> writtenWhileHeld{false};
  std::thread firstPack([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    writtenWhileHeld = dir.exists("game/BOOK.KTB") || dir.exists("game/BOOK.KTJ");
    ::close(folder);
  });
  RunResult second = run("zodedu-pack", dir, {"book.src", "-o", "game/BOOK"});
  firstPack.join();
  EXPECT_EQ(0, second.exitCode) << second.errors;
  EXPECT_FALSE(writtenWhileHeld);
  EXPECT_NE(std::string::npos, second.errors.find("another pack is writing into game"))
      << second.errors;
  EXPECT_EQ(packOf(kSource).index, dir.read("game/BOOK.KTJ"));
}

// Two versions of one book whose scenes lie at other offsets: the second's
// start scene is longer, so M and E begin further on.
std::string versionSource(const std::string& version, const std::string& startText) {
  return "@@title 題\n@@param 名前 太郎\n@@scene S\n" + startText +
         "\n?\n進む\nM\n?END\nM\n@@scene M\n" + version + "の中ほど。\n?\n進む\nE\n?END\nE\n" +
         "@@scene E\n" + version + "の終わり。\n/\n";
}
const std::string kFirstVersion = versionSource("一版", "%1の一版の話。");
const std::string kSecondVersion =
    versionSource("二版", "%1の二版の話。この版は長い前置きを持ち、行がいくつも続く。\n二行目。");

// Regression: the reader loaded the index as a slot was chosen but opened
// the story only once the parameters were typed in; a pack that landed in
// between gave the reading the new story read at the old index's offsets
// ("KTB File address error." or another scene's bytes). A reading now
// reads the scenes of the book that is there when its story is opened, its
// place found by label in that book's index; a used slot chosen after the
// pack reads the new book as well.
TEST(ToolWriting, AReaderAtTheBookReadsTheBookAPackPutInPlace) {
  struct Case {
    const char* name;
    // Keys of a first reading on the first version, or none.
    std::string earlier;
    // Keys up to the moment the pack runs, and what the reader shows then.
    std::string keys;
    std::string shownBeforePack;
    std::string keysAfter;
    std::vector<std::string> shown;
  };
  const std::string prompt = sjis("初期値 : 太郎") + "\r\n->";
  const std::vector<Case> cases = {
      {"fresh slot, packed while the parameters are asked",
       "",
       "1",
       prompt,
       "\n11n",
       {sjis("太郎の二版の話。"), sjis("二版の中ほど。"), sjis("二版の終わり。")}},
      {"used slot, packed while the slots are listed",
       "1\n19y",
       "",
       sjis("選択してください"),
       "11n",
       {sjis("二版の中ほど。"), sjis("二版の終わり。")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("v1.src", kFirstVersion);
    dir.write("v2.src", kSecondVersion);
    ASSERT_EQ(0, run("zodedu-pack", dir, {"v1.src", "-o", "game/BOOK"}).exitCode);
    RunOptions options;
    options.args = {"game/BOOK"};
    options.workingDirectory = dir.path();
    if (!c.earlier.empty()) {
      options.input = c.earlier;
      RunResult earlier = testing_support::runReader(options);
      ASSERT_EQ(0, earlier.exitCode) << testing_support::visible(earlier.output);
      ASSERT_NE(std::string::npos, earlier.output.find(sjis("一版の中ほど。")));
    }
    RunResult pack;
    options.input = c.keys;
    options.pause =
        RunOptions::Pause{c.shownBeforePack,
                          [&] {
                            pack = run("zodedu-pack", dir, {"v2.src", "-o", "game/BOOK"});
                          },
                          c.keysAfter};
    RunResult reading = testing_support::runReader(options);
    EXPECT_EQ(0, pack.exitCode) << pack.errors;
    EXPECT_EQ(packOf(kSecondVersion).index, dir.read("game/BOOK.KTJ"));
    EXPECT_EQ(0, reading.exitCode) << testing_support::visible(reading.output);
    for (const std::string& text : c.shown) {
      EXPECT_NE(std::string::npos, reading.output.find(text))
          << testing_support::visible(text) << " in " << testing_support::visible(reading.output);
    }
    EXPECT_EQ(std::string::npos, reading.output.find("KTB File address error."));
    EXPECT_EQ(std::string::npos, reading.output.find(sjis("一版")))
        << testing_support::visible(reading.output);
  }
}

}  // namespace
