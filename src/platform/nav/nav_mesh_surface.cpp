#include "platform/nav/nav_mesh_surface.h"

#include "platform/core/world.h"
#include "platform/nav/nav_system.h"

namespace kelm {

void NavMeshSurface::onEnable() {
    world().system<NavSystem>().surfaceAppeared();
}

}  // namespace kelm
