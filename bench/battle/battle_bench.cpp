// The single-player battle's frame step with armies of both sides fighting, on the real content
// (GameScene and its unit templates, navigation, physics, animation, widgets), headless; the
// renderer's frame preparation of that battle; and the re-targeting every unit does at each
// death, with the grid index and with the plain scan.
//
//   BM_BattleFrame/N         counters: crowd_ms (the crowd step per frame), passes_ms (of which
//                            our passes over the agents before and after the crowd's own
//                            update), writeback_ms (of which the write-back to the objects),
//                            paths_ms, neighbours_ms, steering_ms, avoidance_ms, moving_ms (the
//                            crowd's own update in parts, see NavSystem::StepTimes),
//                            standing (agents held in place per frame), blocked (walkers that
//                            hardly moved the step before, per frame), overlaps (pairs of
//                            units closer than 80 % of their radii at the end; overlaps_mean:
//                            over every tenth timed frame, counted untimed), KB_per_unit
//                            (resident memory the armies added; meaningful in the first run of
//                            a process only, later runs reuse freed memory)
//   BM_BattlePrepareFrame/N  RenderQueue::build alone, the frames between stepped untimed
//
// A battle that lasts a whole headless run (no goal, strong castles):
//   kelm --headless --scene GameScene --level 17 --autoplay --seconds 600 --seed 1
//        --content bench/battle/endless     (one command line)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include <algorithm>
#include <cmath>

#include "battle/character.h"
#include "bench/content.h"
#include "battle/manager.h"
#include "battle/target_index.h"
#include "platform/app/screen.h"
#include "platform/core/random.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/nav/nav_agent.h"
#include "platform/nav/nav_mesh_surface.h"
#include "platform/nav/nav_system.h"
#include "platform/prefs/prefs_store.h"
#include "platform/render/camera.h"
#include "platform/render/render_queue.h"
#include "platform/scene/content_library.h"
#include "platform/scene/loader.h"
#include "platform/scene/scene_manager.h"
#include "runner.h"
#include "wiring.h"

namespace kelm {
namespace {

double residentMB() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

using bench::content;

// Both armies in blocks facing each other across the middle of the field, half the units each:
// up to 25 ranks deep (the castles stand 40 from the middle) and 40 files wide, 1.3 apart. Past
// 2,000 units the files go closer and wider, and the walkable field is widened in z to hold them.
void placeArmies(World& w, int n) {
    ContentLibrary& lib = content();
    SceneObject* knight = w.system<TemplateCache>().get("Swordsman", lib);
    SceneObject* enemy = w.system<TemplateCache>().get("Raider", lib);
    const int perSide = n / 2;
    const int ranks = 25;
    const int rows = std::max(40, (perSide + ranks - 1) / ranks);
    const float dz = std::min(1.3f, 106.0f / static_cast<float>(rows));
    const float z0 = -0.5f * static_cast<float>(rows) * dz;
    if (z0 < -30) {
        SceneObject* ground = w.find("Battle ground");
        auto* surface = ground ? ground->getComponent<NavMeshSurface>() : nullptr;
        if (surface) {
            surface->size.z = 2 * (-z0 + 2);
            w.system<NavSystem>().build(w);
        }
    }
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < perSide; ++i) {
            float x = (side == 0 ? -6.0f : 6.0f) +
                      (side == 0 ? -1.0f : 1.0f) * static_cast<float>(i / rows) * 1.3f;
            float z = z0 + static_cast<float>(i % rows) * dz;
            SceneObject* u = w.instantiate(side == 0 ? knight : enemy, {x, 0, z},
                                           Quat::euler(0, side == 0 ? 90.0f : -90.0f, 0));
            // Sturdy enough that the armies stay near full strength while the frames are timed.
            if (auto* c = u->getComponent<Character>()) c->lives *= 25;
        }
}

// Pairs of units standing closer than 80 % of the sum of their radii (a grid of 1-unit cells).
int overlappingAgents(World& w) {
    std::vector<NavAgent*> agents;
    w.findObjectsOfExactType(agents);
    std::unordered_map<long long, std::vector<int>> grid;
    std::vector<Vec3> pos(agents.size());
    auto key = [](int cx, int cz) { return (static_cast<long long>(cx) << 32) ^ (cz & 0xffffffffLL); };
    for (size_t i = 0; i < agents.size(); ++i) {
        pos[i] = agents[i]->gameObject().position();
        grid[key(static_cast<int>(std::floor(pos[i].x)), static_cast<int>(std::floor(pos[i].z)))]
            .push_back(static_cast<int>(i));
    }
    int pairs = 0;
    for (size_t i = 0; i < agents.size(); ++i) {
        int cx = static_cast<int>(std::floor(pos[i].x)), cz = static_cast<int>(std::floor(pos[i].z));
        for (int dx = -1; dx <= 1; ++dx)
            for (int dz = -1; dz <= 1; ++dz) {
                auto it = grid.find(key(cx + dx, cz + dz));
                if (it == grid.end()) continue;
                for (int j : it->second) {
                    if (j <= static_cast<int>(i)) continue;
                    float r = 0.8f * (agents[i]->radius + agents[static_cast<size_t>(j)]->radius);
                    float ddx = pos[i].x - pos[static_cast<size_t>(j)].x;
                    float ddz = pos[i].z - pos[static_cast<size_t>(j)].z;
                    if (ddx * ddx + ddz * ddz < r * r) ++pairs;
                }
            }
    }
    return pairs;
}

// The GameScene with the armies placed and 240 frames run (start-ups, paths planned, the lines
// meet); `body` gets the world, the resident memory before and after the armies.
template <class F>
void withBattle(int n, F&& body) {
    content();
    PrefsStore::setCurrent(PrefsStore::openInMemory());
    Random::seed(1);
    Input::reset();
    Screen::setSize(1280, 720);
    {
        World w;
        RunOptions opts;
        opts.headless = true;
        installSystems(w, opts);
        SceneManager::loadSceneNow(w, "GameScene");
        w.step(1.0f / 60);
        // The benchmark brings its own armies: no waves, no start menu in front.
        if (SceneObject* s = w.find("Enemy spawner")) s->setActive(false);
        if (SceneObject* m = Manager::StartMenu.get()) m->setActive(false);
        Time::setTimeScale(1);
        const double rssScene = residentMB();
        placeArmies(w, n);
        for (int i = 0; i < 240; ++i) {
            Input::beginFrame();
            w.step(1.0f / 60);
        }
        body(w, rssScene, residentMB());
    }
    PrefsStore::setCurrent(nullptr);
}

void BM_BattleFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    withBattle(n, [&](World& w, double rssScene, double rssArmies) {
        double crowdMs = 0, standing = 0, blocked = 0, passesMs = 0, writeBackMs = 0;
        double pathsMs = 0, neighboursMs = 0, steeringMs = 0, avoidanceMs = 0, movingMs = 0;
        int frames = 0;
        double overlapSum = 0;
        int overlapSamples = 0;
        for (auto _ : state) {
            Input::beginFrame();
            w.step(1.0f / 60);
            const NavSystem::StepTimes& t = w.system<NavSystem>().lastStepTimes();
            crowdMs += t.prepare + t.crowd + t.writeBack;
            passesMs += t.prepare + t.writeBack;
            writeBackMs += t.writeBack;
            pathsMs += t.paths;
            neighboursMs += t.neighbours;
            steeringMs += t.steering;
            avoidanceMs += t.avoidance;
            movingMs += t.moving;
            standing += t.standing;
            blocked += t.blocked;
            if (++frames % 10 == 0) {
                state.PauseTiming();
                overlapSum += overlappingAgents(w);
                ++overlapSamples;
                state.ResumeTiming();
            }
        }
        // The crowd step (the pass before, the crowd, the write-back) per frame.
        state.counters["crowd_ms"] = crowdMs / std::max(frames, 1);
        // Of which our passes over the agents around the library's update (joins, arrival,
        // the write-back to the objects).
        state.counters["passes_ms"] = passesMs / std::max(frames, 1);
        state.counters["writeback_ms"] = writeBackMs / std::max(frames, 1);
        // The crowd's own update in parts.
        state.counters["paths_ms"] = pathsMs / std::max(frames, 1);
        state.counters["neighbours_ms"] = neighboursMs / std::max(frames, 1);
        state.counters["steering_ms"] = steeringMs / std::max(frames, 1);
        state.counters["avoidance_ms"] = avoidanceMs / std::max(frames, 1);
        state.counters["moving_ms"] = movingMs / std::max(frames, 1);
        // Agents that stood (held, out of the crowd's update), per frame.
        state.counters["standing"] = standing / std::max(frames, 1);
        // Walkers that hardly moved the step before (they sample every fourth step), per frame.
        state.counters["blocked"] = blocked / std::max(frames, 1);
        state.counters["overlaps"] = overlappingAgents(w);
        state.counters["overlaps_mean"] = overlapSum / std::max(overlapSamples, 1);
        state.counters["units_alive"] =
            static_cast<double>(w.findWithTag("Knight").size() + w.findWithTag("Enemy").size());
        state.counters["rss_MB"] = residentMB();
        state.counters["armies_MB"] = rssArmies - rssScene;
        state.counters["KB_per_unit"] = (rssArmies - rssScene) * 1024.0 / n;
        int fighting = 0;
        std::vector<Character*> units;
        w.findObjectsOfExactType(units);
        for (Character* c : units) fighting += c->animators.getBool("Attacking") ? 1 : 0;
        state.counters["attacking"] = fighting;
        state.counters["kills"] = Manager::enemiesKilled;
    });
}
BENCHMARK(BM_BattleFrame)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Iterations(180)
    ->Unit(benchmark::kMillisecond);

// The renderer's frame preparation (RenderQueue::build) of the battle with real unit templates:
// the frames in between are stepped untimed, so the units walk, fight and animate as in play.
void BM_BattlePrepareFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    withBattle(n, [&](World& w, double, double) {
        RenderQueue q;
        for (auto _ : state) {
            Input::beginFrame();
            w.step(1.0f / 60);
            auto t0 = std::chrono::steady_clock::now();
            q.build(w, Camera::main());
            benchmark::DoNotOptimize(q.instances().data());
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        state.counters["instances"] = q.stats().instances;
        state.counters["posed_parts"] = q.stats().posedParts;
        state.counters["rigs"] = q.stats().rigs;
    });
}
BENCHMARK(BM_BattlePrepareFrame)
    ->Arg(2000)
    ->Iterations(180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One death's re-targeting: every unit of both sides searches again, with its target gone (the
// worst case; a unit whose target is within 2 units skips the search).
void BM_RetargetAll(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool indexed = state.range(1) != 0;
    TargetIndex::enabled = indexed;
    {
        World w;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> x(-60, 60), z(-30, 30);
        std::vector<Character*> all;
        for (int i = 0; i < n; ++i) {
            SceneObject* o = w.createObject("unit");
            o->setTag(i % 2 ? "Knight" : "Enemy");
            o->setPosition({x(rng), 0, z(rng)});
            auto* c = o->addComponent<Character>();
            c->attackTag = i % 2 ? "Enemy" : "Knight";
            all.push_back(c);
        }
        for (auto _ : state) {
            w.system<TargetIndex>().invalidate();  // a death ends the frame's grid
            for (Character* c : all) {
                c->currentTarget = nullptr;
                c->findCurrentTarget();
            }
            benchmark::DoNotOptimize(all.front()->currentTarget.get());
        }
        state.SetComplexityN(n);
        state.counters["per_unit_ns"] = benchmark::Counter(
            static_cast<double>(n),
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    TargetIndex::enabled = true;
}
BENCHMARK(BM_RetargetAll)
    ->ArgsProduct({{200, 1000, 2000, 4000}, {1}})
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetargetAll)
    ->ArgsProduct({{200, 1000, 2000, 4000}, {0}})
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelm

BENCHMARK_MAIN();
