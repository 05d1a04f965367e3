// Publishing a gamebook as a page: a folder that any static web host can
// serve, holding the built page (the reader as WebAssembly and its script)
// and the gamebook's files in book/, which the page opens at once. Owns no
// globals.
#pragma once

#include <string>

#include "authoring/ktb_writer.h"

namespace authoring {

// The built page beside the running program: `web/` next to it (a build
// tree), or `../share/zodedu/web/` (an installation). Empty when neither
// holds a page.
std::string findBuiltPage();

// Writes into `outDirectory` the page copied from `pageDirectory` (skipped
// when the two are the same folder) and book/ with `name`.KTB, .KTJ, four
// fresh user files and book.json, the list the page reads. A book/ left by
// an earlier publication is replaced. False with a message on any failure.
bool publishWeb(const PackedScenario& packed, const std::string& name,
                const std::string& pageDirectory, const std::string& outDirectory,
                std::string* message);

}  // namespace authoring
