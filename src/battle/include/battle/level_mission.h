// Sets the battle's mission from the per-level table in the content, so one battle scene serves
// every level. On the Manager's object; acts at set-up, before the Manager's start-up reads the
// goals.
//
// Table: content/data/<table>.json
//   {"levels": [{"level": 1, "destroyCastle": false, "killEnemies": 6, "timeSeconds": 0}, ...]}
// The row whose "level" equals the stored current level (progress::kCurrentLevel; empty reads as 1)
// is copied into Manager's destroyCastle, killEnemies and timeSeconds. A missing table, a broken
// row or a level without a row leaves the scene's own values and logs why.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/core/component.h"

namespace kelm {

class Manager;

struct LevelGoals {
    int level = 0;
    bool destroyCastle = false;
    int killEnemies = 0;
    int timeSeconds = 0;
};

class LevelMission : public Behaviour {
public:
    static void describe(TypeBuilder<LevelMission>& t);  // its content fields and methods
    static constexpr int kMaxLevel = 1000;      // the highest level number a table may hold
    static constexpr int kMaxGoal = 1000000;    // killEnemies and timeSeconds (seconds) at most

    std::string table = "levels";  // file name under content/data
    int appliedLevel = 0;          // the level whose row was applied; 0 when none

    void awake() override;

    // The row for `level` in a parsed table; nullopt when there is none. Throws
    // std::runtime_error naming the bad entry for a malformed table.
    static std::optional<LevelGoals> rowFor(const nlohmann::json& doc, int level);
    // The first problem a battle of any level would meet in the table, as {JSON pointer,
    // reason}: a malformed row, no rows, a level listed twice, or a gap in the levels 1..N.
    // nullopt for a sound table.
    struct Problem {
        std::string path;
        std::string reason;
    };
    static std::optional<Problem> checkTable(const nlohmann::json& doc);
    // Copies a row into a Manager.
    static void apply(const LevelGoals& g, Manager& m);
};

}  // namespace kelm
