/*
 * Finds the content folder by following Linux's link to the running executable, with a path fixed
 * at build time as the fallback, and supplies the version line.
 */
#include "install_paths.h"

#include <system_error>

namespace kelm {

std::filesystem::path builtInContentDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path installed = (exe.parent_path() / KELM_CONTENT_FROM_BIN).lexically_normal();
        if (fs::is_directory(installed, ec)) return installed;
    }
    return KELM_CONTENT_DIR;
}

const char* versionLine() {
    return "kelm " KELM_VERSION;
}

}  // namespace kelm
