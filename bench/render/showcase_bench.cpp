// The showcase scene from content with a battle-sized army: 2,000 units from the game's own
// unit templates (both sides, walking and fighting under the real battle behaviours), plus the
// castles, the field and the HUD. Reports the CPU time of preparing one frame for drawing and
// the number of draw batches, which must not grow with the army.
//
//   --dump_frames=FILE   instead of timing, writes what ten frames of the 2,000-unit army queue
//                        for drawing (instances, batches, the casters' box) to FILE, byte for
//                        byte: two builds drawing the same frames write the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/random.h"
#include "platform/render/camera.h"
#include "platform/render/render_queue.h"
#include "platform/scene/loader.h"
#include "platform/scene/scene_manager.h"
#include "runner.h"
#include "wiring.h"

namespace kelm {
namespace {

struct Showcase {
    ContentLibrary lib;
    std::unique_ptr<World> world;
};

std::unique_ptr<Showcase> loadShowcase(int units) {
    registerAllTypes();
    auto s = std::make_unique<Showcase>();
    s->lib.addRoot(KELM_CONTENT_DIR);
    ContentLibrary::setCurrent(&s->lib);
    installAssetResolvers(s->lib);
    Random::seed(1);
    s->world = std::make_unique<World>();
    RunOptions opts;
    opts.headless = true;
    installSystems(*s->world, opts);
    SceneManager::loadSceneNow(*s->world, "showcase");
    auto& cache = s->world->system<TemplateCache>();
    const char* blue[] = {"Swordsman", "Spearman", "Archer", "Knight"};
    const char* red[] = {"Raider", "Brute", "Enemy archer"};
    for (int i = 0; i < units; ++i) {
        bool player = i % 2 == 0;
        int k = i / 2;
        const char* name = player ? blue[k % 4] : red[k % 3];
        Template t{cache.get(name, s->lib), name};
        // Two armies facing each other across the middle of the field.
        float x = (player ? -4.0f : 4.0f) + static_cast<float>(k % 20) * (player ? -1.2f : 1.2f);
        float z = -24.0f + static_cast<float>((k / 20) % 50) * 1.0f;
        s->world->instantiate(t, Vec3{x, 0, z}, Quat::euler(0, player ? 90.0f : -90.0f, 0));
    }
    // Let everyone start, pick targets and begin to walk.
    for (int f = 0; f < 30; ++f) s->world->step(1.0f / 60);
    return s;
}

void BM_PrepareShowcase(benchmark::State& st) {
    auto s = loadShowcase(static_cast<int>(st.range(0)));
    RenderQueue q;
    for (auto _ : st) {
        st.PauseTiming();
        s->world->step(1.0f / 60);
        st.ResumeTiming();
        q.build(*s->world, Camera::main());
        benchmark::DoNotOptimize(q.runs().data());
    }
    st.counters["units"] = static_cast<double>(st.range(0));
    st.counters["instances"] = q.stats().instances;
    st.counters["batches"] = static_cast<double>(q.batches().size());
    s->world.reset();
    ContentLibrary::setCurrent(nullptr);
}
BENCHMARK(BM_PrepareShowcase)->Arg(0)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(60);

int dumpFrames(const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "showcase bench: cannot write %s\n", path);
        return 1;
    }
    auto s = loadShowcase(2000);
    RenderQueue q;
    for (int frame = 0; frame < 10; ++frame) {
        s->world->step(1.0f / 60);
        q.build(*s->world, Camera::main());
        const auto& inst = q.instances();
        const auto& batches = q.batches();
        const std::uint32_t counts[2] = {static_cast<std::uint32_t>(inst.size()),
                                         static_cast<std::uint32_t>(batches.size())};
        const Vec3 box[2] = {q.casterMin(), q.casterMax()};
        std::fwrite(counts, sizeof counts, 1, f);
        std::fwrite(box, sizeof box, 1, f);
        if (!inst.empty()) std::fwrite(inst.data(), sizeof(InstanceData), inst.size(), f);
        for (const DrawBatch& b : batches) {
            const std::uint32_t fields[6] = {static_cast<std::uint32_t>(b.mesh),
                                             static_cast<std::uint32_t>(b.material),
                                             b.unlit ? 1u : 0u, b.first, b.count,
                                             b.shadowCasters};
            std::fwrite(fields, sizeof fields, 1, f);
        }
    }
    s->world.reset();
    ContentLibrary::setCurrent(nullptr);
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kelm

int main(int argc, char** argv) {
    const char* flag = "--dump_frames=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            return kelm::dumpFrames(argv[i] + std::strlen(flag));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
