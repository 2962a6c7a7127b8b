#include "platform/nav/nav_types.h"

#include "platform/core/type_registry.h"
#include "platform/nav/nav_agent.h"
#include "platform/nav/nav_mesh_surface.h"
#include "platform/nav/nav_obstacle.h"

namespace kelm {

void registerNavTypes() {
    registerComponent<NavAgent>("NavAgent")
        .field("speed", &NavAgent::speed)
        .field("angularSpeed", &NavAgent::angularSpeed)
        .field("acceleration", &NavAgent::acceleration)
        .field("stoppingDistance", &NavAgent::stoppingDistance)
        .field("radius", &NavAgent::radius)
        .field("height", &NavAgent::height)
        .field("avoidancePriority", &NavAgent::avoidancePriority)
        .field("updateRotation", &NavAgent::updateRotation)
        .method("ResetPath", &NavAgent::resetPath)
        .method("SetIsStopped", &NavAgent::setIsStopped);
    registerComponent<NavMeshSurface>("NavMeshSurface")
        .field("center", &NavMeshSurface::center)
        .field("size", &NavMeshSurface::size);
    registerComponent<NavObstacle>("NavObstacle")
        .field("center", &NavObstacle::center)
        .field("size", &NavObstacle::size)
        .field("isStatic", &NavObstacle::isStatic);
}

}  // namespace kelm
