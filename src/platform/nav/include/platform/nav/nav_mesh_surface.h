// Walkable ground for the navigation mesh.
//
// A surface is a box in its object's local space (`center`, `size`), placed by the object's world
// transform (position, rotation, scale). Its top faces become walkable wherever they are flat
// enough (NavBuildSettings::agentMaxSlope) and have head room; its sides and underside block like
// any solid. A `size.y` of 0 gives a flat plane at `center` (the usual battle ground); a tall box
// on the ground is a solid block that walkers go around.
//
// Surfaces are read when the mesh is built: on every scene load, on NavSystem::build(), and on the
// first advance after a surface appears while there is no mesh (scenes made in code). Moving,
// adding or removing a surface once the mesh exists changes nothing until the next build; use
// NavObstacle for things that come and go during play.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

class NavMeshSurface : public Component {
public:
    static void describe(TypeBuilder<NavMeshSurface>& t);  // its content fields and methods
    // --- designer fields ---
    Vec3 center{};         // local space, world units
    Vec3 size{10, 0, 10};  // local space, world units [each >= 0]

    void onEnable() override;
};

}  // namespace kelm
