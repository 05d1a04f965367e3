// Archives for tests, made the way their owners made them: a ZIP whose
// member names are code page 932 bytes without the UTF-8 flag (written by
// libarchive, which stores the names as given), and an LZH packed by jlha
// from files with code page 932 names, under a Shift-JIS locale built in the
// test's own directory. Also the sample gamebook as packed files. Owns no
// globals.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

struct ArchiveMember {
  std::string path;  // code page 932 bytes, "/" between folders
  std::string bytes;
};

// Writes a deflated ZIP of the members to `file`.
void writeZip(const std::string& file, const std::vector<ArchiveMember>& members);

// True when jlha is there to make LZH archives.
bool haveLhaWriter();
// Writes the members as files under `dir`/lzh-files and packs them, their
// folders included, with jlha into `file`. False with `*problem` when that
// fails.
bool writeLzh(const TempDir& dir, const std::string& file,
              const std::vector<ArchiveMember>& members, std::string* problem);

// The files of the bundled sample as zodedu-pack writes them, by extension
// (".KTB", ".KTJ", ".K01" ... ".K04").
std::map<std::string, std::string> packedSample();

}  // namespace testing_support
