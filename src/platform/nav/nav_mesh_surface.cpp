/*
 * Enabling a surface just notifies NavSystem, whose build() later reads the box's center and size
 * to add walkable ground.
 */
#include "platform/nav/nav_mesh_surface.h"

#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/nav/nav_system.h"

namespace kelm {

void NavMeshSurface::onEnable() {
    world().system<NavSystem>().surfaceAppeared();
}

void NavMeshSurface::describe(TypeBuilder<NavMeshSurface>& t) {
    t.field("center", &NavMeshSurface::center)
        .field("size", &NavMeshSurface::size, limits::kNonNegative);
}

}  // namespace kelm
