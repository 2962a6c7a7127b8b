/*
 * Runs a shell command with its error output sent to a temporary file, and counts substrings in
 * text.
 */
#include "test_support/run_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelm::test {

ProcessResult runCommand(const std::string& commandLine) {
    static std::atomic<int> serial{0};
    namespace fs = std::filesystem;
    // Process id plus serial keep concurrent runs from sharing a file.
    fs::path errFile = fs::temp_directory_path() / ("kelm-test-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(serial++) + ".err");
    // The parentheses make the redirections cover all of a line such as "a; b".
    std::string cmd = "(" + commandLine + ") 2>'" + errFile.string() + "' >/dev/null";
    int raw = std::system(cmd.c_str());
    ProcessResult r;
    r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    {
        std::ifstream in(errFile);
        r.err.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::error_code ec;
    fs::remove(errFile, ec);
    return r;
}

// Matches don't overlap: "aa" occurs once in "aaa". An empty needle gives 0 instead of looping
// without end.
size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

}  // namespace kelm::test
