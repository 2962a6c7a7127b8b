// Ray casts and fixed steps on a crowded battlefield: 2,000 units moving every frame.
//
//   kelm_bench_physics --benchmark_filter=Raycast
//
// BM_Raycast10kAgainst2kMovingUnits is the figure that matters: one frame's worth of moving
// every unit, syncing, then 10,000 casts (half picking rays from an elevated camera, half
// straight down), with the sync included in the time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "platform/core/world.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"

namespace kelm {
namespace {

constexpr float kField = 160;  // units stand within ±80 m

struct Battlefield {
    World world;
    std::vector<SceneObject*> units;
    std::mt19937 rng{12345};

    explicit Battlefield(int unitCount, bool childColliders) {
        registerPhysicsTypes();
        SceneObject* ground = world.createObject("Ground");
        ground->setTag("Battle ground");
        auto mesh = std::make_unique<MeshCollider>();
        mesh->size = {200, 200};
        ground->attach(std::move(mesh));
        std::uniform_real_distribution<float> pos(-kField / 2, kField / 2);
        for (int i = 0; i < unitCount; ++i) {
            SceneObject* u = world.createObject("Unit");
            u->setTag(i % 2 ? "Enemy" : "Knight");
            u->setPosition({pos(rng), 0, pos(rng)});
            SceneObject* holder = u;
            if (childColliders) holder = world.createObject("Body", u);
            auto cap = std::make_unique<CapsuleCollider>();
            cap->radius = 0.4f;
            cap->height = 1.8f;
            cap->center = {0, 0.9f, 0};
            holder->attach(std::move(cap));
            units.push_back(u);
        }
    }

    // Every unit walks up to 0.1 m, as a crowd does in one frame.
    void moveUnits() {
        std::uniform_real_distribution<float> step(-0.1f, 0.1f);
        for (SceneObject* u : units) {
            Vec3 p = u->position();
            p.x = std::clamp(p.x + step(rng), -kField / 2, kField / 2);
            p.z = std::clamp(p.z + step(rng), -kField / 2, kField / 2);
            u->setPosition(p);
        }
    }
};

// Rays aimed like screen picks from a camera 40 m up and 60 m behind the field, and straight
// down casts (random ground points, as the wander logic uses).
std::vector<Ray> makeRays(int count, std::mt19937& rng) {
    std::uniform_real_distribution<float> pos(-kField / 2, kField / 2);
    std::vector<Ray> rays;
    rays.reserve(count);
    Vec3 eye{0, 40, -60};
    for (int i = 0; i < count; ++i) {
        Vec3 target{pos(rng), 0, pos(rng)};
        if (i % 2 == 0)
            rays.push_back({eye, (target - eye).normalized()});
        else
            rays.push_back({target + Vec3{0, 50, 0}, {0, -1, 0}});
    }
    return rays;
}

void BM_Raycast10kAgainst2kMovingUnits(benchmark::State& state) {
    const bool children = state.range(0) != 0;
    Battlefield field(2000, children);
    std::vector<Ray> rays = makeRays(10000, field.rng);
    int64_t hits = 0, unitHits = 0, casts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        field.moveUnits();
        state.ResumeTiming();
        Physics::syncTransforms();
        for (const Ray& r : rays) {
            RaycastHit hit;
            if (Physics::raycast(r, hit)) {
                ++hits;
                unitHits += hit.tag() != "Battle ground";
            }
        }
        casts += static_cast<int64_t>(rays.size());
    }
    state.counters["casts/s"] =
        benchmark::Counter(static_cast<double>(casts), benchmark::Counter::kIsRate);
    state.counters["hit%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(casts);
    state.counters["unit hit%"] =
        100.0 * static_cast<double>(unitHits) / static_cast<double>(casts);
    state.SetLabel(children ? "colliders on child objects" : "colliders on unit roots");
}
BENCHMARK(BM_Raycast10kAgainst2kMovingUnits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The casts alone on a still field (no sync work), for comparison.
void BM_Raycast10kAgainst2kStillUnits(benchmark::State& state) {
    Battlefield field(2000, false);
    std::vector<Ray> rays = makeRays(10000, field.rng);
    PhysicsWorld& physics = field.world.system<PhysicsWorld>();
    for (int i = 0; i < 10; ++i) physics.onFixedStep(field.world, 0.02f);
    for (auto _ : state) {
        for (const Ray& r : rays) {
            RaycastHit hit;
            benchmark::DoNotOptimize(Physics::raycast(r, hit));
        }
    }
}
BENCHMARK(BM_Raycast10kAgainst2kStillUnits)->Unit(benchmark::kMillisecond);

// The sync alone: 2,000 moved colliders brought up to date.
void BM_Sync2kMovedColliders(benchmark::State& state) {
    Battlefield field(2000, false);
    for (auto _ : state) {
        state.PauseTiming();
        field.moveUnits();
        state.ResumeTiming();
        Physics::syncTransforms();
    }
}
BENCHMARK(BM_Sync2kMovedColliders)->Unit(benchmark::kMicrosecond);

// The compare when nothing moved (every query of a later frame pays this once).
void BM_Sync2kStillColliders(benchmark::State& state) {
    Battlefield field(2000, false);
    Physics::syncTransforms();
    for (auto _ : state) Physics::syncTransforms();
}
BENCHMARK(BM_Sync2kStillColliders)->Unit(benchmark::kMicrosecond);

// One fixed step with 2,000 moving units and 50 arrows (bodies with trigger colliders) in flight.
void BM_FixedStep2kUnits50Arrows(benchmark::State& state) {
    Battlefield field(2000, false);
    std::uniform_real_distribution<float> pos(-kField / 2, kField / 2);
    std::vector<Rigidbody*> arrows;
    for (int i = 0; i < 50; ++i) {
        SceneObject* a = field.world.createObject("Arrow");
        a->setPosition({pos(field.rng), 1.2f, pos(field.rng)});
        auto cap = std::make_unique<CapsuleCollider>();
        cap->isTrigger = true;
        cap->radius = 0.05f;
        cap->height = 0.6f;
        cap->direction = CapsuleDirection::Z;
        a->attach(std::move(cap));
        auto rb = std::make_unique<Rigidbody>();
        rb->useGravity = false;
        arrows.push_back(static_cast<Rigidbody*>(a->attach(std::move(rb))));
    }
    PhysicsWorld& physics = field.world.system<PhysicsWorld>();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        field.moveUnits();
        if (n++ % 100 == 0)  // send the arrows back across the field now and then
            for (Rigidbody* rb : arrows) {
                rb->owner()->setPosition({pos(field.rng), 1.2f, -kField / 2});
                rb->setVelocity({0, 0, 20});
            }
        state.ResumeTiming();
        physics.onFixedStep(field.world, 0.02f);
    }
    state.counters["trigger enters"] = static_cast<double>(physics.stats().triggerEnters);
}
BENCHMARK(BM_FixedStep2kUnits50Arrows)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelm

BENCHMARK_MAIN();
