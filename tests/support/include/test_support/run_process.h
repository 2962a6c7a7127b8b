// Runs a command line through the shell, as a user would type it, and keeps what it said on
// standard error. Standard output is discarded.
#pragma once

#include <string>

namespace kelm::test {

struct ProcessResult {
    int status = -1;  // exit status; -1 when the process did not exit normally (a signal)
    std::string err;  // everything written to standard error
};

ProcessResult runCommand(const std::string& commandLine);

// The number of times `needle` occurs in `text`.
size_t countOf(const std::string& text, const std::string& needle);

}  // namespace kelm::test
