/*
 * Builds archives and packed gamebook files for tests from bytes held in memory. The ZIP is
 * streamed member by member through libarchive, while the LZH needs real files on disk, a locale
 * and a shell that runs jlha. The sample takes neither path: its source is parsed, packed and
 * returned keyed by extension.
 */
#include "support/archive_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "authoring/ktb_writer.h"
#include "authoring/packed_files.h"
#include "authoring/source_format.h"
#include "support/run_binary.h"

namespace testing_support {

namespace fs = std::filesystem;

// ASSERT_EQ needs a void function and leaves only this one, so a caller goes on after a failed
// open unless it checks for the failure.
void writeZip(const std::string& file, const std::vector<ArchiveMember>& members) {
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  ASSERT_EQ(archive_write_open_filename(zip, file.c_str()), ARCHIVE_OK) << file;
  for (const ArchiveMember& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, member.path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size must be set before the header is written, as libarchive takes no more data for an
    // entry than it declares.
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size()));
    EXPECT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << archive_error_string(zip);
    EXPECT_EQ(archive_write_data(zip, member.bytes.data(), member.bytes.size()),
              static_cast<la_ssize_t>(member.bytes.size()));
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(zip), ARCHIVE_OK);
  archive_write_free(zip);
}

// localedef counts too, since writeLzh builds its locale with it.
bool haveLhaWriter() {
  RunOptions options;
  options.args = {"-c", "command -v jlha && command -v localedef"};
  RunResult found = runBinary("/bin/sh", options);
  return found.exitCode == 0;
}

bool writeLzh(const TempDir& dir, const std::string& file,
              const std::vector<ArchiveMember>& members, std::string* problem) {
  std::string files = dir.file("lzh-files");
  std::vector<std::string> tops;
  for (const ArchiveMember& member : members) {
    fs::path path = fs::path(files) / member.path;
    fs::create_directories(path.parent_path());
    writeFile(path.string(), member.bytes);
    // "a/b.txt" gives "a"; "c.txt" has no slash, so find returns npos and the whole name is kept.
    // Duplicates are dropped, so each top is passed once.
    std::string top = member.path.substr(0, member.path.find('/'));
    if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
  }
  // jlha takes file names in the locale's encoding; a Shift-JIS one lets it
  // read the names on the disk as they are and store them so.
  std::string locales = dir.file("locales");
  fs::create_directories(locales);
  RunOptions options;
  options.workingDirectory = files;
  // With sh -c the first word after the script is $0, here the locale folder; "$@" starts at the
  // archive name, followed by the tops. The shell runs inside `files`, so the tops resolve there,
  // and a relative `file` would too.
  options.args = {"-c",
                  "localedef -i ja_JP -f SHIFT_JIS --no-warnings=ascii \"$0/ja_JP.SJIS\" &&"
                  " LOCPATH=\"$0\" LC_ALL=ja_JP.SJIS jlha a \"$@\"",
                  locales, file};
  options.args.insert(options.args.end(), tops.begin(), tops.end());
  RunResult made = runBinary("/bin/sh", options);
  if (made.exitCode != 0 || !fs::exists(file)) {
    *problem = "jlha failed: " + made.output + made.errors;
    return false;
  }
  return true;
}

std::map<std::string, std::string> packedSample() {
  std::string source = readFile(std::string(ZODEDU_SOURCE_DIR) + "/samples/toudai.src");
  authoring::Scenario scenario;
  authoring::SourceError error;
  EXPECT_TRUE(authoring::parseSource(source, &scenario, &error)) << error.message;
  authoring::PackedScenario packed = authoring::pack(scenario);
  // All four user slots start with the same bytes.
  return {{".KTB", packed.story},         {".KTJ", packed.index},
          {".K01", packed.freshUserFile}, {".K02", packed.freshUserFile},
          {".K03", packed.freshUserFile}, {".K04", packed.freshUserFile}};
}

}  // namespace testing_support
