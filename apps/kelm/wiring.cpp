#include "wiring.h"

#include <cstdio>

#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/render/camera.h"

namespace kelm {

void installAssetResolvers(ContentLibrary& lib) {
    (void)lib;
}

void installSystems(World& world, const RunOptions& opts) {
    (void)world;
    (void)opts;
}

ScriptResolver makeScriptResolver() {
    return [](const ScriptTarget& t) -> std::optional<Vec2> {
        World* w = World::currentOrNull();
        if (!w) return std::nullopt;
        auto project = [](Vec3 p) -> std::optional<Vec2> {
            Camera* cam = Camera::main();
            if (!cam) return std::nullopt;
            Vec3 s = cam->worldToScreenPoint(p);
            if (s.z <= 0) return std::nullopt;
            return Vec2{s.x, s.y};
        };
        switch (t.kind) {
            case ScriptTarget::Kind::WorldPoint: return project(t.world);
            case ScriptTarget::Kind::Object: {
                SceneObject* o = w->find(t.name);
                if (!o) return std::nullopt;
                return project(o->position());
            }
            case ScriptTarget::Kind::Widget: return std::nullopt;
        }
        return std::nullopt;
    };
}

namespace {
class HeadlessFront : public FrontEnd {
public:
    bool beginFrame(float&) override { return true; }
    void endFrame(World&) override {}
};
}  // namespace

std::unique_ptr<FrontEnd> makeFrontEnd(const RunOptions& opts) {
    if (!opts.headless) {
        std::fprintf(stderr, "error: this build has no window support; use --headless\n");
        return nullptr;
    }
    return std::make_unique<HeadlessFront>();
}

}  // namespace kelm

#include "platform/core/type_registry.h"
#include "sandbox.h"

namespace kelm {
void registerSandboxTypes() {
    registerComponent<Ticker>("Ticker")
        .field("interval", &Ticker::interval)
        .field("count", &Ticker::count)
        .staticField("total", &Ticker::total)
        .method("Tick", &Ticker::Tick);
}
}  // namespace kelm
