// Crowd cost on a battle-sized field: two armies of 1,000 walking through each other between two
// castles of wall segments, on a 200 x 80 mesh. One iteration is one crowd step of 1/60 s
// (NavSystem::stepCrowd: the pre-pass over the agents, the crowd's own update, the write-back to
// the objects). Counters: agents on the mesh, their mean speed over the timed frames (to show
// the armies really walk rather than jam), the share of agents overlapping a neighbour by more
// than half a radius at the end.
//
// Arguments: avoidance quality (0 none .. 4 high), collision query range in radii,
// 1 = path shortcuts (visibility and topology optimisation) on, the crowd's largest agent radius
// in tenths (it sizes the crowd's neighbour grid), and the avoidance sampling shape written as
// directions x 100 + rings x 10 + depth (0 = the quality preset's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/app/log.h"
#include "platform/core/world.h"
#include "platform/nav/nav_agent.h"
#include "platform/nav/nav_mesh_surface.h"
#include "platform/nav/nav_obstacle.h"
#include "platform/nav/nav_system.h"

namespace {

using namespace kelm;

constexpr float kDt = 1.0f / 60.0f;
constexpr int kArmy = 1000;

struct Battlefield {
    World w;
    NavSystem& nav = w.system<NavSystem>();
    std::vector<NavAgent*> agents;
    std::vector<Vec3> goals;

    explicit Battlefield(const NavCrowdSettings& cs) {
        nav.setCrowdSettings(cs);
        SceneObject* ground = w.createObject("Battle ground");
        ground->addComponent<NavMeshSurface>()->size = {200, 0, 80};
        // Each castle: a wall of segments with a gate gap, as in a battle scene.
        for (int side : {-1, 1}) {
            for (int i = 0; i < 8; ++i) {
                float z = -35 + 10.0f * i;
                if (i == 3 || i == 4) continue;  // the gate
                SceneObject* seg = w.createObject("Segment");
                seg->setPosition({side * 96.0f, 2, z + 5});
                seg->addComponent<NavObstacle>()->size = {3, 4, 9};
            }
        }
        nav.build(w);
        // The armies start facing each other across the middle and walk to the far side.
        uint32_t seed = 7;
        auto rnd = [&] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
        };
        for (int side : {-1, 1}) {
            for (int i = 0; i < kArmy; ++i) {
                int row = i / 40, col = i % 40;
                Vec3 at{side * (12.0f + 1.4f * row), 0, -29 + 1.5f * col + 0.3f * rnd()};
                SceneObject* o = w.createObject(side < 0 ? "Knight" : "Enemy");
                o->setPosition(at);
                auto* a = o->addComponent<NavAgent>();
                a->speed = 3.0f + rnd();
                a->stoppingDistance = 1.5f;
                agents.push_back(a);
                goals.push_back({-side * (80.0f + 8 * rnd()), 0, at.z + 10 * (rnd() - 0.5f)});
            }
        }
        for (size_t i = 0; i < agents.size(); ++i) agents[i]->setDestination(goals[i]);
        for (int i = 0; i < 60; ++i) nav.onAdvance(w, kDt);  // plans and first steps
    }
};

void BM_CrowdStep(benchmark::State& state) {
    log::Capture quiet(false);
    NavCrowdSettings cs;
    cs.avoidance = static_cast<AvoidanceQuality>(state.range(0));
    cs.collisionQueryRange = static_cast<float>(state.range(1));
    cs.optimizeVisibility = cs.optimizeTopology = state.range(2) != 0;
    cs.maxAgentRadius = static_cast<float>(state.range(3)) / 10.0f;
    const int shape = static_cast<int>(state.range(4));
    cs.sampleDirections = shape / 100;
    cs.sampleRings = shape / 10 % 10;
    cs.sampleDepth = shape % 10;
    auto field = std::make_unique<Battlefield>(cs);
    std::vector<Vec3> before;
    for (auto* a : field->agents) before.push_back(a->gameObject().position());
    int frames = 0;
    double crowdMs = 0, ownMs = 0;
    for (auto _ : state) {
        field->nav.stepCrowd(field->w, kDt);
        ++frames;
        const auto& t = field->nav.lastStepTimes();
        crowdMs += t.crowd;
        ownMs += t.prepare + t.writeBack;
    }
    // Of the step: the library's crowd update, and our passes over the agents around it.
    state.counters["crowd_ms"] = crowdMs / std::max(frames, 1);
    state.counters["sync_ms"] = ownMs / std::max(frames, 1);
    double walked = 0;
    for (size_t i = 0; i < field->agents.size(); ++i)
        walked += distance(field->agents[i]->gameObject().position(), before[i]);
    state.counters["agents"] = field->nav.crowdAgentCount();
    state.counters["mean_speed"] = walked / field->agents.size() / std::max(frames * kDt, 1e-6f);
    // Overlaps: agents closer than one radius to a neighbour (sorted sweep along x).
    std::vector<Vec3> p;
    for (auto* a : field->agents) p.push_back(a->gameObject().position());
    std::sort(p.begin(), p.end(), [](Vec3 a, Vec3 b) { return a.x < b.x; });
    int overlapping = 0;
    const float r = 0.5f;
    for (size_t i = 0; i < p.size(); ++i)
        for (size_t j = i + 1; j < p.size() && p[j].x - p[i].x < r; ++j)
            if (Vec3{p[j].x - p[i].x, 0, p[j].z - p[i].z}.length() < r) {
                ++overlapping;
                break;
            }
    state.counters["overlap_share"] = static_cast<double>(overlapping) / p.size();
}

// Fixed iteration counts keep every setting on the same stretch of the battle (the armies meet
// and pass through each other during it).
BENCHMARK(BM_CrowdStep)
    ->ArgNames({"quality", "range", "shortcuts", "maxradius", "samples"})
    // The library's own sample settings: good avoidance, neighbours within 12 radii.
    ->Args({3, 12, 1, 10, 0})
    ->Args({1, 12, 1, 10, 0})
    // Each avoidance quality at the default range of 4 radii.
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4}, {1}, {10}, {0}})
    // Range, shortcuts and the neighbour grid at low quality.
    ->Args({1, 6, 1, 10, 0})
    ->Args({1, 3, 1, 10, 0})
    ->Args({1, 4, 0, 10, 0})
    ->Args({1, 4, 1, 5, 0})
    // Coarser sampling than the low preset (5 x 2 x 1 = 11 candidates).
    ->Args({1, 4, 1, 10, 611})
    ->Args({1, 4, 1, 10, 411})
    ->Args({1, 3, 1, 10, 611})
    // No sampling at all: agents only push apart (separation and contact resolution).
    ->Args({0, 4, 0, 10, 0})
    ->Args({0, 3, 0, 10, 0})
    ->Iterations(600)
    ->Unit(benchmark::kMillisecond);

// Units that chase: every agent sets a slightly different destination every frame (a moving
// enemy), at the default settings.
void BM_CrowdStepRetargetEveryFrame(benchmark::State& state) {
    log::Capture quiet(false);
    Battlefield field{NavCrowdSettings{}};
    int frame = 0;
    for (auto _ : state) {
        float wobble = 0.5f * std::sin(frame++ * 0.05f);
        for (size_t i = 0; i < field.agents.size(); ++i)
            field.agents[i]->setDestination(field.goals[i] + Vec3{wobble, 0, wobble});
        field.nav.stepCrowd(field.w, kDt);
    }
    state.counters["agents"] = field.nav.crowdAgentCount();
}
BENCHMARK(BM_CrowdStepRetargetEveryFrame)->Iterations(600)->Unit(benchmark::kMillisecond);

// A battle where three agents in four stand and fight (stopped): the standing ones skip the
// avoidance sampling.
void BM_CrowdStepMostlyStanding(benchmark::State& state) {
    log::Capture quiet(false);
    Battlefield field{NavCrowdSettings{}};
    for (size_t i = 0; i < field.agents.size(); ++i)
        if (i % 4 != 0) field.agents[i]->setIsStopped(true);
    double crowdMs = 0;
    int frames = 0;
    for (auto _ : state) {
        field.nav.stepCrowd(field.w, kDt);
        crowdMs += field.nav.lastStepTimes().crowd;
        ++frames;
    }
    state.counters["crowd_ms"] = crowdMs / std::max(frames, 1);
}
BENCHMARK(BM_CrowdStepMostlyStanding)->Iterations(600)->Unit(benchmark::kMillisecond);

// The whole navigation advance of a frame (tile cache included) at the default settings.
void BM_NavAdvance(benchmark::State& state) {
    log::Capture quiet(false);
    Battlefield field{NavCrowdSettings{}};
    for (auto _ : state) field.nav.onAdvance(field.w, kDt);
    state.counters["agents"] = field.nav.crowdAgentCount();
}
BENCHMARK(BM_NavAdvance)->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_BuildBattlefieldMesh(benchmark::State& state) {
    log::Capture quiet(false);
    World w;
    NavSystem& nav = w.system<NavSystem>();
    w.createObject("Battle ground")->addComponent<NavMeshSurface>()->size = {200, 0, 80};
    for (int i = 0; i < 12; ++i) {
        SceneObject* seg = w.createObject("Segment");
        seg->setPosition({-96.0f + (i % 2) * 192, 2, -30.0f + 10 * (i / 2)});
        seg->addComponent<NavObstacle>()->size = {3, 4, 9};
    }
    for (auto _ : state) benchmark::DoNotOptimize(nav.build(w));
    state.counters["polygons"] = nav.lastBuild().polygons;
    state.counters["tiles"] = nav.lastBuild().tiles;
}
BENCHMARK(BM_BuildBattlefieldMesh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
