/*
 * Picks the player data folder and tries to create it. chooseDir() takes the first usable source
 * in a fixed order, and dataDir() creates the result and logs a failure but still returns the
 * path.
 */
#include "platform/app/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/app/log.h"

namespace kelm {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> homeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    // getpwuid returns null for a user with no entry, and its result lies in static storage, so
    // the path is copied out.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return fs::path(pw->pw_dir);
    }
    return std::nullopt;
}

fs::path chooseDir(const std::optional<fs::path>& override) {
    std::error_code ec;
    if (override && !override->empty()) {
        fs::path p = fs::absolute(*override, ec);
        return ec ? *override : p;
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        fs::path p(xdg);
        if (p.is_absolute()) return p / "kelm";
    }
    if (auto home = homeDir()) return *home / ".local" / "share" / "kelm";
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    log::warn("no home folder; keeping player data in " + (tmp / "kelm").string());
    return tmp / "kelm";
}

}  // namespace

fs::path dataDir(const std::optional<fs::path>& override) {
    fs::path dir = chooseDir(override);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Catches a path that exists but is no folder; is_directory also overwrites ec, so the message
    // below fits the latest check.
    if (ec || !fs::is_directory(dir, ec)) {
        log::error("cannot create data folder " + dir.string() + ": " +
                   (ec ? ec.message() : std::string("a file of that name is in the way")));
    }
    return dir;
}

}  // namespace kelm
