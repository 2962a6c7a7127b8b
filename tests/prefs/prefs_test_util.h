// Small helpers shared by the store tests: a scratch folder and a direct look into the file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelm::test {

// A fresh folder under the system temp folder, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs PRAGMA integrity_check on the file with a connection of its own; "ok" when intact.
std::string integrityCheck(const std::filesystem::path& file);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// Files in `dir` whose name starts with `prefix`.
std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& dir,
                                                     const std::string& prefix);

}  // namespace kelm::test
