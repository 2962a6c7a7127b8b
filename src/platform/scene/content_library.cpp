/*
 * Finds and parses content files by kind and name across an ordered list of root folders, and
 * reads the build's scene list. addRoot() fills the list, and find() walks it backwards so that
 * the newest root wins; has() and readJson() both go through find(), which is where names are
 * checked. Nothing is cached, so a changed file is seen at the next read. Bad content leaves as a
 * ContentError.
 */
#include "platform/scene/content_library.h"

#include "platform/core/json_check.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace kelm {

// The base is built first and copies f, p and r; only then are they moved into the members. An
// empty p prints as (file) but stays empty in path.
ContentError::ContentError(std::string f, std::string p, std::string r)
    : std::runtime_error(f + ": " + (p.empty() ? std::string("(file)") : p) + ": " + r),
      file(std::move(f)),
      path(std::move(p)),
      reason(std::move(r)) {}

namespace {
// Not owned: the library set here must outlive its use, or be cleared with setCurrent(nullptr),
// which brings back the fallback that starts without roots.
ContentLibrary* g_lib = nullptr;
ContentLibrary& fallback() {
    static ContentLibrary lib;
    return lib;
}
}  // namespace

ContentLibrary& ContentLibrary::current() { return g_lib ? *g_lib : fallback(); }
void ContentLibrary::setCurrent(ContentLibrary* lib) { g_lib = lib; }

// Applied to kinds as well as names, since both become path parts. The size limit counts bytes,
// not characters.
bool ContentLibrary::validName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (name == "." || name == ".." || name.find('\0') != std::string::npos) return false;
    if (name.front() == '.') return false;
    return true;
}

void ContentLibrary::addRoot(const std::filesystem::path& root) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec))
        throw ContentError(root.string(), "", "content folder does not exist");
    // A folder (or anything else that is not a file) named like a content file would be skipped
    // silently, and the built-in file of that name played instead: refuse the root up front.
    auto mustBeFile = [](const std::filesystem::path& p) {
        std::error_code e;
        // symlink_status sees the link itself, so a link to a missing target counts as present and
        // is refused too.
        if (std::filesystem::exists(std::filesystem::symlink_status(p, e)) &&
            !std::filesystem::is_regular_file(p, e))
            throw ContentError(p.string(), "", "is not a file (a content file must be a JSON file)");
    };
    mustBeFile(root / "build.json");
    for (auto& kind : std::filesystem::directory_iterator(root, ec)) {
        std::error_code e;
        if (!kind.is_directory(e)) continue;
        for (auto& entry : std::filesystem::directory_iterator(kind.path(), e))
            if (entry.path().extension() == ".json") mustBeFile(entry.path());
    }
    // Reached only after the checks pass, so a refused root leaves the list unchanged.
    roots_.push_back(root);
}

std::optional<std::filesystem::path> ContentLibrary::find(const std::string& kind, const std::string& name) const {
    if (!validName(name) || !validName(kind)) return std::nullopt;
    for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) {
        std::filesystem::path p = *it / kind / (name + ".json");
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

bool ContentLibrary::has(const std::string& kind, const std::string& name) const { return find(kind, name).has_value(); }

nlohmann::json ContentLibrary::readJson(const std::string& kind, const std::string& name) const {
    auto p = find(kind, name);
    if (!p) {
        // The message points into the newest root and drops a final s from the kind: scenes gives
        // "no scene named 'x'", while data stays data. An invalid name ends here as well, since
        // find() returns nothing for it.
        std::string where = roots_.empty() ? std::string("content") : (roots_.back() / kind).string();
        throw MissingContent(where + "/" + name + ".json", "", "no " + kind.substr(0, kind.size() - (kind.back() == 's' ? 1 : 0)) + " named '" + name + "'");
    }
    std::ifstream in(*p, std::ios::binary);
    if (!in) throw ContentError(p->string(), "", "cannot read file");
    std::stringstream ss;
    ss << in.rdbuf();
    nlohmann::json doc;
    if (auto err = jsoncheck::parseText(ss.str(), doc)) {
        // A path from the checker is a place inside the document; without one, the line number is
        // given instead.
        if (!err->path.empty()) throw ContentError(p->string(), err->path, err->reason);
        throw ContentError(p->string(), "", "invalid JSON at line " + std::to_string(err->line) + ": " + err->reason);
    }
    return doc;
}

std::vector<std::string> ContentLibrary::names(const std::string& kind) const {
    // The set sorts the names and merges a file that several roots provide into one entry.
    std::set<std::string> out;
    for (auto& r : roots_) {
        std::error_code ec;
        std::filesystem::path dir = r / kind;
        if (!std::filesystem::is_directory(dir, ec)) continue;
        for (auto& e : std::filesystem::directory_iterator(dir, ec)) {
            if (e.path().extension() == ".json") out.insert(e.path().stem().string());
        }
    }
    return {out.begin(), out.end()};
}

// The newest root's build.json replaces older ones whole; scene lists are not merged.
std::optional<std::filesystem::path> ContentLibrary::buildListFile() const {
    for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) {
        std::filesystem::path p = *it / "build.json";
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

std::vector<std::string> ContentLibrary::buildScenes() const {
    if (auto file = buildListFile()) {
        const std::filesystem::path& p = *file;
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        nlohmann::json j;
        if (auto err = jsoncheck::parseText(ss.str(), j)) {
            if (!err->path.empty()) throw ContentError(p.string(), err->path, err->reason);
            throw ContentError(p.string(), "", "invalid JSON at line " + std::to_string(err->line) + ": " + err->reason);
        }
        if (!j.is_object() || !j.contains("scenes") || !j["scenes"].is_array())
            throw ContentError(p.string(), "/scenes", "expected an array of scene names");
        std::vector<std::string> out;
        // The names are not looked up here, so a listed scene that does not exist shows up when it
        // is loaded.
        for (size_t i = 0; i < j["scenes"].size(); ++i) {
            if (!j["scenes"][i].is_string())
                throw ContentError(p.string(), "/scenes/" + std::to_string(i), "expected a scene name");
            out.push_back(j["scenes"][i].get<std::string>());
        }
        return out;
    }
    return {};
}

// Empty when there is no build.json or its list is empty; a malformed one throws from
// buildScenes().
std::string ContentLibrary::firstScene() const {
    auto s = buildScenes();
    return s.empty() ? std::string() : s.front();
}

}  // namespace kelm
