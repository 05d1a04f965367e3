// The reader and the tools opening a gamebook inside its LZH or ZIP archive:
// the same screens as the loose files, the saves in the book's own folder
// of the user's data, the archive never written, and every bad archive
// refused with one line, exit code 2 and nothing written anywhere.
#include "platform/archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ArchiveMember;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sjis;
using testing_support::TempDir;

// Slot 1 fresh, the two names, the beach, then quit with a save.
const std::string kFirstKeys = "1" + sjis("ハル") + "\n\n1qy";
// Slot 1 again, where the reading was left, and quit.
const std::string kSecondKeys = "1qy";

// The sample as an owner's archive has it: inside a folder, Japanese names
// in code page 932, the extensions in mixed case, slot 2 left out.
std::vector<ArchiveMember> sampleMembers(const std::string& folder, const std::string& name) {
  std::vector<ArchiveMember> members;
  for (const auto& [extension, bytes] : testing_support::packedSample()) {
    if (extension == ".K02") continue;
    std::string stored = extension == ".KTB" ? ".ktb" : extension;
    members.push_back({folder + name + stored, bytes});
  }
  return members;
}

// The sample's loose files, as the packer writes them, in `dir`.
std::string writeLooseSample(const TempDir& dir) {
  fs::create_directories(dir.file("loose"));
  for (const auto& [extension, bytes] : testing_support::packedSample()) {
    dir.write("loose/TOUDAI" + extension, bytes);
  }
  return dir.file("loose/TOUDAI");
}

// Runs `program` in `dir`/work with its data folder at `dataHome`.
RunResult runIn(const TempDir& dir, const std::string& program, std::vector<std::string> args,
                const std::string& input, const std::string& dataHome) {
  fs::create_directories(dir.file("work"));
  RunOptions options;
  options.args = std::move(args);
  options.workingDirectory = dir.file("work");
  options.input = input;
  options.childSetup = [dataHome] {
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ::unsetenv("HOME");
  };
  RunResult result = testing_support::runBinary(program, options);
  EXPECT_TRUE(result.started) << result.error;
  return result;
}

RunResult runReaderIn(const TempDir& dir, std::vector<std::string> args, const std::string& input,
                      const std::string& dataHome) {
  return runIn(dir, ZODEDU_BINARY, std::move(args), input, dataHome);
}

// Every file under `root`, with its bytes, by its path below it.
std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  if (!fs::exists(root, ignored)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string path = fs::relative(entry.path(), root).string();
    files[path] = entry.is_regular_file() ? testing_support::readFile(entry.path().string()) : "/";
  }
  return files;
}

struct ArchiveKind {
  const char* name;
  const char* file;
};
const ArchiveKind kKinds[] = {{"LZH packed by jlha", "BOOK.LZH"}, {"ZIP", "book.zip"}};

// Makes the archive of `members` in `dir`; false (with the test skipped)
// where no LHA writer is there.
bool makeArchive(const ArchiveKind& kind, const TempDir& dir,
                 const std::vector<ArchiveMember>& members) {
  std::string file = dir.file(kind.file);
  if (std::string(kind.file).find(".zip") != std::string::npos) {
    testing_support::writeZip(file, members);
    return true;
  }
  std::string problem;
  bool made = testing_support::writeLzh(dir, file, members, &problem);
  EXPECT_TRUE(made) << problem;
  return made;
}

TEST(ArchivedBook, ReadsAndSavesAsTheLooseFilesDoAndLeavesTheArchiveAlone) {
  for (const ArchiveKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    if (kind.file == std::string("BOOK.LZH") && !testing_support::haveLhaWriter()) {
      ADD_FAILURE() << "jlha is missing (scripts/build_env.sh installs it)";
      continue;
    }
    const std::string book = sjis("灯台");
    if (!makeArchive(kind, dir, sampleMembers(sjis("古い本/"), book))) continue;
    std::string archive = testing_support::readFile(dir.file(kind.file));
    std::string loose = writeLooseSample(dir);
    std::string data = dir.file("data");

    RunResult looseFirst = runReaderIn(dir, {loose}, kFirstKeys, data);
    // Written as the user typed it, in another case than the archive's.
    std::string typed = kind.file == std::string("BOOK.LZH") ? "../book.lzh" : "../BOOK.ZIP";
    RunResult first = runReaderIn(dir, {typed}, kFirstKeys, data);
    EXPECT_EQ(first.exitCode, 0) << testing_support::visible(first.output);
    EXPECT_EQ(testing_support::visible(first.output), testing_support::visible(looseFirst.output));

    std::map<std::string, std::string> saves = filesUnder(data);
    std::string folder =
        "zodedu/" + platform::bookIdentity(testing_support::packedSample()[".KTB"],
                                           testing_support::packedSample()[".KTJ"]);
    ASSERT_EQ(saves.count(folder + "/" + book + ".K01"), 1u) << "saves: " << saves.size();
    EXPECT_EQ(saves[folder + "/" + book + ".K01"], testing_support::readFile(loose + ".K01"));
    // The slot the archive lacked is made fresh, as the packer makes it.
    EXPECT_EQ(saves[folder + "/" + book + ".K02"], testing_support::packedSample()[".K02"]);
    // Nothing of the book itself is unpacked beside its saves.
    EXPECT_EQ(saves.count(folder + "/" + book + ".KTB"), 0u);

    RunResult looseSecond = runReaderIn(dir, {loose}, kSecondKeys, data);
    RunResult second = runReaderIn(dir, {typed}, kSecondKeys, data);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(testing_support::visible(second.output),
              testing_support::visible(looseSecond.output));
    EXPECT_EQ(testing_support::readFile(dir.file(kind.file)), archive);
    EXPECT_TRUE(fs::is_empty(dir.file("work")));
  }
}

// As people keep their books: the archive reached through a link, among
// other books' files, and a second reader of the same archive starting
// while the first waits at its slot list. Each makes the saves folder as
// it finds it, and each keeps its own slot.
TEST(ArchivedBook, TwoReadersOfOneArchiveThroughALinkKeepTheirOwnSlots) {
  TempDir dir;
  const std::string book = sjis("灯台");
  testing_support::writeZip(dir.file("book.zip"), sampleMembers(sjis("古い本/"), book));
  std::string archive = dir.read("book.zip");
  fs::create_symlink(dir.file("book.zip"), dir.file("LINK.ZIP"));
  std::string loose = writeLooseSample(dir);
  std::string data = dir.file("data");
  fs::create_directories(dir.file("work"));

  RunResult second;
  RunOptions options;
  options.args = {"../link.zip"};
  options.workingDirectory = dir.file("work");
  options.childSetup = [data] {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::unsetenv("HOME");
  };
  options.pause =
      RunOptions::Pause{sjis("選択してください"),
                        [&] { second = runReaderIn(dir, {"../book.zip"}, kFirstKeys, data); },
                        "2" + sjis("ミオ") + "\n\n1qy"};
  RunResult first = testing_support::runBinary(ZODEDU_BINARY, options);
  EXPECT_EQ(first.exitCode, 0) << testing_support::visible(first.output);
  EXPECT_EQ(second.exitCode, 0) << testing_support::visible(second.output);

  std::string folder = data + "/zodedu/" +
                       platform::bookIdentity(testing_support::packedSample()[".KTB"],
                                              testing_support::packedSample()[".KTJ"]) +
                       "/";
  std::string slot1 = testing_support::readFile(folder + book + ".K01");
  std::string slot2 = testing_support::readFile(folder + book + ".K02");
  EXPECT_NE(slot1.find(sjis("ハル")), std::string::npos) << testing_support::visible(slot1);
  EXPECT_NE(slot2.find(sjis("ミオ")), std::string::npos) << testing_support::visible(slot2);
  EXPECT_EQ(dir.read("book.zip"), archive);
  EXPECT_TRUE(fs::is_symlink(dir.file("LINK.ZIP")));
  EXPECT_TRUE(fs::is_empty(dir.file("work")));
}

// Where the data folder cannot be made, the archive's user files are as
// those of read-only media: copied to the current directory and saved there.
TEST(ArchivedBook, SavesInTheCurrentDirectoryWhereTheDataFolderCannotBeMade) {
  TempDir dir;
  testing_support::writeZip(dir.file("book.zip"), sampleMembers("", "TOUDAI"));
  dir.write("not-a-folder", "");
  std::string loose = writeLooseSample(dir);
  RunResult result = runReaderIn(dir, {"../book.zip"}, kFirstKeys, dir.file("not-a-folder"));
  EXPECT_EQ(result.exitCode, 0) << testing_support::visible(result.output);
  std::set<std::string> names = testing_support::directoryNames(dir.file("work"));
  EXPECT_EQ(names.count("TOUDAI.K01"), 1u);
  EXPECT_EQ(names.count("TOUDAI.K02"), 1u);
  EXPECT_EQ(testing_support::readFile(dir.file("not-a-folder")), "");
  runReaderIn(dir, {loose}, kFirstKeys, dir.file("data"));
  EXPECT_EQ(dir.read("work/TOUDAI.K01"), dir.read("loose/TOUDAI.K01"));
}

TEST(ArchivedBook, SeveralBooksAreListedAndOneIsChosenByName) {
  TempDir dir;
  std::vector<ArchiveMember> members = sampleMembers("A/", "FIRST");
  for (ArchiveMember& member : sampleMembers(sjis("二/"), sjis("灯台"))) members.push_back(member);
  testing_support::writeZip(dir.file("two.zip"), members);
  std::string data = dir.file("data");

  RunResult listed = runReaderIn(dir, {"../two.zip"}, "", data);
  EXPECT_EQ(listed.exitCode, 2);
  EXPECT_EQ(testing_support::visible(listed.output),
            testing_support::visible(
                "zodedu: the archive holds several gamebooks; name one after the archive:\r\n"
                "  FIRST\r\n  " +
                sjis("灯台") + "\r\n"));
  EXPECT_FALSE(fs::exists(data));

  // By its name in either case, with or without ".KTB", and switches after.
  RunResult chosen = runReaderIn(dir, {"../two.zip", "first.ktb", "-nocol"}, kFirstKeys, data);
  EXPECT_EQ(chosen.exitCode, 0) << testing_support::visible(chosen.output);
  EXPECT_EQ(chosen.output.find("\x1b["), chosen.output.find("\x1b[2J"));
  // A Japanese name typed on a UTF-8 terminal finds the book too.
  RunResult typed = runReaderIn(dir, {"../two.zip", "灯台"}, kFirstKeys, data);
  EXPECT_EQ(typed.exitCode, 0) << testing_support::visible(typed.output);
  std::map<std::string, std::string> saves = filesUnder(data);
  EXPECT_EQ(saves.size(), 2u + 8u);  // two folders above, four slots of each book

  // The tools name the books in UTF-8, as they write everything else.
  RunResult dumped = runIn(dir, ZODEDU_BUILD_DIR "/zodedu-dump", {"../two.zip"}, "", data);
  EXPECT_EQ(dumped.exitCode, 2);
  EXPECT_EQ(dumped.errors,
            "zodedu-dump: the archive holds several gamebooks; name one after the archive:"
            " FIRST, 灯台\n");

  RunResult unknown = runReaderIn(dir, {"../two.zip", "THIRD"}, "", dir.file("data2"));
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.output, "zodedu: the archive holds no gamebook named THIRD\r\n");
  EXPECT_FALSE(fs::exists(dir.file("data2")));
}

struct BadArchive {
  const char* note;
  const char* file;
  // Makes the archive in the directory.
  std::function<bool(const TempDir&, const std::string&)> make;
  const char* said;  // what the message says after the archive's path
};

std::vector<ArchiveMember> bookNamed(const std::string& path) {
  std::map<std::string, std::string> sample = testing_support::packedSample();
  return {{path + ".KTB", sample[".KTB"]}, {path + ".KTJ", sample[".KTJ"]}};
}

bool zipOf(const std::vector<ArchiveMember>& members, const std::string& file) {
  testing_support::writeZip(file, members);
  return true;
}

// The sample's LZH with its bytes changed by `spoil`.
bool spoiltLzh(const TempDir& dir, const std::string& file,
               const std::function<void(std::string*)>& spoil) {
  std::string problem;
  if (!testing_support::haveLhaWriter() ||
      !testing_support::writeLzh(dir, file, sampleMembers(sjis("本/"), sjis("灯台")), &problem)) {
    ADD_FAILURE() << "no LZH: " << problem;
    return false;
  }
  std::string bytes = testing_support::readFile(file);
  spoil(&bytes);
  testing_support::writeFile(file, bytes);
  return true;
}

TEST(ArchivedBook, BadArchivesAreRefusedWithOneLineAndNothingWritten) {
  const BadArchive cases[] = {
      {"an LZH cut short", "cut.lzh",
       [](const TempDir& dir, const std::string& file) {
         return spoiltLzh(dir, file, [](std::string* bytes) { bytes->resize(bytes->size() / 2); });
       },
       "damaged or cut short"},
      {"an LZH with a changed byte in the packed story", "crc.lzh",
       [](const TempDir& dir, const std::string& file) {
         return spoiltLzh(dir, file, [](std::string* bytes) {
           // The story, the largest member, is packed first after its
           // folder's header; its middle is well inside its packed bytes.
           std::size_t at = bytes->size() / 4;
           (*bytes)[at] = static_cast<char>((*bytes)[at] ^ 0x5A);
         });
       },
       "damaged or cut short"},
      {"a ZIP cut short", "cut.zip",
       [](const TempDir&, const std::string& file) {
         zipOf(bookNamed("STORY"), file);
         // Cut inside the packed story, not only its directory at the end:
         // members read whole without the directory are whole.
         std::string bytes = testing_support::readFile(file);
         testing_support::writeFile(file, bytes.substr(0, bytes.size() / 3));
         return true;
       },
       "damaged or cut short"},
      {"not an archive at all", "text.zip",
       [](const TempDir&, const std::string& file) {
         testing_support::writeFile(file, "not an archive\r\n");
         return true;
       },
       "cannot be read as an LZH or ZIP archive"},
      {"no gamebook", "empty.zip",
       [](const TempDir&, const std::string& file) {
         return zipOf({{"README.TXT", "hello"}}, file);
       },
       "holds no gamebook"},
      {"a story file without its index", "lone.zip",
       [](const TempDir&, const std::string& file) {
         std::vector<ArchiveMember> members = bookNamed("A/STORY");
         members.pop_back();
         members.push_back({"B/STORY.KTJ", members.front().bytes});
         return zipOf(members, file);
       },
       "holds no gamebook"},
      {"two books of one name in two folders", "twice.zip",
       [](const TempDir&, const std::string& file) {
         std::vector<ArchiveMember> members = bookNamed("A/STORY");
         for (ArchiveMember& member : bookNamed("B/story")) members.push_back(member);
         return zipOf(members, file);
       },
       "holds two gamebooks named story"},
      {"two index files of one book, in two letter cases", "index.zip",
       [](const TempDir&, const std::string& file) {
         std::vector<ArchiveMember> members = bookNamed("A/STORY");
         members.push_back({"A/story.ktj", members.back().bytes});
         return zipOf(members, file);
       },
       "holds two index files for the gamebook STORY"},
      {"a story file named only by its extension", "dot.zip",
       [](const TempDir&, const std::string& file) { return zipOf(bookNamed("A/"), file); },
       "holds no gamebook"},
      {"a name that is not code page 932", "name.zip",
       [](const TempDir&, const std::string& file) { return zipOf(bookNamed("\xff\xfe"), file); },
       "a member's name is not in code page 932"},
      {"a member that goes up", "up.zip",
       [](const TempDir&, const std::string& file) {
         return zipOf(bookNamed("A/../../STORY"), file);
       },
       "a member's path leads out of the archive"},
      {"a member from the root", "root.zip",
       [](const TempDir&, const std::string& file) { return zipOf(bookNamed("/tmp/STORY"), file); },
       "a member's path leads out of the archive"},
      {"a member that unpacks to far more than it packs", "bomb.zip",
       [](const TempDir&, const std::string& file) {
         std::vector<ArchiveMember> members = bookNamed("STORY");
         members.front().bytes.assign(3 << 20, '\0');
         return zipOf(members, file);
       },
       "a member unpacks to more than 100 times its packed size"},
  };
  for (const BadArchive& bad : cases) {
    SCOPED_TRACE(bad.note);
    TempDir dir;
    std::string file = dir.file(bad.file);
    if (!bad.make(dir, file)) continue;
    std::string archive = testing_support::readFile(file);
    std::map<std::string, std::string> before = filesUnder(dir.path());
    std::string data = dir.file("data");
    std::vector<std::string> programs = {ZODEDU_BINARY, ZODEDU_BUILD_DIR "/zodedu-dump",
                                         ZODEDU_BUILD_DIR "/zodedu-check"};
    for (const std::string& program : programs) {
      SCOPED_TRACE(program);
      RunResult result = runIn(dir, program, {file}, "1", data);
      EXPECT_EQ(result.exitCode, 2);
      std::string said = result.output + result.errors;
      EXPECT_NE(said.find(file + ": " + bad.said), std::string::npos)
          << testing_support::visible(said);
      EXPECT_EQ(said.find('\n'), said.size() - 1) << testing_support::visible(said);
    }
    fs::remove(dir.file("work"));
    EXPECT_EQ(filesUnder(dir.path()), before);
    EXPECT_FALSE(fs::exists(data));
  }
}

// An archive cut anywhere is refused with a message, or, where the cut
// leaves every member whole (a ZIP without its directory at the end), gives
// the whole book: never a book with part of a file.
TEST(ArchivedBook, EveryCutOfAnArchiveIsRefusedOrGivesTheWholeBook) {
  for (const ArchiveKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    if (kind.file == std::string("BOOK.LZH") && !testing_support::haveLhaWriter()) {
      ADD_FAILURE() << "jlha is missing (scripts/build_env.sh installs it)";
      continue;
    }
    if (!makeArchive(kind, dir, sampleMembers(sjis("古い本/"), sjis("灯台")))) continue;
    std::string whole = testing_support::readFile(dir.file(kind.file));
    std::map<std::string, std::string> sample = testing_support::packedSample();
    std::string cut = dir.file("cut");
    for (std::size_t size = 0; size < whole.size(); ++size) {
      testing_support::writeFile(cut, whole.substr(0, size));
      std::vector<platform::ArchivedBook> books;
      std::string message;
      if (!platform::readArchive(cut, &books, &message)) {
        EXPECT_EQ(message.rfind(cut + ": ", 0), 0u) << size << ": " << message;
        EXPECT_TRUE(books.empty()) << size;
        continue;
      }
      ASSERT_EQ(books.size(), 1u) << size;
      EXPECT_TRUE(books[0].story == sample[".KTB"] && books[0].index == sample[".KTJ"])
          << "a cut at " << size << " gave part of a file";
      for (int slot = 0; slot < 4; ++slot) {
        EXPECT_TRUE(!books[0].userFiles[slot] || *books[0].userFiles[slot] == sample[".K01"])
            << "a cut at " << size << " gave part of user file " << slot + 1;
      }
    }
  }
}

// The bound on unpacking is a ratio to the packed bytes the member takes,
// not its size alone: a story past 1 MiB that packs 25 to 1 (as a long and
// repetitive one can), in an archive smaller than the 64 KiB blocks it is
// read in, is no bomb and is read.
TEST(ArchivedBook, ABigStoryThatPacksWellIsNoBomb) {
  TempDir dir;
  std::mt19937 random(1);
  std::string story;
  while (story.size() < (1200u << 10)) {
    for (int i = 0; i < 5; ++i) story.push_back(random() % 2 != 0 ? 'a' : 'b');
    story.append(27, ' ');
  }
  std::vector<ArchiveMember> members = bookNamed("STORY");
  members.front().bytes = story;
  testing_support::writeZip(dir.file("big.zip"), members);
  std::vector<platform::ArchivedBook> books;
  std::string message;
  ASSERT_TRUE(platform::readArchive(dir.file("big.zip"), &books, &message)) << message;
  EXPECT_EQ(books.at(0).story, story);
}

// An author opens an old book from its archive, dumps it and checks it, and
// the tools answer as for the loose files.
TEST(ArchivedBook, ToolsReadTheBookInAnArchiveAsTheLooseFiles) {
  TempDir dir;
  testing_support::writeZip(dir.file("book.zip"), sampleMembers(sjis("古い本/"), sjis("灯台")));
  std::string loose = writeLooseSample(dir);
  const std::vector<std::string> tools[] = {
      {"zodedu-dump"}, {"zodedu-check"}, {"zodedu-map", "--stats"}};
  for (const std::vector<std::string>& tool : tools) {
    SCOPED_TRACE(tool[0]);
    std::string program = ZODEDU_BUILD_DIR "/" + tool[0];
    std::vector<std::string> options(tool.begin() + 1, tool.end());
    std::vector<std::string> fromLoose = options, fromArchive = options;
    fromLoose.push_back(loose);
    fromArchive.push_back(dir.file("book.zip"));
    RunResult expected = runIn(dir, program, fromLoose, "", dir.file("data"));
    RunResult got = runIn(dir, program, fromArchive, "", dir.file("data"));
    EXPECT_EQ(got.exitCode, expected.exitCode);
    EXPECT_EQ(got.output, expected.output);
    fromArchive.push_back(sjis("灯台"));
    EXPECT_EQ(runIn(dir, program, fromArchive, "", dir.file("data")).output, expected.output);
  }
  EXPECT_FALSE(fs::exists(dir.file("data")));
}

// The identity the page computes too: SHA-256 over the story's size as 8
// bytes little-endian, the story and the index (here of "AB" and "C", whose
// digest any sha256sum gives for the bytes 02 00 00 00 00 00 00 00 41 42 43).
TEST(ArchivedBook, IdentityIsTheDigestOfSizeStoryAndIndex) {
  EXPECT_EQ(platform::bookIdentity("AB", "C"),
            "079b41bd3a687564576896c00ce1f0a2d5560f7711cf12d672b726f6eb541c38");
  EXPECT_NE(platform::bookIdentity("A", "BC"), platform::bookIdentity("AB", "C"));
}

}  // namespace
