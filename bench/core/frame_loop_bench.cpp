// Frame loop costs: many behaviours, many waiting sequences, and template copies made and
// destroyed every frame. Each benchmark reports the time of one World::step.
#include <benchmark/benchmark.h>

#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {
namespace {

// The empty override still gives the world an update to call on each object, so the benchmark
// times the calling and not any work done in it.
struct Empty : Behaviour {
    void update() override {}
};

struct Sleeper : Behaviour {
    Routine sleep() {
        // At 1/60 per step, a wait of 3600 spans 216,000 steps, so timed frames find the sequences
        // waiting and not resuming.
        for (;;) co_await Wait(3600);
    }
};

struct Unit : Behaviour {
    float lives = 100;
    Ref<SceneObject> bar;
    // Subtracting zero keeps lives at 100 however many frames run.
    void update() override { lives -= 0.0f; }
};

void BM_EmptyFrameSteps(benchmark::State& st) {
    World w;
    const int n = static_cast<int>(st.range(0));
    for (int i = 0; i < n; ++i) w.createObject("o")->addComponent<Empty>();
    // One untimed step first keeps first-frame work out of the measured loop.
    w.step(1.0f / 60);
    for (auto _ : st) w.step(1.0f / 60);
    st.counters["objects"] = n;
}
BENCHMARK(BM_EmptyFrameSteps)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WaitingSequences(benchmark::State& st) {
    World w;
    const int n = static_cast<int>(st.range(0));
    for (int i = 0; i < n; ++i) {
        auto* s = w.createObject("s")->addComponent<Sleeper>();
        s->startRoutine(s->sleep());
    }
    w.step(1.0f / 60);
    for (auto _ : st) w.step(1.0f / 60);
    // Read from the world after the loop, so it shows the sequences still held, not the number
    // asked for.
    st.counters["sequences"] = static_cast<double>(w.routineCount());
}
BENCHMARK(BM_WaitingSequences)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CopiesCreatedAndDestroyed(benchmark::State& st) {
    // The library may call this function several times while settling the iteration count, so
    // registration has to tolerate repeats.
    registerComponent<Unit>("BenchUnit").field("lives", &Unit::lives).field("bar", &Unit::bar);
    World w;
    // A small unit: root with a behaviour and two children (health bar, marker).
    SceneObject* proto = w.createDetached("Unit");
    SceneObject* health = w.createDetached("Health");
    health->setParent(proto, false);
    w.createDetached("selected object")->setParent(proto, false);
    proto->addComponent<Unit>()->bar = health;
    const int n = static_cast<int>(st.range(0));
    for (auto _ : st) {
        for (int i = 0; i < n; ++i) {
            SceneObject* c = w.instantiate(proto, Vec3{static_cast<float>(i), 0, 0}, Quat::identity());
            // With n = 1000, one timed iteration is 1000 instantiate and destroy pairs plus a
            // single step.
            w.destroy(c);
        }
        w.step(1.0f / 60);
    }
    st.counters["copies_per_frame"] = n;
}
BENCHMARK(BM_CopiesCreatedAndDestroyed)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelm
