// Something walkers must go around: a box in its object's local space (`center`, `size`), placed
// by the object's world transform.
//
// A dynamic obstacle (the default) is cut out of the navigation mesh while it is enabled and its
// object is active: disabling it, deactivating or destroying its object opens the ground again
// (a fallen castle wall lets the walkers through). Moving, turning or resizing it re-cuts the
// mesh. Changes reach the mesh over the next frames (one mesh tile per frame, a wall usually
// touches one to four), after which the crowd re-plans the paths that crossed it.
//
// A static obstacle (`isStatic`, props that never move or break) is cut out once, when the mesh is
// built, and costs nothing afterwards; changing it later has no effect until the next build.
//
// Rotation: yaw is honoured exactly; a box tilted about another axis is cut as the upright box
// that contains it. The cut reaches from the box's bottom to its top, so a box floating above the
// ground by more than the agent height blocks nothing.
//
// Limits: NavBuildSettings::maxObstacles dynamic obstacles per world (default 1024); more wait,
// with a logged warning, until others go.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/nav/runtime_slot.h"

namespace kelm {

class NavSystem;

class NavObstacle : public Component {
public:
    static void describe(TypeBuilder<NavObstacle>& t);  // its content fields and methods
    // --- designer fields ---
    Vec3 center{};       // local space, world units
    Vec3 size{1, 1, 1};  // local space, world units [each > 0]
    bool isStatic = false;

    NavObstacle() = default;
    NavObstacle(const NavObstacle& o) = default;  // the copy is not cut in until it is enabled
    ~NavObstacle() override;

    // True while the obstacle is cut into the mesh or queued to be (dynamic ones), or was cut in
    // by the last build (static ones).
    bool isCarving() const;

    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

private:
    friend class NavSystem;
    struct Runtime {
        NavSystem* system = nullptr;
        int listIndex = -1;
        std::vector<uint32_t> refs;  // tile-cache pieces (a long wall is cut in several)
        bool pending = false;        // waiting for room in the tile cache's queue
        bool baked = false;          // static: part of the current mesh
        bool warnedLimit = false;
        bool warnedShape = false;
        Vec3 shape[3]{};  // centre, half extents, (yaw, oriented, 0) last cut in
    };
    RuntimeSlot<Runtime> rt_;
};

}  // namespace kelm
