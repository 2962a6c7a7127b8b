// Where the game finds what it was installed with.
#pragma once

#include <filesystem>

namespace kelm {

// The built-in content folder: KELM_CONTENT_FROM_BIN next to the running executable when the
// game is installed (<prefix>/bin/kelm -> <prefix>/share/kelm/content, any prefix), otherwise the
// source tree's content folder the build was made from (running from the build tree).
std::filesystem::path builtInContentDir();

// "kelm 0.1.0", the line --version prints.
const char* versionLine();

}  // namespace kelm
