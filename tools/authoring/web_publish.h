// Publishing a gamebook as a page: a folder that any static web host can
// serve, holding the built page (the reader as WebAssembly and its script)
// and the gamebook's files in book/, which the page opens at once; or the
// same as one HTML file that opens from disk. Owns no globals.
#pragma once

#include <string>

#include "authoring/ktb_writer.h"

namespace authoring {

// The list a publication leaves in its folder: the files it wrote, one
// relative path a line. A later publication replaces or removes those and
// no others.
inline constexpr char kPublishedList[] = "zodedu-published.txt";

// The built page beside the running program: `web/` next to it (a build
// tree), or `../share/zodedu/web/` (an installation). Empty when neither
// holds a page.
std::string findBuiltPage();

// Writes into `outDirectory` the page copied from `pageDirectory` (skipped
// when the two are the same folder) and book/ with `name`.KTB, .KTJ, four
// fresh user files and book.json, the list the page reads. Files that an
// earlier publication wrote (kPublishedList) are replaced, or removed when
// this one does not write them; anything else in the folder is left alone,
// and a file in the way that no publication wrote stops the publication
// before it writes anything. False with a message on any failure.
bool publishWeb(const PackedScenario& packed, const std::string& name,
                const std::string& pageDirectory, const std::string& outDirectory,
                std::string* message);

// Writes `outFile`, one HTML file that holds the page of `pageDirectory`
// (its style sheet, its script modules and the reader's WebAssembly) and
// the gamebook, so that it opens by itself from a disk or any host. An
// existing file is replaced only when an earlier publication wrote it.
// False with a message on any failure.
bool publishWebFile(const PackedScenario& packed, const std::string& name,
                    const std::string& pageDirectory, const std::string& outFile,
                    std::string* message);

}  // namespace authoring
