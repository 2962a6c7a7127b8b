#include "online/match/online_report.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/unit.h"
#include "online/match/initialize_game.h"
#include "online/match/lobby.h"
#include "online/match/main_menu.h"
#include "platform/core/once.h"
#include "platform/app/application.h"
#include "platform/app/log.h"
#include "platform/core/run_report.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"
#include "platform/ui/text.h"
#include "online_bot.h"

namespace kelm {

using nlohmann::json;

namespace {

struct State {
    json matches = json::array();
    std::vector<std::string> scenes;
    bool matchOver = false;  // the current match ended (result shown) or was left
    std::chrono::steady_clock::time_point overAt;
    bool resultShown = false;
    double searchStartedAt = -1;  // world time of the battle button press, -1 while not searching
    int roomsRefused = 0, searchesFailed = 0;
    std::string lastSearchFailure;
};

State& state() {
    static State s;
    return s;
}

double wallSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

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

// What the summary shows of the battle, sampled at the end of every frame (before the frame's
// destructions, so the frame in which the room is left still counts) until the result is shown.
// The networked objects go with the room, so the numbers must be taken while they are here.
class BattleWatch : public WorldSystem {
public:
    void onFrameEnd(World& w) override {
        CastleMultiplayer* own = CastleMultiplayer::local();
        if (!own || !own->initialized() || frozen_ == own->gameObject().serial()) return;
        json& b = OnlineReport::current();
        // Which castle is whose is asked while the views exist: leaving the room takes the
        // views at once, the objects only at the end of the frame.
        if (sidesFor_ != own->gameObject().serial()) {
            sidesFor_ = own->gameObject().serial();
            masters_ = CastleMultiplayer::ofSide(w, true);
            clients_ = CastleMultiplayer::ofSide(w, false);
        }
        if (!masters_) masters_ = CastleMultiplayer::ofSide(w, true);
        if (!clients_) clients_ = CastleMultiplayer::ofSide(w, false);
        CastleMultiplayer* mc = masters_.get();
        CastleMultiplayer* cc = clients_.get();
        b["battleEnded"] = own->battleEnded;
        if (own->resultKnown) {
            b["result"] = own->result;
            b["masterWon"] = own->masterWon;
            b["battleDuration"] = own->shownDuration;
            b["killedEnemies"] = own->panelKilledEnemies;
            b["killedAllies"] = own->panelKilledAllies;
        }
        if (GameUI* ui = own->gameUI.get()) {
            auto text = [](const Ref<Text>& t) { return t ? t->text : std::string(); };
            json panel = {{"duration", text(ui->battleResultDuration)},
                          {"killedEnemies", text(ui->battleResultKilledEnemies)},
                          {"killedAllies", text(ui->battleResultKilledAllies)},
                          {"leftStrength", text(ui->leftCastleStrengthText)},
                          {"rightStrength", text(ui->rightCastleStrengthText)}};
            if (SceneObject* title = ui->battleResultTitle.get())
                if (auto* t = title->getComponentInChildren<Text>(true)) panel["title"] = t->text;
            b["panel"] = panel;
        }
        // The master's castle controller holds both totals: the truth on the master, the
        // smoothed display on the client.
        if (mc) {
            b["masterCastle"] = {{"start", mc->masterCastleStrengthStart}, {"current", mc->masterCastleStrength}};
            b["clientCastle"] = {{"start", mc->clientCastleStrengthStart}, {"current", mc->clientCastleStrength}};
            if (own->master) b["kills"] = {{"masterKills", mc->masterKills}, {"clientKills", mc->clientKills}};
        }
        b["unitsAlive"] = {{own->masterClientUnit, own->aliveUnits(own->masterClientUnit)},
                           {own->clientUnit, own->aliveUnits(own->clientUnit)}};
        if (own->master)
            b["deathsAfterResult"] = {{own->masterClientUnit, own->masterUnitDeathsAfterResult},
                                      {own->clientUnit, own->clientUnitDeathsAfterResult}};
        int sent = 0, forClient = 0, lines = 0;
        for (CastleMultiplayer* c : {mc, cc}) {
            if (!c) continue;
            sent += c->deployRequestsSent;
            forClient += c->unitsCreatedForClient;
            lines += c->killFeedShown;
        }
        if (own->master) {
            // Every unit carries its side's tag from its first frame to the frame it dies, and
            // this runs before that frame's destructions, so each unit is seen at least once.
            if (seenFor_ != own->gameObject().serial()) {
                seenFor_ = own->gameObject().serial();
                for (int side = 0; side < 2; ++side) {
                    seen_[side].clear();
                    types_[side].clear();
                }
            }
            const std::string* tags[2] = {&own->masterClientUnit, &own->clientUnit};
            for (int side = 0; side < 2; ++side)
                for (SceneObject* u : w.findWithTag(*tags[side]))
                    if (seen_[side].insert(u->serial()).second)
                        if (Unit* unit = u->getComponent<Unit>()) ++types_[side][unit->unitType];
            b["unitsCreated"] = {{"master", seen_[0].size()}, {"client", seen_[1].size()}};
            b["unitTypesCreated"] = {{"master", types_[0]}, {"client", types_[1]}};
            b["unitsCreatedOnRequest"] = forClient;
        } else {
            b["deployRequests"] = sent;
            // How long before the result each of the last requests went out: those closer to it
            // than a round trip (and its resends) may have crossed the result.
            double resultAt = -1;
            for (CastleMultiplayer* c : {mc, cc})
                if (c && c->resultAt >= 0) resultAt = c->resultAt;
            if (cc && resultAt >= 0) {
                auto ages = nlohmann::json::array();
                for (double t : cc->deployRequestTimes)
                    if (resultAt - t < 10.0) ages.push_back(std::round((resultAt - t) * 1000) / 1000);
                b["deployRequestAgesAtResult"] = ages;
            }
        }
        b["killFeedLines"] = lines;
        commandReport(w, *own, mc, cc, b);
        b["contentMismatch"] = own->contentMismatch;
        b["lastSampleAt"] = w.time().time;
        // What the streams cost: payload bytes per object update (the unit stream, and the
        // master castle's two floats) as sent by this peer.
        if (NetworkSystem* ns = NetworkSystem::find(w)) {
            const auto& st = ns->session().stats();
            b["stream"] = {{"entries", st.streamEntriesSent},
                           {"bytes", st.streamBytesSent},
                           {"packets", st.streamPacketsSent}};
        }
        if (own->battleEnded) frozen_ = own->gameObject().serial();
    }

private:
    // One unit under a move order, followed from the order until it arrives, dies or is given
    // another target.
    struct Followed {
        Ref<Unit> unit;
        Vec3 target;
        int side;  // 0 master's, 1 client's
    };

    // Move orders and bombs by side. Arrival is judged here, not taken from the unit: a unit
    // arrived when its target is cleared while it lives, and its distance to the point then is
    // what the summary shows.
    void commandReport(World& w, CastleMultiplayer& own, CastleMultiplayer* mc, CastleMultiplayer* cc, json& b) {
        if (followFor_ != own.gameObject().serial()) {
            followFor_ = own.gameObject().serial();
            followed_.clear();
            for (auto& s : arrival_) s = Arrival{};
            for (int side = 0; side < 2; ++side) {
                sideOf_[side] = nullptr;
                sideTaken_[side] = false;
                lastOrders_[side] = lastBombs_[side] = json();
            }
        }
        // Each side's counters live on its castle's controller, taken the first time it is
        // seen: a castle that vanished keeps its last numbers (another controller found for
        // the side later, as when the room is left and ownership goes, is not it).
        CastleMultiplayer* sides[2] = {mc, cc};
        for (int side = 0; side < 2; ++side) {
            if (!sideOf_[side] && sides[side] && sides[side]->initialized() && !sideTaken_[side]) {
                sideOf_[side] = sides[side];
                sideTaken_[side] = true;
            }
            sides[side] = sideOf_[side].get();
        }
        if (own.master) {
            for (int side = 0; side < 2; ++side) {
                CastleMultiplayer* c = sides[side];
                if (!c) continue;
                for (const CastleMultiplayer::IssuedOrder& o : c->issuedOrders) {
                    Unit* u = o.unit.get();
                    if (!u) {
                        ++arrival_[side].died;  // gone in the frame of its order
                        continue;
                    }
                    auto [it, fresh] = followed_.try_emplace(u->gameObject().serial(), Followed{o.unit, o.target, side});
                    if (!fresh) {
                        // Every order counts once: the earlier one ends here, replaced.
                        ++arrival_[it->second.side].superseded;
                        it->second = Followed{o.unit, o.target, side};
                    }
                }
                c->issuedOrders.clear();
            }
            for (auto it = followed_.begin(); it != followed_.end();) {
                Followed& f = it->second;
                Arrival& a = arrival_[f.side];
                Unit* u = f.unit.get();
                if (!u || u->dead() || u->gameObject().isDestroyed()) {
                    ++a.died;
                } else if (u->clickedPosition == Vec3::zero() && u->orderGivenUp()) {
                    ++a.givenUp;  // blocked on the way: it fights again
                } else if (u->clickedPosition == Vec3::zero()) {
                    const Vec3 p = u->gameObject().position();
                    // On the ground plane: the order's point lies on the ground, the unit's
                    // origin may stand a little above it.
                    const float d = distance(Vec3{p.x, 0, p.z}, Vec3{f.target.x, 0, f.target.z});
                    ++a.arrived;
                    a.maxDistance = std::max(a.maxDistance, d);
                } else if (u->clickedPosition == f.target) {
                    ++it;
                    continue;
                } else {
                    ++a.superseded;  // a new target set outside MoveSelected
                }
                it = followed_.erase(it);
            }
        }
        const char* names[2] = {"master", "client"};
        json orders = json::object(), bombs = json::object();
        for (int side = 0; side < 2; ++side) {
            CastleMultiplayer* c = sides[side];
            if (!c) {
                if (!lastOrders_[side].is_null()) orders[names[side]] = lastOrders_[side];
                if (!lastBombs_[side].is_null()) bombs[names[side]] = lastBombs_[side];
                continue;
            }
            json o = {{"sent", c->moveOrdersSent}, {"calls", c->moveCallsSent}};
            json bo = {{"dropped", c->bombsDropped}};
            if (own.master) {
                int going = 0;
                for (auto& [serial, f] : followed_) going += f.side == side;
                const Arrival& a = arrival_[side];
                o["callsReceived"] = c->moveCallsReceived;
                o["applied"] = c->moveOrdersApplied;
                o["unitsOrdered"] = c->unitsOrdered;
                o["arrived"] = a.arrived;
                o["maxArrivalDistance"] = a.maxDistance;
                o["diedOnTheWay"] = a.died;
                o["givenUp"] = a.givenUp;
                o["reordered"] = a.superseded;
                o["onTheWay"] = going;
                bo["kills"] = c->bombKills;
                bo["ownInBlast"] = c->bombOwnInBlast;
                bo["wrongSideKills"] = c->bombWrongSideKills;
            }
            orders[names[side]] = lastOrders_[side] = o;
            bombs[names[side]] = lastBombs_[side] = bo;
        }
        b["orders"] = orders;
        b["bombs"] = bombs;
        b["orderStoppingDistance"] = Unit::kOrderStoppingDistance;
        b["unitTags"] = {{"master", own.masterClientUnit}, {"client", own.clientUnit}};
        if (NetworkSystem* ns = NetworkSystem::find(w)) {
            json refused = json::object();
            for (const char* call : {"MoveSelectedRPC", "BombRPC"}) {
                auto it = ns->refusals().find(call);
                refused[call] = it == ns->refusals().end() ? json::object() : json(it->second);
            }
            b["ordersRefused"] = refused["MoveSelectedRPC"];
            b["bombsRefused"] = refused["BombRPC"];
        }
    }

    struct Arrival {
        int arrived = 0, died = 0, superseded = 0, givenUp = 0;
        float maxDistance = 0;
    };
    uint64_t followFor_ = 0;
    Ref<CastleMultiplayer> sideOf_[2];
    bool sideTaken_[2] = {false, false};
    json lastOrders_[2], lastBombs_[2];
    std::unordered_map<uint64_t, Followed> followed_;
    Arrival arrival_[2];

    // The castle whose end was recorded; a later match has a new one.
    uint64_t frozen_ = 0;
    uint64_t sidesFor_ = 0;
    Ref<CastleMultiplayer> masters_, clients_;
    // Units seen per side (master's, client's) in the match of castle seenFor_.
    uint64_t seenFor_ = 0;
    std::unordered_set<uint64_t> seen_[2];
    std::map<std::string, int> types_[2];
};

}  // namespace

int OnlineReport::matchesLeft() {
    int done = 0;
    for (auto& m : state().matches) done += m.contains("left");
    return done;
}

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

void OnlineReport::searchStarted() {
    State& s = state();
    World* w = World::currentOrNull();
    if (w) s.searchStartedAt = w->time().time;
}

void OnlineReport::matchStarted() {
    State& s = state();
    World* w = World::currentOrNull();
    if (!w || s.searchStartedAt < 0) return;
    current()["startGameWait"] = w->time().time - s.searchStartedAt;
    s.searchStartedAt = -1;
}

void OnlineReport::left(const std::string& how) {
    json& m = current();
    if (m.contains("left")) return;
    m["left"] = how;
    log::info("online: left the match (" + how + ")");
    if (World* w = World::currentOrNull()) m["leftAt"] = w->time().time;
}

void OnlineReport::roomRefused(const std::string& why, int attempt, int retries) {
    ++state().roomsRefused;
    log::info("online: the server refused a room (" + why + "); trying again (" + std::to_string(attempt) + " of " +
              std::to_string(retries) + ")");
}

void OnlineReport::searchFailed(const std::string& why) {
    State& s = state();
    ++s.searchesFailed;
    ++s.roomsRefused;  // the last try's
    s.lastSearchFailure = why;
    s.searchStartedAt = -1;
    log::warn("online: no room to play in (" + why + "); back in the menu");
}

int OnlineReport::searchesFailed() { return state().searchesFailed; }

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
    out["searches"] = {{"roomsRefused", s.roomsRefused}, {"failed", s.searchesFailed}};
    if (!s.lastSearchFailure.empty()) out["searches"]["lastFailure"] = s.lastSearchFailure;
    if (MainMenu* mm = w.findObjectOfType<MainMenu>()) {
        auto shown = [](const Ref<SceneObject>& o) { return o && o->activeInHierarchy(); };
        out["menu"] = {{"mainPanel", shown(mm->mainUI)},
                       {"searchingPanel", shown(mm->searchingPanel)},
                       {"isConnecting", mm->isConnecting}};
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
    if (!runOnce("online run hooks")) return;
    RunHooks::sceneLoaded().push_back([](World& w, const std::string& name) {
        state().scenes.push_back(name);
        w.system<ExitWatch>();
        w.system<BattleWatch>();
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
