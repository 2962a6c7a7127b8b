// The folder where the game keeps the player's data (the persistent store, "prefs.sqlite").
#pragma once

#include <filesystem>
#include <optional>

namespace kelm {

// Resolves and creates the user's data folder:
//   1. `override` when given (the --data-dir option), made absolute;
//   2. else $XDG_DATA_HOME/kelm when XDG_DATA_HOME is set to an absolute path (a relative one is
//      ignored, as the XDG rules say);
//   3. else $HOME/.local/share/kelm, taking the home folder from the password database when
//      HOME is unset;
//   4. else (no home at all) <system temp folder>/kelm, with a warning.
// Missing folders are created. Never throws: if the folder cannot be created the error is logged
// and the path is returned anyway, so opening a file there fails and is reported by its user.
std::filesystem::path dataDir(const std::optional<std::filesystem::path>& override = std::nullopt);

}  // namespace kelm
