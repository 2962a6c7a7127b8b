#include "platform/nav/nav_types.h"

#include "platform/core/type_registry.h"
#include "platform/nav/nav_agent.h"
#include "platform/nav/nav_mesh_surface.h"
#include "platform/nav/nav_obstacle.h"

namespace kelm {

void registerNavTypes() {
    registerComponent<NavAgent>("NavAgent")
        .field("speed", &NavAgent::speed, limits::kNonNegative)
        .field("angularSpeed", &NavAgent::angularSpeed, limits::kNonNegative)
        .field("acceleration", &NavAgent::acceleration, limits::kNonNegative)
        .field("stoppingDistance", &NavAgent::stoppingDistance, limits::kNonNegative)
        .field("radius", &NavAgent::radius, limits::kNonNegative)
        .field("height", &NavAgent::height, limits::kNonNegative)
        .field("avoidancePriority", &NavAgent::avoidancePriority, limits::range(0, 99))
        .field("updateRotation", &NavAgent::updateRotation)
        .method("ResetPath", &NavAgent::resetPath)
        .method("SetIsStopped", &NavAgent::setIsStopped);
    registerComponent<NavMeshSurface>("NavMeshSurface")
        .field("center", &NavMeshSurface::center)
        .field("size", &NavMeshSurface::size, limits::kNonNegative);
    registerComponent<NavObstacle>("NavObstacle")
        .field("center", &NavObstacle::center)
        .field("size", &NavObstacle::size, limits::kNonNegative)
        .field("isStatic", &NavObstacle::isStatic);
}

}  // namespace kelm
