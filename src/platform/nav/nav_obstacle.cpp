/*
 * Ties an obstacle to NavSystem: enabling registers it, while disabling or destroying it takes it
 * out. removeObstacle() clears the system pointer, so the first of these calls does the work and
 * later ones do nothing.
 */
#include "platform/nav/nav_obstacle.h"

#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/nav/nav_system.h"

namespace kelm {

NavObstacle::~NavObstacle() {
    if (rt_.v.system) rt_.v.system->removeObstacle(this);
}

// Covers pieces in the tile cache, a cut still waiting, and a static cut built into the mesh.
bool NavObstacle::isCarving() const {
    const auto& rt = rt_.v;
    return !rt.refs.empty() || rt.pending || rt.baked;
}

void NavObstacle::onEnable() {
    world().system<NavSystem>().addObstacle(this);
}

void NavObstacle::onDisable() {
    if (rt_.v.system) rt_.v.system->removeObstacle(this);
}

void NavObstacle::onDestroy() {
    if (rt_.v.system) rt_.v.system->removeObstacle(this);
}

void NavObstacle::describe(TypeBuilder<NavObstacle>& t) {
    t.field("center", &NavObstacle::center)
        .field("size", &NavObstacle::size, limits::kNonNegative)
        .field("isStatic", &NavObstacle::isStatic);
}

}  // namespace kelm
