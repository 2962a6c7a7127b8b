// Registers the navigation component types and their designer fields with the type registry,
// under the names content uses: "NavAgent", "NavMeshSurface", "NavObstacle". Call once at
// start-up, before content loads; calling again re-registers them (harmless).
#pragma once

namespace kelm {

void registerNavTypes();

}  // namespace kelm
