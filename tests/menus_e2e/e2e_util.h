// Runs the game binary headless and reads its summary.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace kelm::test {

namespace fs = std::filesystem;

// A fresh folder per test for the saved game and the outputs.
inline fs::path testDir(const char* what) {
    fs::path d = fs::temp_directory_path() /
                 ("kelm-e2e-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(d);
    fs::create_directories(d / "data");
    return d;
}

inline void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Runs kelm with `args`; returns the exit status (-1 when it did not exit normally).
inline int runKelm(const std::string& args, const fs::path& errFile) {
    std::string cmd =
        std::string(KELM_BIN) + " " + args + " 2>'" + errFile.string() + "' >/dev/null";
    int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

inline nlohmann::json readJson(const fs::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in, nullptr, false);
}

inline std::string readText(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kelm::test
