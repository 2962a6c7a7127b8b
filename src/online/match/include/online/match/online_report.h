// The "online" section of the headless summary, the headless online bot, and the stop after a
// match (--exit-after-match). Behaviours of the match note what happened; nothing here changes
// the match.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kelm {

class World;

struct OnlineReport {
    // One entry per room this process played in; the last one is the current match.
    static nlohmann::json& current();
    static void beginMatch();
    // The player pressed the battle button: the wait for "StartGame" runs from here, across
    // every room the matchmaking tries, until a match starts.
    static void searchStarted();
    // Called once the match starts: records "startGameWait" (seconds since searchStarted).
    static void matchStarted();
    // How the peer left ("ended", "opponent left", "connection lost", "leave button",
    // "start timeout"); the first reason of a match sticks.
    static void left(const std::string& how);
    // The server refused a room while the matchmaking ran; `retrying` when another try follows
    // (try `attempt` of `retries`). Logged.
    static void roomRefused(const std::string& why, int attempt, int retries);
    // The matchmaking gave up on the refusals (the last try refused too): the player is back at
    // the menu's main panel.
    static void searchFailed(const std::string& why);
    static int searchesFailed();
    static void resultShown();
    static void menuReached();
    static void reset();
    // Matches this process has left so far (any way).
    static int matchesLeft();
    static nlohmann::json summary(World& w);
};

void installOnlineRunHooks();

}  // namespace kelm
