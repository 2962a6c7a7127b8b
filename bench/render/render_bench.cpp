// The renderer with a battle-sized army: 2,000 units of eight primitives each, two castles and
// the field. Reports the CPU time spent preparing a frame (gathering, posing, batching) and the
// draw calls, which must not grow with the number of units.
//
//   BM_PrepareFrame/N   headless: RenderQueue::build, the per-frame CPU work before GL
//   BM_RenderFrame/N    a real window: whole frames (prepare, upload, shadows, draw, glFinish);
//                       counters: draw_calls, prepare_ms, submit_ms, instances
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <memory>

#include "platform/core/world.h"
#include "platform/render/camera.h"
#include "platform/render/light.h"
#include "platform/render/mesh_renderer.h"
#include "platform/render/pose_rig.h"
#include "platform/render/quality_settings.h"
#include "platform/render/render_queue.h"
#include "platform/window/virtual_display.h"
#include "platform/window/window.h"

namespace kelm {
namespace {

// Gives each primitive an object of its own, named after its mesh; a null parent makes it a root,
// so pos is then a world position. The dimensions go into the renderer's size, and the object's
// scale is left alone.
MeshRenderer* prim(World& w, SceneObject* parent, const char* mesh, Vec3 pos, Vec3 size, Color c) {
    SceneObject* o = w.createObject(mesh, parent);
    o->setLocalPosition(pos);
    auto* m = o->addComponent<MeshRenderer>();
    m->mesh = mesh;
    m->size = size;
    m->color = c;
    return m;
}

// Unlike prim, this hangs the renderer on an existing object, so one object can carry several. The
// offset shifts the mesh away from the object's origin, which leaves that origin free to act as
// the joint the part turns about.
MeshRenderer* addMesh(SceneObject* o, const char* mesh, Vec3 offset, Vec3 size, Color c) {
    auto* m = o->addComponent<MeshRenderer>();
    m->mesh = mesh;
    m->offset = offset;
    m->size = size;
    m->color = c;
    return m;
}

// Eight primitives on a posed rig, built like the game's unit templates: the renderers sit on
// the rig's parts (body, head, arms, legs, weapon) under a root with the rig.
SceneObject* soldier(World& w, Vec3 at, bool blue, int i) {
    const Color side = blue ? Color{0.16f, 0.32f, 0.85f, 1} : Color{0.82f, 0.16f, 0.14f, 1};
    SceneObject* root = w.createObject("unit");
    root->setPosition(at);
    root->setLocalEulerAngles({0, blue ? 90.0f : -90.0f, 0});
    auto* rig = root->addComponent<PoseRig>();
    // Mixes states and phases so that neighbours don't share a pose. Unit 20 attacks (20 % 5 == 0)
    // at phase 3/17, about 0.18; the phase stays below 1.
    rig->state = i % 5 == 0 ? "Attack" : "Walk";
    rig->normalizedTime = static_cast<float>(i % 17) / 17;
    rig->speed = 1.2f;
    auto part = [&](const char* name, SceneObject* parent, Vec3 p) {
        SceneObject* o = w.createObject(name, parent);
        o->setLocalPosition(p);
        return o;
    };
    const Color dark{0.3f, 0.26f, 0.22f, 1};
    // The hip joint sits 0.8 up and the 0.8 tall box is centred 0.4 below it, so the leg reaches
    // from the hip down to the ground.
    addMesh(part("legL", root, {-0.14f, 0.8f, 0}), "box", {0, -0.4f, 0}, {0.2f, 0.8f, 0.22f}, dark);
    addMesh(part("legR", root, {0.14f, 0.8f, 0}), "box", {0, -0.4f, 0}, {0.2f, 0.8f, 0.22f}, dark);
    SceneObject* body = part("body", root, {0, 0.8f, 0});
    addMesh(body, "capsule", {0, 0.45f, 0}, {0.55f, 0.95f, 0.4f}, side);
    addMesh(part("head", body, {0, 1, 0}), "sphere", {0, 0.17f, 0}, {0.34f, 0.34f, 0.34f},
            {0.94f, 0.78f, 0.62f, 1});
    SceneObject* armL = part("armL", body, {-0.36f, 0.8f, 0});
    addMesh(armL, "box", {0, -0.3f, 0}, {0.15f, 0.6f, 0.15f}, side);
    // A second renderer on armL itself, so it follows the arm without a joint of its own.
    addMesh(armL, "cylinder", {-0.1f, -0.4f, 0.1f}, {0.55f, 0.08f, 0.55f}, side);
    SceneObject* armR = part("armR", body, {0.36f, 0.8f, 0});
    addMesh(armR, "box", {0, -0.3f, 0}, {0.15f, 0.6f, 0.15f}, side);
    // Parented to armR at -0.6, the lower end of the 0.6 long arm box, so the weapon swings with
    // the arm.
    addMesh(part("weapon", armR, {0, -0.6f, 0.05f}), "box", {0, 0, 0.45f}, {0.07f, 0.05f, 0.9f},
            {0.8f, 0.8f, 0.84f, 1});
    return root;
}

// The raw pointers refer to objects created in world and are usable only while it lives. Units are
// kept in creation order, and march relies on that: even indices are blue, odd ones red.
struct Battle {
    std::unique_ptr<World> world = std::make_unique<World>();
    Camera* camera = nullptr;
    std::vector<SceneObject*> units;
};

// Uses no random numbers, so a given count yields the same scene on every run. The scenery adds 11
// renderers to the eight per unit: 2,000 units make 16,011.
std::unique_ptr<Battle> makeBattle(int units) {
    auto b = std::make_unique<Battle>();
    World& w = *b->world;
    prim(w, nullptr, "plane", {0, 0, 0}, {300, 1, 200}, {0.38f, 0.58f, 0.3f, 1});
    for (float x : {-45.0f, 45.0f}) {
        Color side = x < 0 ? Color{0.16f, 0.32f, 0.85f, 1} : Color{0.82f, 0.16f, 0.14f, 1};
        prim(w, nullptr, "box", {x, 2, 0}, {2, 4, 30}, {0.63f, 0.62f, 0.6f, 1});
        for (float z : {-15.0f, 15.0f}) {
            prim(w, nullptr, "cylinder", {x, 3, z}, {4, 6, 4}, {0.55f, 0.54f, 0.53f, 1});
            prim(w, nullptr, "cone", {x, 7.3f, z}, {4.6f, 2.6f, 4.6f}, side);
        }
    }
    // A field of 80 x 50 units of ground, half each side, about a unit and a half apart.
    const int cols = 50;
    for (int i = 0; i < units; ++i) {
        bool blue = i % 2 == 0;
        // i / 2 is the unit's index within its own side, filling 50 columns before starting a new
        // row. Unit 205 is red with index 102: column 2, row 2, so x = 2 + 1.44 = 3.44 and z = -24
        // + 2.6 = -21.4.
        float x = (blue ? -38.0f : 2.0f) + static_cast<float>((i / 2) % cols) * 0.72f;
        float z = -24.0f + static_cast<float>((i / 2) / cols) * 1.3f;
        b->units.push_back(soldier(w, {x, 0, z}, blue, i));
    }
    SceneObject* sun = w.createObject("sun");
    sun->setRotation(Quat::lookRotation({0.55f, -0.75f, 0.38f}));
    sun->addComponent<Light>();
    SceneObject* cam = w.createObject("camera");
    cam->setPosition({0, 48, -52});
    cam->setLocalEulerAngles({50, 0, 0});
    b->camera = cam->addComponent<Camera>();
    // BM_RenderFrame passes only the world to renderFrame, whereas BM_PrepareFrame hands this
    // camera to the queue directly.
    b->camera->isMain = true;
    return b;
}

// Units walk a little every frame, as in a battle.
void march(Battle& b, int frame) {
    // The sign flips each frame and the two sides move in opposite directions, so every second
    // frame cancels the one before. Positions change each frame, yet the formation doesn't drift
    // however many iterations run.
    const float step = (frame % 2 ? 0.01f : -0.01f);
    for (size_t i = 0; i < b.units.size(); ++i) {
        Vec3 p = b.units[i]->position();
        p.x += (i % 2 == 0) ? step : -step;
        b.units[i]->setPosition(p);
    }
}

void BM_PrepareFrame(benchmark::State& st) {
    auto b = makeBattle(static_cast<int>(st.range(0)));
    RenderQueue q;
    int frame = 0;
    for (auto _ : st) {
        // Moving the units is inside the timed loop, so its cost is part of the reported time. The
        // world isn't stepped here.
        march(*b, frame++);
        q.build(*b->world, b->camera);
        benchmark::DoNotOptimize(q.runs().data());
    }
    st.counters["instances"] = q.stats().instances;
    st.counters["batches"] = static_cast<double>(q.batches().size());
    st.counters["posed_parts"] = q.stats().posedParts;
}
BENCHMARK(BM_PrepareFrame)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// Held at namespace scope because a benchmark function receives only its State; main fills both
// before the benchmarks run.
std::unique_ptr<VirtualDisplay> gDisplay;
std::unique_ptr<Window> gWindow;

void BM_RenderFrame(benchmark::State& st) {
    auto b = makeBattle(static_cast<int>(st.range(0)));
    QualitySettings::setQualityLevel(static_cast<int>(st.range(1)));
    // Set after the quality level so that 0 has the last word, and swap doesn't hold a frame back
    // to the display's refresh.
    QualitySettings::setVSyncCount(0);
    st.SetLabel(QualitySettings::current().name);
    double prep = 0, submit = 0;
    int frame = 0;
    RenderStats s;
    for (auto _ : st) {
        march(*b, frame++);
        b->world->step(1.0f / 60);
        gWindow->renderFrame(*b->world);
        // Waits until the GL work is complete, so the GPU's share of a frame is counted in its own
        // iteration instead of spilling into a later one.
        glFinish();
        s = gWindow->renderer().stats();
        prep += s.prepareMs;
        submit += s.submitMs;
        gWindow->swap();
    }
    // Times are averaged over all frames, while the draw call and instance counters below come
    // from the last frame's stats. The lower bound of 1 avoids dividing by zero if no frame ran.
    const double n = std::max(1, frame);
    st.counters["draw_calls"] = s.drawCalls;
    st.counters["shadow_draw_calls"] = s.shadowDrawCalls;
    st.counters["prepare_ms"] = prep / n;
    st.counters["submit_ms"] = submit / n;
    st.counters["instances"] = s.instances;
    st.counters["msaa"] = s.msaaSamples;
    st.counters["cascades"] = s.shadowCascades;
}

}  // namespace
}  // namespace kelm

int main(int argc, char** argv) {
    using namespace kelm;
    benchmark::Initialize(&argc, argv);
    std::string err;
    if (!displayConfigured()) {
        gDisplay = VirtualDisplay::start(1280, 720, &err);
        if (!gDisplay)
            std::fprintf(stderr, "render bench: no display (%s): windowed cases skipped\n",
                         err.c_str());
    }
    // Asked again instead of using an else, since the block above may just have started a display.
    // Failure at either stage leaves gWindow null and the headless benchmark still runs.
    if (displayConfigured()) {
        WindowConfig cfg;
        cfg.title = "Kelm render benchmark";
        cfg.drawUi = false;
        cfg.installAppBackend = false;
        gWindow = Window::create(cfg, &err);
        if (!gWindow)
            std::fprintf(stderr, "render bench: no window (%s): windowed cases skipped\n",
                         err.c_str());
    }
    // Registered at run time rather than by macro, because BM_RenderFrame dereferences gWindow
    // without a check. This has to come before RunSpecifiedBenchmarks.
    if (gWindow)
        // Units x quality level: "Low" (no shadows, no anti-aliasing) and "High" (the default).
        benchmark::RegisterBenchmark("BM_RenderFrame", BM_RenderFrame)
            ->ArgNames({"units", "quality"})
            ->Args({500, 2})
            ->Args({2000, 0})
            ->Args({2000, 2})
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window goes before the display it may be open on, and both go while main is still
    // running rather than during static destruction.
    gWindow.reset();
    gDisplay.reset();
    return 0;
}
