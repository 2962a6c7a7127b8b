// Content files by kind and name, from one or more content roots.
//
// A root is a folder with subfolders per kind: scenes/, templates/, sprites/, sounds/,
// animators/, data/. A later root overrides an earlier one file by file, so a player can add or
// replace scenes with --content DIR without touching the built-in ones. Names are file names
// without ".json"; names with path separators or ".." are refused, so content can never make the
// game read outside its roots.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm {

// A content problem with the file, the JSON path inside it (a JSON pointer, "" for the whole
// file) and the reason. what() reads "file: path: reason" — one line.
struct ContentError : std::runtime_error {
    std::string file;
    std::string path;
    std::string reason;
    ContentError(std::string f, std::string p, std::string r);
};

// The named file does not exist in any root. Whoever named it turns this into an error of its
// own file and JSON path, so the player is sent to the reference, not to a file that is not there.
struct MissingContent : ContentError {
    using ContentError::ContentError;
};

class ContentLibrary {
public:
    // Adds a root; later roots win. A missing folder is an error (the user named it).
    void addRoot(const std::filesystem::path& root);
    const std::vector<std::filesystem::path>& roots() const { return roots_; }

    bool has(const std::string& kind, const std::string& name) const;
    std::optional<std::filesystem::path> find(const std::string& kind, const std::string& name) const;
    // Parses the file; throws MissingContent for a missing file, ContentError for bad JSON.
    nlohmann::json readJson(const std::string& kind, const std::string& name) const;
    // All names of a kind, sorted.
    std::vector<std::string> names(const std::string& kind) const;

    // The build's scene list (build.json: {"scenes": [...]}, the first starts the game).
    std::vector<std::string> buildScenes() const;
    // The build.json that buildScenes() reads (the last root's that has one).
    std::optional<std::filesystem::path> buildListFile() const;
    std::string firstScene() const;

    // Process-wide library used by scene loads and asset resolvers.
    static ContentLibrary& current();
    static void setCurrent(ContentLibrary* lib);

    static bool validName(const std::string& name);

private:
    std::vector<std::filesystem::path> roots_;
};

}  // namespace kelm
