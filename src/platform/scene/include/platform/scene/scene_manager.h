// Loading scenes by name, at once or in the background.
//
// loadScene builds the new scene's objects right away, detached (inert: no steps, not found),
// and swaps them in at the end of the frame: every object that does not survive scene loads is
// destroyed, then the new objects become live and run awake. A scene that fails to build leaves
// the current one running and reports the error through onLoadError (default: the log).
//
// loadSceneAsync reads and parses the file on a worker thread and builds the objects on the
// main thread; progress runs from 0 to 0.9 while loading and the operation is done once the new
// scene is active, as level-select loading bars expect.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/world.h"
#include "platform/scene/content_library.h"

namespace kelm {

struct AsyncOperation {
    float progress = 0;  // 0 .. 0.9 while loading, 1 when done
    bool isDone = false;
    bool failed = false;
    bool allowSceneActivation = true;
};

class SceneManager {
public:
    static void loadScene(std::string_view name);
    static std::shared_ptr<AsyncOperation> loadSceneAsync(std::string_view name);
    static std::string activeSceneName();
    static bool sceneExists(std::string_view name);

    // Loads a scene into the current world now (used at start-up and by tests): unloads the
    // current scene first. Throws ContentError, leaving the world without a scene.
    static void loadSceneNow(World& w, const std::string& name);

    // Where load failures go; the headless runner turns them into exit status 2.
    static std::function<void(const ContentError&)> onLoadError;
};

}  // namespace kelm
