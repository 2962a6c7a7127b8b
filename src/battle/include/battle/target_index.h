// Nearest-target queries over the units of one tag, answering exactly what a scan of every
// tagged object in the engine's order would: the first candidate within the stickiness radius,
// else the nearest one, the first in that order on a tie.
//
// Why: every unit searches whenever its target is missing, and every unit searches again at each
// deployment and each death, so with a thousand units a plain scan costs about n^2 distance tests
// per death. The index keeps a uniform grid on the ground plane (x, z) per tag, built lazily from
// World::findWithTag at the first query after a change, and walks grid rings outwards from the
// querying unit until no unvisited cell can hold anything nearer.
//
// Freshness: the grid holds positions as of its build. It is dropped at the start of every frame
// and after the navigation advance (the only phases in which units move), and whenever a unit
// is enabled, disabled or created. Code that moves tagged objects by hand in between must call
// invalidate() before the next query. Small sets (below kMinIndexed objects) are scanned plainly.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/world.h"

namespace kelm {

class TargetIndex : public WorldSystem {
public:
    static constexpr size_t kMinIndexed = 48;
    static constexpr float kCellSize = 4.0f;

    // The choice for a unit at `from` among the active objects tagged `tag`, for a unit whose
    // current target is missing or farther than `stickRadius`. Null when there is no candidate.
    SceneObject* choose(World& w, const std::string& tag, Vec3 from, float stickRadius);

    // Forget every grid; the next query rebuilds.
    void invalidate() { ++generation_; }
    // Turns the grid off (every query scans), for comparisons and benchmarks.
    static inline bool enabled = true;

    void onInput(World&) override { invalidate(); }
    void onAdvance(World&, float) override { invalidate(); }
    void onSceneUnloading(World&) override {
        grids_.clear();
        invalidate();
    }
    // After the navigation system's advance.
    int order() const override { return 100; }

    // The plain scan, shared by the index's small-set path and by tests.
    static SceneObject* scan(const std::vector<SceneObject*>& candidates, Vec3 from,
                             float stickRadius);

private:
    struct Entry {
        Vec3 pos;
        Ref<SceneObject> obj;
        uint32_t order;  // position in the tag list
    };
    struct Grid {
        uint64_t generation = UINT64_MAX;
        std::vector<SceneObject*> list;  // the tag list at build
        bool indexed = false;
        int minX = 0, minZ = 0, nx = 0, nz = 0;
        float cell = kCellSize;
        std::vector<uint32_t> start;  // cell c holds entries[start[c] .. start[c + 1])
        std::vector<Entry> entries;
    };
    void build(World& w, const std::string& tag, Grid& g);
    SceneObject* query(const Grid& g, Vec3 from, float stickRadius) const;

    std::unordered_map<std::string, Grid> grids_;
    uint64_t generation_ = 0;
};

}  // namespace kelm
