// Builds scene objects from JSON content.
//
// Object form:
//   {"name": "Manager", "tag": "", "active": true,
//    "position": [x, y, z], "rotation": [ex, ey, ez] (Euler degrees) or [x, y, z, w],
//    "scale": [x, y, z],
//    "components": [{"type": "Manager", "enabled": true, "destroyCastle": true, ...}],
//    "children": [ ...objects... ]}
// A template instance: {"template": "Castle tower", "name": "Tower 1", "position": [...],
//    "set": {"Castle": {"lives": 300}}, "children": [...added children...]}
// Keys beginning with "_" are comments. Anything else unknown is an error.
//
// References inside a file are strings: a slash path from a root object ("HUD/Game panel/gold
// text"), or a plain name (the first object with that name, in document order). In a template
// a path may also start below the root. Every error names the file, the JSON pointer and the
// reason, and nothing of a failed file is left behind.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/core/world.h"
#include "platform/scene/content_library.h"

namespace kelm {

// Prototype trees of the templates loaded so far, per world.
class TemplateCache : public WorldSystem {
public:
    // The prototype root, loading it on first use. Throws ContentError.
    SceneObject* get(const std::string& name, ContentLibrary& lib);
    void clear();
    size_t size() const { return cache_.size(); }

private:
    std::unordered_map<std::string, Ref<SceneObject>> cache_;
    std::unordered_set<std::string> loading_;
};

class SceneLoader {
public:
    SceneLoader(World& w, ContentLibrary& lib) : world_(w), lib_(lib) {}

    // Detached root objects of a scene file. Throws ContentError.
    std::vector<SceneObject*> buildScene(const std::string& name);
    std::vector<SceneObject*> buildSceneJson(const nlohmann::json& doc, const std::string& file);
    // A detached template root. Throws ContentError.
    SceneObject* buildTemplateJson(const nlohmann::json& doc, const std::string& file);

private:
    World& world_;
    ContentLibrary& lib_;
};

// Loads every template and scene of the library once, to report the first problem of each.
// Returns one error per failed load, in that order (empty when all are fine). A scene that
// uses a broken template fails with the template's own error, so the same error can come
// more than once; kelm --check-content reports each once.
std::vector<ContentError> checkAllContent(ContentLibrary& lib);

}  // namespace kelm
