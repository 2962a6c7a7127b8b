#include "menus/house_promos.h"

#include <algorithm>
#include <exception>
#include <string>

#include "battle/level_mission.h"
#include "battle/manager.h"
#include "battle/progress_keys.h"
#include "platform/app/log.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"
#include "platform/prefs/prefs_store.h"
#include "platform/scene/content_library.h"
#include "platform/scene/scene_manager.h"

namespace kelm::menu {

namespace {

// The start menu's mission text on one line: "Kill 24 enemies. Battle at least 90 seconds."
std::string oneLine(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "- ") == 0 && (i == 0 || text[i - 1] == '\n')) {
            ++i;
            continue;
        }
        if (text[i] == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        if (text[i] == ' ' && !out.empty() && out.back() == ' ') continue;
        out += text[i];
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The advert can open over the online screens (the online menu while it searches for a rival,
// the lobby). A single-player level cannot run beside a search or a room: a rival would join a
// room this side never plays in and wait there. So the level starts once this side has left
// online play.
void leaveOnlinePlay() {
    World* w = World::currentOrNull();
    NetworkSystem* ns = w ? NetworkSystem::find(*w) : nullptr;
    if (ns) ns->session().disconnect();  // leaves the room too; nothing when not connected
}

}  // namespace

std::vector<HousePromo> housePromotions() {
    std::vector<HousePromo> out;
    try {
        nlohmann::json doc = ContentLibrary::current().readJson("data", "levels");
        int last = 0;
        if (doc.contains("levels") && doc["levels"].is_array())
            for (const auto& row : doc["levels"])
                if (row.is_object() && row.contains("level") && row["level"].is_number_integer())
                    last = std::max(last, row["level"].get<int>());
        for (int level = std::min(Manager::unlockedLevel(), last); level >= 1; --level) {
            std::optional<LevelGoals> g = LevelMission::rowFor(doc, level);
            if (!g) continue;
            std::string n = std::to_string(level);
            out.push_back({"Level " + n,
                           oneLine(Manager::panelText(g->destroyCastle, g->killEnemies,
                                                      g->timeSeconds)),
                           "Play level " + n, [n] {
                               leaveOnlinePlay();
                               PrefsStore::current().setString(progress::kCurrentLevel, n);
                               SceneManager::loadScene("GameScene");
                           }});
            break;
        }
    } catch (const std::exception& e) {
        log::warn(std::string("house adverts: no level to promote: ") + e.what());
        out.clear();
    }
    out.push_back({"KELM", "Seventeen castles stand between you and the crown. Take them all.",
                   "", {}});
    out.push_back({"Unit shop", "Earn gems in battle and unlock new unit types for good.", "", {}});
    out.push_back(
        {"Play online", "One against one, castle against castle. Find a rival now.", "", {}});
    return out;
}

}  // namespace kelm::menu
