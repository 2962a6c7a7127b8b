// The online battle's costs, on the real content (the "Online Battle" scene, the online castle
// and unit templates), headless, against a room server embedded in the process. The other peer
// of each match is a bare NetSession in the same process (no world of its own).
//
//   BM_SinglePlayerFrame/1000  the reference: the single-player battle's frame with 2 x 500
//                              units fighting (the same set-up as the battle benchmark's)
//   BM_MasterFrame/1000        the master's frame with 2 x 500 networked units fighting: the
//                              simulation, the unit stream written at 3 per second, the
//                              session's send. The castles' per-side unit cap is 500, so
//                              wizards' skeletons only fill the places of the dead. Counters: stream_B_per_unit (payload bytes of one
//                              unit update, averaged over the run), stream_B_per_archer and
//                              stream_B_per_soldier (from the archers-only and soldiers-only
//                              runs, /1000/1 and /1000/2)
//   BM_ClientFrame/1000        the client's frame with 1,000 units the bare master owns and
//                              streams (positions that move, health that falls, "Attacking"
//                              that flips): follow mode, stream reads, health bars
//
// Each frame is timed in this thread's CPU time; median_ms is the median frame of the run (the
// mean counts the frames another process slowed). Report each as a ratio to BM_SinglePlayerFrame
// of the same run (scripts/bench-online runs the set several times and prints min/median/max of
// the ratios). The single-player and master frames also count crowd_ms (the navigation crowd's
// step per frame, within the frame, in wall time), agents and standing (agents in the crowd and
// those held out of its update, per frame), so that the crowd's part of the gap shows apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "battle/character.h"
#include "bench/content.h"
#include "battle/manager.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/unit.h"
#include "platform/app/screen.h"
#include "platform/core/random.h"
#include "platform/core/scene_object.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/nav/nav_agent.h"
#include "platform/nav/nav_system.h"
#include "platform/net/net_session.h"
#include "platform/netbind/network_system.h"
#include "platform/prefs/prefs_store.h"
#include "platform/scene/content_library.h"
#include "platform/scene/loader.h"
#include "platform/scene/scene_manager.h"
#include "runner.h"
#include "server/server.h"
#include "wiring.h"

namespace kelm {
namespace {

constexpr float kDt = 1.0f / 60;
using Clock = std::chrono::steady_clock;

// This thread's CPU seconds: the machine is shared, and wall time would count the frames of
// whatever else runs. The embedded server has a thread of its own, outside the figure.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The timed frames' CPU times: their median (median_ms) shrugs off the frames that another
// process's load slowed, which the mean keeps.
struct FrameCost {
    std::vector<double> ms;
    void report(benchmark::State& state) {
        if (ms.empty()) return;
        std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
    }
};

// One timed frame of the world.
void timedStep(benchmark::State& state, World& w, FrameCost& cost) {
    const double t0 = threadSeconds();
    Input::beginFrame();
    w.step(kDt);
    const double t = threadSeconds() - t0;
    state.SetIterationTime(t);
    cost.ms.push_back(t * 1000);
}

using bench::content;

void freshProcessState() {
    content();
    PrefsStore::setCurrent(PrefsStore::openInMemory());
    Random::seed(1);
    Input::reset();
    Screen::setSize(1280, 720);
    Time::setTimeScale(1);
    CastleMultiplayer::LocalCastle = nullptr;
}

net::SessionSettings quiet() {
    net::SessionSettings s;
    s.log = [](std::string_view) {};
    return s;
}

// Blocks of both armies facing each other across the middle, 25 ranks deep, 1.3 apart.
Vec3 armySlot(int side, int i, int perSide) {
    const int rows = std::max(20, (perSide + 24) / 25);
    const float dz = std::min(1.3f, 50.0f / static_cast<float>(rows));
    const float z0 = -0.5f * static_cast<float>(rows) * dz;
    const float x = (side == 0 ? 6.0f : -6.0f) + (side == 0 ? 1.0f : -1.0f) * static_cast<float>(i / rows) * 1.3f;
    return {x, 0.25f, z0 + static_cast<float>(i % rows) * dz};
}

// The bare session speaks the wire's own vector types.
wire::Vec3 wv(Vec3 v) { return {v.x, v.y, v.z}; }
wire::Quat wq(Quat q) { return {q.x, q.y, q.z, q.w}; }

// What the game sends with a castle's creation (the content digest both peers must share).
std::vector<net::Value> castleData(World& w) {
    auto& f = NetworkSystem::creationData();
    return f ? f(w, "Online castle") : std::vector<net::Value>{};
}

// The crowd's share of the timed frames.
struct CrowdTally {
    double ms = 0, agents = 0, standing = 0;
    int frames = 0;
    void add(World& w) {
        const NavSystem::StepTimes& t = w.system<NavSystem>().lastStepTimes();
        ms += t.prepare + t.crowd + t.writeBack;
        agents += t.agents;
        standing += t.standing;
        ++frames;
    }
    void report(benchmark::State& state) const {
        const double n = std::max(frames, 1);
        state.counters["crowd_ms"] = ms / n;
        state.counters["agents"] = agents / n;
        state.counters["standing"] = standing / n;
    }
};

void step(World& w, net::NetSession* bare = nullptr) {
    Input::beginFrame();
    w.step(kDt);
    if (bare) {
        bare->service();
        bare->flush();
    }
}

bool pumpUntil(World& w, net::NetSession* bare, const std::function<bool()>& done, double seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (Clock::now() < deadline) {
        step(w, bare);
        if (done()) return true;
    }
    return false;
}

// An embedded server, this process's world in a room with a bare peer, and the battle scene.
struct Room {
    std::unique_ptr<server::Server> srv;
    std::unique_ptr<World> world;
    std::unique_ptr<net::NetSession> bare;
    bool ok = false;

    explicit Room(bool worldIsMaster) {
        freshProcessState();
        server::ServerSettings ss;
        ss.port = 0;
        ss.log = [](std::string_view) {};
        ss.maxObjectsPerRoom = 8192;  // 1,000 units and their spawn effects at once
        srv = std::make_unique<server::Server>(ss);
        if (!srv->start()) return;
        net::ConnectSettings cs;
        cs.port = srv->port();
        cs.embedFallback = false;
        NetworkSystem::connectSettings() = cs;
        world = std::make_unique<World>();
        RunOptions opts;
        opts.headless = true;
        installSystems(*world, opts);
        World& w = *world;
        SceneManager::loadSceneNow(w, "Online Battle");
        // The benchmark starts the castles itself; the scene's start sequence would wait for a
        // "StartGame" the bare peer never sends.
        if (SceneObject* ig = w.find("Initialize game")) ig->setActive(false);
        bare = std::make_unique<net::NetSession>(quiet());
        bare->setSendRate(30);
        bare->setStreamRate(3);
        NetworkSystem& ns = NetworkSystem::of(w);
        ns.session().setSendRate(30);
        ns.session().setStreamRate(3);
        ns.connect("1");
        bare->connect(cs, "1");
        if (!pumpUntil(w, bare.get(), [&] { return ns.session().isConnected() && bare->isConnected(); })) return;
        net::NetSession& first = worldIsMaster ? ns.session() : *bare;
        net::NetSession& second = worldIsMaster ? *bare : ns.session();
        first.createRoom();
        if (!pumpUntil(w, bare.get(), [&] { return first.inRoom(); })) return;
        second.joinRandomRoom();
        if (!pumpUntil(w, bare.get(), [&] { return second.inRoom() && first.playerCount() == 2; })) return;
        ok = true;
    }

    ~Room() {
        world.reset();
        bare.reset();
        if (srv) srv->stop();
        PrefsStore::setCurrent(nullptr);
        CastleMultiplayer::LocalCastle = nullptr;
    }
};

// The master's battle: both castles, Initialize on both, 2 x perSide units of the given troop
// indices placed in blocks, 240 frames run so that the lines meet and fight.
struct MasterBattle : Room {
    CastleMultiplayer* mine = nullptr;
    CastleMultiplayer* theirs = nullptr;

    MasterBattle(int units, const std::vector<int>& troops) : Room(true) {
        if (!ok) return;
        ok = false;
        World& w = *world;
        NetworkSystem& ns = NetworkSystem::of(w);
        ns.instantiate("Online castle", {40, 0, 0}, Quat::euler(0, 180, 0));
        bare->instantiate("Online castle", wv({-40, 0, 0}), wq(Quat::identity()), 0, castleData(w));
        if (!pumpUntil(w, bare.get(), [&] { return w.findObjectsOfType<CastleMultiplayer>().size() == 2; })) return;
        for (CastleMultiplayer* c : w.findObjectsOfType<CastleMultiplayer>()) (c->ownedLocally() ? mine : theirs) = c;
        for (CastleMultiplayer* c : {mine, theirs}) c->Initialize();
        for (CastleMultiplayer* c : {mine, theirs})
            for (auto& p : c->castleParts) p.strength *= 1000;  // no end while the frames are timed
        const int perSide = units / 2;
        // The master's own per-side cap holds the battle at 2 x perSide, summoned skeletons
        // included: the same number of units as the single-player frame it is compared with
        // (uncapped, the wizards' skeletons grow the mixed battle to ~1,350).
        for (CastleMultiplayer* c : {mine, theirs}) c->maxUnitsPerSide = perSide;
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < perSide; ++i) {
                CastleMultiplayer* c = side == 0 ? mine : theirs;
                const int t = troops[static_cast<size_t>(i) % troops.size()];
                SceneObject* u = c->SpawnUnit(armySlot(side, i, perSide), side == 0, t);
                if (Unit* unit = u ? u->getComponent<Unit>() : nullptr) unit->health *= 25;
            }
        for (int i = 0; i < 240; ++i) step(w, bare.get());
        ok = w.findObjectsOfType<Unit>().size() >= static_cast<size_t>(units * 9 / 10);
    }
};

void BM_SinglePlayerFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    freshProcessState();
    {
        World w;
        RunOptions opts;
        opts.headless = true;
        installSystems(w, opts);
        SceneManager::loadSceneNow(w, "GameScene");
        w.step(kDt);
        if (SceneObject* s = w.find("Enemy spawner")) s->setActive(false);
        if (SceneObject* m = Manager::StartMenu.get()) m->setActive(false);
        Time::setTimeScale(1);
        ContentLibrary& lib = content();
        SceneObject* knight = w.system<TemplateCache>().get("Swordsman", lib);
        SceneObject* enemy = w.system<TemplateCache>().get("Raider", lib);
        const int perSide = n / 2;
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < perSide; ++i) {
                Vec3 p = armySlot(side, i, perSide);
                p.y = 0;
                p.x = -p.x;  // the player's castle stands at negative x in this scene
                SceneObject* u = w.instantiate(side == 0 ? knight : enemy, p, Quat::euler(0, side == 0 ? 90.0f : -90.0f, 0));
                if (auto* c = u->getComponent<Character>()) c->lives *= 25;
            }
        for (int i = 0; i < 240; ++i) step(w);
        CrowdTally crowd;
        FrameCost cost;
        for (auto _ : state) {
            timedStep(state, w, cost);
            crowd.add(w);
        }
        crowd.report(state);
        cost.report(state);
        state.counters["units_alive"] =
            static_cast<double>(w.findWithTag("Knight").size() + w.findWithTag("Enemy").size());
    }
    PrefsStore::setCurrent(nullptr);
}
BENCHMARK(BM_SinglePlayerFrame)->Arg(1000)->Iterations(180)->UseManualTime()->Unit(benchmark::kMillisecond);

// range(1): 0 all five troop types, 1 archers only, 2 soldiers only (swordsmen).
void BM_MasterFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int mix = static_cast<int>(state.range(1));
    std::vector<int> troops = mix == 1 ? std::vector<int>{2} : mix == 2 ? std::vector<int>{0} : std::vector<int>{0, 1, 2, 3, 4};
    MasterBattle b(n, troops);
    if (!b.ok) {
        state.SkipWithError("the master's battle did not start");
        return;
    }
    World& w = *b.world;
    net::NetSession& s = NetworkSystem::of(w).session();
    const auto before = s.stats();
    CrowdTally crowd;
    FrameCost cost;
    for (auto _ : state) {
        timedStep(state, w, cost);
        crowd.add(w);
        b.bare->service();  // the other peer reads, untimed
        b.bare->flush();
    }
    crowd.report(state);
    cost.report(state);
    const auto after = s.stats();
    const double entries = static_cast<double>(after.streamEntriesSent - before.streamEntriesSent);
    const double bytes = static_cast<double>(after.streamBytesSent - before.streamBytesSent);
    const char* name = mix == 1 ? "stream_B_per_archer" : mix == 2 ? "stream_B_per_soldier" : "stream_B_per_unit";
    state.counters[name] = entries > 0 ? bytes / entries : 0;
    state.counters["stream_updates"] = entries;
    state.counters["units_alive"] = static_cast<double>(w.findObjectsOfType<Unit>().size());
    int fighting = 0;
    for (Unit* u : w.findObjectsOfType<Unit>()) fighting += u->attacking() ? 1 : 0;
    state.counters["attacking"] = fighting;
}
BENCHMARK(BM_MasterFrame)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Iterations(180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The unit stream's bytes per unit update, packed (changes against what the reader acknowledged)
// and typed (every value with its tag: the older form) in the same run, on the master's real
// stream of 2 x 500 units: range(0) 0 the five troop types fighting, 1 archers fighting, 2 the
// five types standing (every Unit and agent held after the set-up: nothing changes);
// range(1) 1 packed, 0 typed. Frames paced at 60 per second of real time. Counted over 12 stream
// writes (4 s) after the set-up, payload bytes
// of the stream packets (batch and entry framing included) per entry sent; the 12 writes follow
// one written in the form measured, after the switch. Not timed.
void BM_StreamBytes(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    const bool packed = state.range(1) != 0;
    std::vector<int> troops = scene == 1 ? std::vector<int>{2} : std::vector<int>{0, 1, 2, 3, 4};
    MasterBattle b(1000, troops);
    if (!b.ok) {
        state.SkipWithError("the master's battle did not start");
        return;
    }
    World& w = *b.world;
    net::NetSession& s = NetworkSystem::of(w).session();
    s.setPackedStreams(packed);
    if (scene == 2)
        for (Unit* u : w.findObjectsOfType<Unit>()) {
            u->setEnabled(false);
            if (NavAgent* ag = u->gameObject().getComponent<NavAgent>()) ag->setEnabled(false);
        }
    // Frames at 60 a second of real time, as in the game, so that a stream write sees a third of
    // a second of the battle whatever this machine's speed (a frame slower than that runs late).
    auto next = Clock::now();
    auto paced = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            step(w, b.bare.get());
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    };
    // One write in the new form first, so that the counted ones are in the steady state.
    paced(Clock::now() + std::chrono::milliseconds(700));
    const auto before = s.stats();
    for (auto _ : state) paced(Clock::now() + std::chrono::seconds(4));
    const auto after = s.stats();
    const double entries = static_cast<double>(after.streamEntriesSent - before.streamEntriesSent);
    const double bytes = static_cast<double>(after.streamBytesSent - before.streamBytesSent);
    state.counters["B_per_update"] = entries > 0 ? bytes / entries : 0;
    state.counters["full_share"] =
        entries > 0 ? static_cast<double>(after.streamFullSent - before.streamFullSent) / entries : 0;
    state.counters["updates"] = entries;
    // What comes back: the reader's acknowledgements (and whatever else it sends).
    state.counters["received_B_per_s"] = static_cast<double>(after.bytesReceived - before.bytesReceived) / 4.7;
    state.counters["rejected_at_reader"] = static_cast<double>(b.bare->stats().streamRejected);
}
BENCHMARK(BM_StreamBytes)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The bare master owns the master's castle and n units and streams them as the game does.
void BM_ClientFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Room r(false);
    if (!r.ok) {
        state.SkipWithError("the client's room did not start");
        return;
    }
    World& w = *r.world;
    NetworkSystem& ns = NetworkSystem::of(w);
    net::NetSession& bare = *r.bare;
    bare.instantiate("Online castle", wv({40, 0, 0}), wq(Quat::euler(0, 180, 0)), 0, castleData(w));
    ns.instantiate("Online castle", {-40, 0, 0}, Quat::identity());
    static const char* kinds[] = {"Online Swordsman", "Online Spearman", "Online Archer", "Online Knight", "Online Wizard"};
    struct Moving {
        Vec3 p;
        float health;
        bool archer;
    };
    auto units = std::make_shared<std::vector<Moving>>();
    std::vector<net::NetView*> views;
    const int perSide = n / 2;
    for (int i = 0; i < n; ++i) {
        const int side = i % 2, k = i / 2;
        const char* kind = kinds[static_cast<size_t>(k) % 5];
        units->push_back({armySlot(side, k, perSide), 2000, k % 5 == 2});
        net::NetView* v = bare.instantiate(kind, wv(units->back().p), wq(Quat::euler(0, side == 0 ? -90.0f : 90.0f, 0)), 0);
        if (!v) continue;
        const size_t idx = units->size() - 1;
        v->setStreamHandler([units, idx, side](net::NetView&, net::StateStream& s) {
            Moving& m = (*units)[idx];
            // Walk toward the other side, lose a little health, fight every other update.
            m.p.x += side == 0 ? -0.4f : 0.4f;
            m.health -= 3;
            s.sendNext(m.health);
            s.sendNext(wv(m.p));
            s.sendNext(wq(Quat::euler(0, side == 0 ? -90.0f : 90.0f, 0)));
            s.sendNext(static_cast<int>(m.health) % 2 == 0);
            if (m.archer) s.sendNext(wire::Vec3{0, 120, 550});
        });
        views.push_back(v);
    }
    // The client's side for every other unit ("SetLocalState" true), as the master sends it.
    for (size_t i = 0; i < views.size(); ++i) views[i]->rpc("SetLocalState", net::RpcTarget::Others, i % 2 == 1);
    if (!pumpUntil(w, &bare, [&] { return w.findObjectsOfType<Unit>().size() >= static_cast<size_t>(n); })) {
        state.SkipWithError("the units did not arrive");
        return;
    }
    for (CastleMultiplayer* c : w.findObjectsOfType<CastleMultiplayer>()) c->Initialize();
    // Past every unit's first second: all of them follow the stream.
    for (int i = 0; i < 150; ++i) step(w, &bare);
    FrameCost cost;
    for (auto _ : state) {
        timedStep(state, w, cost);
        bare.service();
        bare.flush();
    }
    cost.report(state);
    int following = 0;
    for (Unit* u : w.findObjectsOfType<Unit>()) following += u->clientStarted ? 1 : 0;
    state.counters["following"] = following;
    state.counters["received_MB"] = static_cast<double>(ns.session().stats().bytesReceived) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ClientFrame)->Arg(1000)->Iterations(180)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelm

BENCHMARK_MAIN();
