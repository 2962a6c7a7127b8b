// Hooks through which game modules add to a run of the game without the platform knowing them:
// extra lines of the headless summary, and the autoplay player.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelm {

class World;

class RunHooks {
public:
    // Adds keys to the summary written at the end of a headless run.
    using SummaryFn = std::function<void(World&, nlohmann::json&)>;
    static void addSummary(SummaryFn fn) { summaries().push_back(std::move(fn)); }
    static std::vector<SummaryFn>& summaries() {
        static std::vector<SummaryFn> v;
        return v;
    }

    // Called once per frame before the world steps, when --autoplay is given.
    using AutoplayFn = std::function<void(World&, double runTime)>;
    static AutoplayFn& autoplay() {
        static AutoplayFn f;
        return f;
    }

    // --exit-after-match: seconds after an online match's result (or the menu after a match)
    // at which the run stops; game code watching the match requests the quit.
    static std::optional<double>& exitAfterMatch() {
        static std::optional<double> v;
        return v;
    }

    // --bot KEY=VALUE settings of the autoplay players (name, matches, leave-after, ...).
    static std::map<std::string, std::string>& botOptions() {
        static std::map<std::string, std::string> m;
        return m;
    }

    // Called after every scene load (scene name), so game code can place per-run helpers.
    using SceneFn = std::function<void(World&, const std::string&)>;
    static std::vector<SceneFn>& sceneLoaded() {
        static std::vector<SceneFn> v;
        return v;
    }
};

}  // namespace kelm
