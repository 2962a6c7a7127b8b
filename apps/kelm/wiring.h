// Glue between the platform modules the build has: asset resolvers, world systems, the
// script resolver and the front end (a window, or nothing when headless).
#pragma once

#include <memory>
#include <string>

#include "platform/core/world.h"
#include "platform/input/input_script.h"
#include "platform/scene/content_library.h"
#include "runner.h"

namespace kelm {

void installAssetResolvers(ContentLibrary& lib);
void installSystems(World& world, const RunOptions& opts);
// The object a script names (tap_object, press): an active object with exactly that name, else
// a path from a root ("HUD/Game panel/Surrender") whose parts are split at '/', where "\/"
// stands for a slash inside a part and "\\" for a backslash.
SceneObject* findScriptObject(World& w, const std::string& name);
ScriptResolver makeScriptResolver();

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Before the world steps: events in; false when the player closed the game.
    virtual bool beginFrame(float& dt) = 0;
    // After the step: draw and present.
    virtual void endFrame(World& world) = 0;
    virtual bool screenshot(const std::string& path, std::string& err) {
        err = "no window to take a screenshot of (run without --headless)";
        return false;
    }
};

std::unique_ptr<FrontEnd> makeFrontEnd(const RunOptions& opts);

}  // namespace kelm
