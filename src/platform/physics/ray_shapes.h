// Exact ray tests against boxes, spheres and capsules in world space.
//
// Rays against the primitives are solved in closed form rather than by the general convex cast
// of the collision library: it is several times faster, exact at the surface (the game drops
// units at the hit point) and gives the true face normal. Triangle meshes go to the library.
//
// Internal to the physics module.
#pragma once

#include "platform/core/math.h"
#include "platform/physics/collider.h"

namespace kelm::physics_detail {

// A collider's shape placed in the world, scale already applied.
struct Primitive {
    ColliderKind kind = ColliderKind::Box;
    Vec3 center{};          // world centre
    Quat rotation{};        // world rotation (box axes)
    Vec3 halfExtents{};     // box: half edge lengths along its own axes
    float radius = 0;       // sphere, capsule
    Vec3 axis{0, 1, 0};     // capsule: unit axis in world space
    float halfSegment = 0;  // capsule: half the distance between the two cap centres
    // A mesh collider in its flat-plane form: a two-sided rectangle in the primitive's local
    // x-z plane with half sizes halfExtents.x and halfExtents.z. Other meshes are not primitives.
    bool plane = false;
};

// The primitive of a box, sphere, capsule or flat-plane mesh collider on an object at world pose
// (pos, rot) with lossy scale `scale`. Degenerate sizes (scale 0) are clamped to a tiny positive
// size. Other meshes give a primitive with plane == false that no ray hits.
Primitive makePrimitive(const Collider& c, Vec3 pos, Quat rot, Vec3 scale);

// First entry of the ray o + t·d (d unit length) into the primitive for 0 <= t <= tMax.
// A ray starting inside (or on) a solid primitive does not hit it. `normal` is the outward unit
// normal at the hit; for a plane it faces the ray.
bool rayPrimitive(const Primitive& p, Vec3 o, Vec3 d, float tMax, float& t, Vec3& normal);

// World bounds of a box, sphere, capsule or plane primitive.
void primitiveBounds(const Primitive& p, Vec3& mn, Vec3& mx);

// True when the point is inside or on the primitive.
bool containsPoint(const Primitive& p, Vec3 point);

}  // namespace kelm::physics_detail
