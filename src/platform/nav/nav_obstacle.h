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
// Limits: NavBuildSettings::maxObstacles dynamic obstacles per world (default 1024); more are
// refused with a logged warning.
#pragma once

#include <cstdint>

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

class NavSystem;

class NavObstacle : public Component {
public:
    // --- designer fields ---
    Vec3 center{};        // local space, world units
    Vec3 size{1, 1, 1};   // local space, world units [each > 0]
    bool isStatic = false;

    NavObstacle() = default;
    NavObstacle(const NavObstacle& o) : Component(o), center(o.center), size(o.size), isStatic(o.isStatic) {}
    ~NavObstacle() override;

    // True while the obstacle is cut into the mesh (or queued to be).
    bool isCarving() const { return ref_ != 0; }

    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

private:
    friend class NavSystem;
    NavSystem* system_ = nullptr;
    int listIndex_ = -1;
    uint32_t ref_ = 0;     // tile-cache obstacle, 0 = none
    Vec3 cutCenter_{};     // the shape last handed to the tile cache
    Vec3 cutHalf_{};
    float cutYaw_ = 0;
    bool cutOriented_ = false;
};

}  // namespace kelm
