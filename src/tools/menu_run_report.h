// The menus' part of a headless run's summary: for every scene visited, the saved game (level
// progress, gems, unlocks) and the level buttons' lock state as they were when the scene was left
// (or when the run ended), the loading texts shown, and the advert and share counts.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/core/world.h"

namespace kelm {

class MenuRunReport : public WorldSystem {
public:
    void onSceneUnloading(World& w) override;
    // Adds "store", "sceneVisits", "levelButtons", "loadingProgress", "adverts", "shareSheets".
    void write(World& w, nlohmann::json& out);

    static nlohmann::json storeSnapshot();
    // null when the scene has no level buttons.
    static nlohmann::json levelButtons(World& w);

    // Installs the report's run hooks once.
    static void install();

private:
    nlohmann::json visits_ = nlohmann::json::array();
};

}  // namespace kelm
