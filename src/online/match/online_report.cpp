#include "online/match/online_report.h"

#include <unistd.h>

#include <chrono>

#include "online/battle/castle_multiplayer.h"
#include "online/match/initialize_game.h"
#include "online/match/lobby.h"
#include "online/match/main_menu.h"
#include "platform/app/application.h"
#include "platform/app/log.h"
#include "platform/core/run_report.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"
#include "platform/ui/input_field.h"

namespace kelm {

using nlohmann::json;

namespace {

struct State {
    json matches = json::array();
    std::vector<std::string> scenes;
    bool matchOver = false;  // the current match ended (result shown) or was left
    std::chrono::steady_clock::time_point overAt;
    bool resultShown = false;
};

State& state() {
    static State s;
    return s;
}

double wallSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string botOption(const std::string& key, const std::string& fallback = {}) {
    auto& m = RunHooks::botOptions();
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

double botNumber(const std::string& key, double fallback) {
    std::string v = botOption(key);
    if (v.empty()) return fallback;
    try {
        return std::stod(v);
    } catch (...) {
        return fallback;
    }
}

// The headless online player: gives a name, presses the battle button, waits. Later matches
// start when it is back in the online menu, up to `matches` of them.
class OnlineBot {
public:
    void frame(World& w, double runTime) {
        const std::string scene = w.activeSceneName();
        if (scene != scene_) {
            scene_ = scene;
            sceneSince_ = runTime;
            leftLobby_ = leftMatch_ = false;
        }
        if (auto* mm = w.findObjectOfType<MainMenu>()) {
            menu(*mm, runTime);
            return;
        }
        if (auto* lobby = w.findObjectOfType<Lobby>()) {
            // Counted from the moment both players are in the room.
            NetworkSystem* ns = NetworkSystem::find(w);
            if (!ns || ns->session().playerCount() < 2) {
                pairedSince_ = -1;
                return;
            }
            if (pairedSince_ < 0) pairedSince_ = runTime;
            double after = botNumber("lobby-leave-after", -1);
            if (after >= 0 && !leftLobby_ && runTime - pairedSince_ >= after) {
                leftLobby_ = true;
                lobby->LeaveRoom();
            }
            return;
        }
        if (auto* ig = w.findObjectOfType<InitializeGame>()) {
            if (ig->started() && startedAt_ < sceneSince_) startedAt_ = runTime;
            double quit = botNumber("quit-after-start", -1);
            if (quit >= 0 && ig->started() && runTime - startedAt_ >= quit) Application::quit();
            double after = botNumber("leave-after", -1);
            if (after >= 0 && ig->started() && !leftMatch_ && runTime - startedAt_ >= after) {
                leftMatch_ = true;
                ig->LeaveMatch();
            }
            // After a result the bot looks at the panel a moment, then takes its button.
            if (ig->BattleEnded()) {
                if (endedAt_ < sceneSince_) endedAt_ = runTime;
                if (runTime - endedAt_ >= 3 && !RunHooks::exitAfterMatch()) ig->LoadMenu();
            }
        }
    }

private:
    void menu(MainMenu& mm, double runTime) {
        if (runTime - sceneSince_ < 0.5) return;
        SceneObject* nameScreen = mm.nameScreen.get();
        if (nameScreen && nameScreen->activeInHierarchy()) {
            std::string name = botOption("name", "Player " + std::to_string(getpid() % 10000));
            if (InputField* in = mm.nameInput.get()) in->setText(name);
            mm.SubmitName();
            return;
        }
        SceneObject* main = mm.mainUI.get();
        if (mm.isConnecting || (main && !main->activeInHierarchy())) return;
        // A press that found no server is no match: count the matches that were left.
        int done = 0;
        for (auto& m : state().matches) done += m.contains("left");
        if (done >= static_cast<int>(botNumber("matches", 1))) return;
        if (runTime - lastPress_ < 1) return;
        lastPress_ = runTime;
        mm.Battle();
    }

    std::string scene_;
    double sceneSince_ = 0, startedAt_ = -1, endedAt_ = -1, pairedSince_ = -1;
    bool leftLobby_ = false, leftMatch_ = false;
    double lastPress_ = -10;
};

// Stops a run --exit-after-match seconds after the result panel, or on reaching the menu after a
// match.
class ExitWatch : public WorldSystem {
public:
    void onFrameEnd(World&) override {
        auto& limit = RunHooks::exitAfterMatch();
        State& s = state();
        if (!limit || !s.matchOver) return;
        if (wallSince(s.overAt) >= *limit) Application::quit();
    }
};

}  // namespace

json& OnlineReport::current() {
    State& s = state();
    if (s.matches.empty()) s.matches.push_back(json::object());
    return s.matches.back();
}

void OnlineReport::beginMatch() {
    State& s = state();
    s.matches.push_back(json::object());
    s.matchOver = false;
    s.resultShown = false;
    World* w = World::currentOrNull();
    if (NetworkSystem* ns = w ? NetworkSystem::find(*w) : nullptr) s.matches.back()["room"] = ns->session().roomName();
}

void OnlineReport::left(const std::string& how) {
    json& m = current();
    if (m.contains("left")) return;
    m["left"] = how;
    log::info("online: left the match (" + how + ")");
    if (World* w = World::currentOrNull()) m["leftAt"] = w->time().time;
}

void OnlineReport::resultShown() {
    State& s = state();
    s.resultShown = true;
    current()["resultShown"] = true;
    if (!s.matchOver) {
        s.matchOver = true;
        s.overAt = std::chrono::steady_clock::now();
    }
}

void OnlineReport::menuReached() {
    State& s = state();
    if (s.matches.empty() || s.matchOver) return;
    // The online menu after a match (not the first visit).
    if (current().contains("left")) {
        current()["backInMenu"] = true;
        log::info("online: back in the menu (" + current()["left"].get<std::string>() + ")");
        s.matchOver = true;
        s.overAt = std::chrono::steady_clock::now();
    }
}

void OnlineReport::reset() { state() = State{}; }

json OnlineReport::summary(World& w) {
    State& s = state();
    json out;
    out["scenes"] = s.scenes;
    out["matches"] = s.matches;
    json last = s.matches.empty() ? json::object() : s.matches.back();
    for (auto& [k, v] : last.items()) out[k] = v;
    if (NetworkSystem* ns = NetworkSystem::find(w)) {
        out["refused"] = ns->refusals();
        out["refusedTotal"] = ns->refusedTotal();
        out["connected"] = ns->session().isConnected();
        out["inRoom"] = ns->session().inRoom();
    }
    out["localCastle"] = static_cast<bool>(CastleMultiplayer::LocalCastle);
    // Every networked object this peer holds: a rogue peer's creations must not be among them.
    json objects = json::array();
    for (NetViewComponent* v : w.findObjectsOfType<NetViewComponent>(true))
        if (v->id() && !v->isSceneView())
            objects.push_back({{"name", v->gameObject().name()}, {"mine", v->isMine()}, {"owner", v->ownerActor()}});
    out["networkedObjects"] = objects;
    return out;
}

void installOnlineRunHooks() {
    static bool done = false;
    if (done) return;
    done = true;
    RunHooks::sceneLoaded().push_back([](World& w, const std::string& name) {
        state().scenes.push_back(name);
        w.system<ExitWatch>();
    });
    RunHooks::addSummary([](World& w, json& out) {
        if (!state().scenes.empty() && (NetworkSystem::find(w) || !state().matches.empty()))
            out["online"] = OnlineReport::summary(w);
    });
    auto previous = RunHooks::autoplay();
    static OnlineBot bot;
    RunHooks::autoplay() = [previous](World& w, double runTime) {
        bool online = w.findObjectOfType<MainMenu>() || w.findObjectOfType<Lobby>() || w.findObjectOfType<InitializeGame>();
        if (online) bot.frame(w, runTime);
        else if (previous) previous(w, runTime);
    };
}

}  // namespace kelm
