// The single-player battle's frame step with armies of both sides fighting, on the real content
// (GameScene and its unit templates, navigation, physics, animation, widgets), headless; and the
// re-targeting every unit does at each death, with the grid index and with the plain scan.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "battle/character.h"
#include "battle/manager.h"
#include "battle/target_index.h"
#include "platform/app/screen.h"
#include "platform/core/random.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/prefs/prefs_store.h"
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

ContentLibrary& content() {
    static ContentLibrary lib = [] {
        registerAllTypes();
        ContentLibrary l;
        l.addRoot(KELM_CONTENT_DIR);
        return l;
    }();
    static bool installed = false;
    if (!installed) {
        ContentLibrary::setCurrent(&lib);
        installAssetResolvers(lib);
        installed = true;
    }
    return lib;
}

// Both armies in blocks facing each other across the middle of the field, half the units each.
void placeArmies(World& w, int n) {
    ContentLibrary& lib = content();
    SceneObject* knight = w.system<TemplateCache>().get("Swordsman", lib);
    SceneObject* enemy = w.system<TemplateCache>().get("Raider", lib);
    const int perSide = n / 2;
    const int rows = 40;
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < perSide; ++i) {
            float x = (side == 0 ? -6.0f : 6.0f) +
                      (side == 0 ? -1.0f : 1.0f) * static_cast<float>(i / rows) * 1.3f;
            float z = -26.0f + static_cast<float>(i % rows) * 1.3f;
            SceneObject* u = w.instantiate(side == 0 ? knight : enemy, {x, 0, z},
                                           Quat::euler(0, side == 0 ? 90.0f : -90.0f, 0));
            // Sturdy enough that the armies stay near full strength while the frames are timed.
            if (auto* c = u->getComponent<Character>()) c->lives *= 25;
        }
}

void BM_BattleFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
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
        for (int i = 0; i < 240; ++i) {  // start-ups, paths planned, the lines meet
            Input::beginFrame();
            w.step(1.0f / 60);
        }
        const double rssArmies = residentMB();
        for (auto _ : state) {
            Input::beginFrame();
            w.step(1.0f / 60);
        }
        state.counters["units_alive"] =
            static_cast<double>(w.findWithTag("Knight").size() + w.findWithTag("Enemy").size());
        state.counters["rss_MB"] = residentMB();
        state.counters["armies_MB"] = rssArmies - rssScene;
        int fighting = 0;
        std::vector<Character*> units;
        w.findObjectsOfExactType(units);
        for (Character* c : units) fighting += c->animators.getBool("Attacking") ? 1 : 0;
        state.counters["attacking"] = fighting;
        state.counters["kills"] = Manager::enemiesKilled;
    }
    PrefsStore::setCurrent(nullptr);
}
BENCHMARK(BM_BattleFrame)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(2000)
    ->Iterations(180)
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
