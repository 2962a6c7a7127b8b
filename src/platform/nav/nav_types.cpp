/*
 * Registers the navigation components with the type registry under fixed string names, doing
 * nothing when the runOnce guard for this group returns false.
 */
#include "platform/nav/nav_types.h"

#include "platform/core/type_registry.h"
#include "platform/nav/nav_agent.h"
#include "platform/nav/nav_mesh_surface.h"
#include "platform/nav/nav_obstacle.h"

namespace kelm {

void registerNavTypes() {
    if (!runOnce("navigation types")) return;
    registerComponent<NavAgent>("NavAgent");
    registerComponent<NavMeshSurface>("NavMeshSurface");
    registerComponent<NavObstacle>("NavObstacle");
}

}  // namespace kelm
