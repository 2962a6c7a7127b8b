// The online box selection while dragging: one frame's selection pass over N networked units
// (half of each side) under a box that grows with the drag, the selection cleared before each
// frame so every unit of the own side inside is picked again (the worst case of a drag).
//
//   BM_BoxSelectDrag/N   the selection pass of one drag frame (aim: <= 0.5 ms at N = 1000)
//   BM_ProjectOnly/N     reference: projecting the same N positions to the screen, nothing else
//
// Report BM_BoxSelectDrag as a ratio to BM_ProjectOnly of the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "online/battle/box_select_units.h"
#include "online/battle/unit.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/render/camera.h"

namespace kelm {
namespace {

struct Field {
    World w;
    Camera* cam = nullptr;
    BoxSelectUnits* box = nullptr;
    std::vector<Unit*> units;

    explicit Field(int n) {
        SceneObject* co = w.createObject("camera");
        co->setPosition({0, 60, -60});
        co->setRotation(Quat::euler(45, 0, 0));
        cam = co->addComponent<Camera>();
        cam->isMain = true;
        box = w.createObject("castle")->addComponent<BoxSelectUnits>();
        box->targetTag = "Master Unit";
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> x(-80, 80), z(-40, 40);
        for (int i = 0; i < n; ++i) {
            SceneObject* o = w.createObject("unit");
            o->setPosition({x(rng), 0, z(rng)});
            o->setTag(i % 2 ? "Master Unit" : "Client Unit");
            units.push_back(o->addComponent<Unit>());
        }
        w.step(0);
    }
};

void BM_BoxSelectDrag(benchmark::State& st) {
    Field f(static_cast<int>(st.range(0)));
    const Rect px = f.cam->pixelRect();
    const Vec2 start{px.width * 0.2f, px.height * 0.2f};
    int frame = 0, selected = 0;
    for (auto _ : st) {
        st.PauseTiming();
        for (Unit* u : f.units) u->selected = false;
        const float t = static_cast<float>(frame++ % 60) / 60.0f;
        const Vec2 now{start.x + t * px.width * 0.6f, start.y + t * px.height * 0.6f};
        st.ResumeTiming();
        f.box->SelectInBox(start, now, *f.cam);
        st.PauseTiming();
        for (Unit* u : f.units) selected += u->selected;
        st.ResumeTiming();
    }
    st.counters["selected_per_frame"] = benchmark::Counter(static_cast<double>(selected) / static_cast<double>(frame));
}

void BM_ProjectOnly(benchmark::State& st) {
    Field f(static_cast<int>(st.range(0)));
    float sink = 0;
    for (auto _ : st) {
        for (Unit* u : f.units) sink += f.cam->worldToScreenPoint(u->gameObject().position()).x;
        benchmark::DoNotOptimize(sink);
    }
}

BENCHMARK(BM_BoxSelectDrag)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectOnly)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelm

BENCHMARK_MAIN();
