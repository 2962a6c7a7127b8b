// Glue between the platform modules the build has: asset resolvers, world systems, the
// script resolver and the front end (a window, or nothing when headless).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/world.h"
#include "platform/input/input_script.h"
#include "platform/scene/content_library.h"
#include "runner.h"

namespace kelm {

// Loads the sprites of every root and installs the sound and animator lookups. Returns one line
// per broken sprite file (each is also logged).
std::vector<std::string> installAssetResolvers(ContentLibrary& lib);
// A sound or animator file, parsed and checked as the game will use it: nullopt when there is
// none; a broken one throws ContentError naming the file that holds it (an overlay's, if it
// replaces the built-in one).
std::optional<nlohmann::json> readCheckedAsset(ContentLibrary& lib, const std::string& folder, const std::string& name);
void installSystems(World& world, const RunOptions& opts);
// The object a script names (tap_object, press): an active object with exactly that name, else
// a path from a root ("HUD/Game panel/Surrender") whose parts are split at '/', where "\/"
// stands for a slash inside a part and "\\" for a backslash.
SceneObject* findScriptObject(World& w, const std::string& name);
ScriptResolver makeScriptResolver();

// A one-line notice across the top of the screen (object "Save notice", kept across scene
// loads until destroyed). nullptr in a build without widgets.
SceneObject* showNotice(World& world, const std::string& text);

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Before the world steps: events in; false when the player closed the game.
    virtual bool beginFrame(float& dt) = 0;
    // After the step: draw and present.
    virtual void endFrame(World& world) = 0;
    virtual bool screenshot(const std::string&, std::string& err) {
        err = "no window to take a screenshot of (run without --headless)";
        return false;
    }
};

std::unique_ptr<FrontEnd> makeFrontEnd(const RunOptions& opts);

}  // namespace kelm
