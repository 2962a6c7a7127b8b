/*
 * Gives the battle its mission goals from a JSON table with one row per level. On awake the
 * component reads the saved current level, looks up that level's row and copies its goals into the
 * Manager. When the level, the table or the row cannot be used, it logs a warning and the Manager
 * keeps the goals it already had. The check of a whole table sends every row through the same row
 * reader, so both go by the same field rules.
 */
#include "battle/level_mission.h"

#include <cstdint>
#include <set>
#include <stdexcept>

#include "battle/enemy_spawn_data.h"
#include "battle/manager.h"
#include "battle/progress_keys.h"
#include "platform/app/log.h"
#include "platform/core/decimal.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/prefs/prefs_store.h"
#include "platform/scene/content_library.h"

namespace kelm {

// The first row with this level wins. Rows passed on the way need an integer level or the call
// throws, but their other fields stay unread, so a bad goal in another level's row does not stop
// this battle. Nullopt means only that no row matched; bad data throws with its path in the table.
std::optional<LevelGoals> LevelMission::rowFor(const nlohmann::json& doc, int level) {
    if (!doc.is_object() || !doc.contains("levels") || !doc["levels"].is_array())
        throw std::runtime_error("expected {\"levels\": [...]}");
    const auto& rows = doc["levels"];
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        auto where = "/levels/" + std::to_string(i);
        if (!r.is_object() || !r.contains("level") || !r["level"].is_number_integer())
            throw std::runtime_error(where + ": needs an integer \"level\"");
        if (r["level"].get<int>() != level) continue;
        LevelGoals g;
        g.level = level;
        for (auto it = r.begin(); it != r.end(); ++it) {
            const std::string& k = it.key();
            // A key starting with an underscore is passed over, so a row may carry a note; other
            // unknown keys are refused below, which catches a misspelt goal.
            if (k == "level" || (!k.empty() && k[0] == '_')) continue;
            if (k == "destroyCastle") {
                if (!it->is_boolean())
                    throw std::runtime_error(where + "/destroyCastle: expected a boolean");
                g.destroyCastle = it->get<bool>();
            } else if (k == "killEnemies" || k == "timeSeconds") {
                if (!it->is_number_integer())
                    throw std::runtime_error(where + "/" + k + ": expected an integer");
                // A value stored as unsigned is compared as unsigned, because one beyond the
                // signed 64-bit range could read as negative. The check comes before the narrowing
                // to int.
                if (it->is_number_unsigned() ? it->get<std::uint64_t>() > kMaxGoal
                                             : (it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > kMaxGoal))
                    throw std::runtime_error(where + "/" + k + ": must be 0.." + std::to_string(kMaxGoal));
                (k == "killEnemies" ? g.killEnemies : g.timeSeconds) = it->get<int>();
            } else {
                throw std::runtime_error(where + ": unknown field '" + k + "'");
            }
        }
        return g;
    }
    return std::nullopt;
}

std::optional<LevelMission::Problem> LevelMission::checkTable(const nlohmann::json& doc) {
    if (!doc.is_object() || !doc.contains("levels") || !doc["levels"].is_array())
        return Problem{"/levels", "expected {\"levels\": [...]}"};
    const auto& rows = doc["levels"];
    if (rows.empty()) return Problem{"/levels", "no levels listed"};
    std::set<int> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        auto where = "/levels/" + std::to_string(i);
        if (!r.is_object() || !r.contains("level") || !r["level"].is_number_integer())
            return Problem{where, "needs an integer \"level\""};
        auto level = r["level"].get<std::int64_t>();
        if (level < 1 || level > kMaxLevel)
            return Problem{where + "/level", "must be 1.." + std::to_string(kMaxLevel)};
        if (!seen.insert(static_cast<int>(level)).second)
            return Problem{where + "/level", "level " + std::to_string(level) + " is listed twice"};
        try {
            // Only a throw matters here; the goals that were read are dropped.
            rowFor(nlohmann::json{{"levels", nlohmann::json::array({r})}}, static_cast<int>(level));
        } catch (const std::exception& e) {
            // rowFor names "/levels/0..." of the one-row table; put the row's own index back.
            std::string msg = e.what();
            // In row 2, "/levels/0/killEnemies: must be ..." gives "/killEnemies", which is
            // reported at "/levels/2/killEnemies".
            auto colon = msg.find(": ");
            std::string inRow = colon == std::string::npos ? "" : msg.substr(std::string("/levels/0").size(), colon - std::string("/levels/0").size());
            return Problem{where + inRow, colon == std::string::npos ? msg : msg.substr(colon + 2)};
        }
    }
    // The set is sorted and not empty here, so rbegin is the highest level. Levels 1, 2 and 4
    // report level 3 as missing.
    for (int l = 1; l <= *seen.rbegin(); ++l)
        if (!seen.count(l)) return Problem{"/levels", "no row for level " + std::to_string(l)};
    return std::nullopt;
}

// Replaces all three goals, so a goal set in the scene does not survive when the row leaves it
// out.
void LevelMission::apply(const LevelGoals& g, Manager& m) {
    m.destroyCastle = g.destroyCastle;
    m.killEnemies = g.killEnemies;
    m.timeSeconds = g.timeSeconds;
}

void LevelMission::awake() {
    // Stays 0 unless a row is applied below.
    appliedLevel = 0;
    Manager* m = gameObject().getComponent<Manager>();
    if (!m) m = world().findObjectOfType<Manager>();
    if (!m) return;
    std::string stored = PrefsStore::current().getString(progress::kCurrentLevel);
    auto level = parseDecimal(stored.empty() ? "1" : stored);
    if (!level) {
        log::warn("LevelMission: current level '" + log::printable(stored) +
                  "' is not a number; keeping the scene's mission");
        return;
    }
    try {
        nlohmann::json doc = ContentLibrary::current().readJson("data", table);
        auto row = rowFor(doc, *level);
        if (!row) {
            log::warn("LevelMission: no row for level " + std::to_string(*level) + " in data/" +
                      table);
            return;
        }
        // The whole row has been read by now, so a bad field cannot leave a half-changed mission.
        // Manager::start composes the goal text from these fields, so they must be set before it
        // runs.
        apply(*row, *m);
        appliedLevel = *level;
    } catch (const std::exception& e) {
        log::warn(std::string("LevelMission: data/") + table + ": " + e.what());
    }
}

void LevelMission::describe(TypeBuilder<LevelMission>& t) {
    t.field("table", &LevelMission::table)
        .field("appliedLevel", &LevelMission::appliedLevel);
}

}  // namespace kelm
