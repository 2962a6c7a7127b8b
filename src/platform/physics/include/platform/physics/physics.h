// Physics queries of the current world: ray casts against colliders.
//
// Rays:
// - `direction` need not be unit length (it is normalised); a zero or non-finite ray hits nothing.
// - `maxDistance` is in world units along the ray; infinity (the default) is cut at 1e6 units.
// - A ray that starts inside a box, sphere or capsule does not hit that collider (it can still
//   hit others); mesh triangles are hit from both sides.
// - Triggers are skipped unless `hitTriggers` is set: rays from the camera must reach the
//   ground, not the trigger volumes in front of it.
// - raycast() returns the nearest hit. Hits closer together than 1e-5 units count as equally
//   near and the tie goes to the collider whose object was created first, then to the collider
//   registered first, so the answer never depends on memory layout.
// - On a miss, `out` is reset to an empty hit (collider null, tag() empty).
//
// Freshness: queries see collider poses as of the last sync. The world syncs before every fixed
// step and before the first query of each frame; an object moved later in the same frame is seen
// at its new pose only after Physics::syncTransforms() (or with autoSyncTransforms set, at the
// cost of a full compare per query). Colliders enabled during the frame are seen at once.
//
// Without a current world every query misses.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/scene_object.h"
#include "platform/physics/collider.h"
#include "platform/physics/rigidbody.h"

namespace kelm {

class Camera;

struct RaycastHit {
    Vec3 point{};                  // world position of the hit
    Vec3 normal{};                 // unit surface normal at the hit, facing the ray
    float distance = 0;            // from the ray origin, world units
    Collider* collider = nullptr;  // valid for the current frame only; keep a Ref across frames

    // The collider's object, or nullptr for an empty hit.
    SceneObject* object() const { return collider ? collider->owner() : nullptr; }
    // The tag of the collider's object, or an empty string for an empty hit.
    const std::string& tag() const;
    Rigidbody* rigidbody() const { return collider ? collider->attachedRigidbody() : nullptr; }
    explicit operator bool() const { return collider != nullptr; }
};

class Physics {
public:
    static constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Longest ray actually cast, world units.
    static constexpr float kMaxRayLength = 1e6f;

    // Nearest hit along the ray within maxDistance.
    static bool raycast(const Ray& ray, RaycastHit& out, float maxDistance = kInfinity,
                        bool hitTriggers = false);
    static bool raycast(Vec3 origin, Vec3 direction, RaycastHit& out, float maxDistance = kInfinity,
                        bool hitTriggers = false);
    // Every hit along the ray, nearest first (one per collider).
    static std::vector<RaycastHit> raycastAll(const Ray& ray, float maxDistance = kInfinity,
                                              bool hitTriggers = false);
    // Same into a caller-owned vector (cleared first), for per-frame use without allocation.
    static size_t raycastAll(const Ray& ray, std::vector<RaycastHit>& out,
                             float maxDistance = kInfinity, bool hitTriggers = false);
    // The ray through a screen point (pixels, bottom-left origin) of `camera`, nearest hit.
    static bool raycastFromScreen(const Camera& camera, Vec2 screenPoint, RaycastHit& out,
                                  float maxDistance = kInfinity, bool hitTriggers = false);
    // Same through Camera::main(); misses when there is no main camera.
    static bool raycastFromScreen(Vec2 screenPoint, RaycastHit& out, float maxDistance = kInfinity,
                                  bool hitTriggers = false);
    // Straight down (0, -1, 0) from `origin` for at most maxDistance.
    static bool raycastDown(Vec3 origin, RaycastHit& out, float maxDistance = kInfinity,
                            bool hitTriggers = false);

    // Brings every collider and kinematic body to its object's current pose now.
    static void syncTransforms();
    // When set, every query syncs first (exact, but costs a compare of every collider).
    static bool autoSyncTransforms();
    static void setAutoSyncTransforms(bool on);

    // Gravity of the current world, m/s²; (0, -9.81, 0) unless changed.
    static Vec3 gravity();
    static void setGravity(Vec3 g);
};

// Registers BoxCollider, SphereCollider, CapsuleCollider, MeshCollider and Rigidbody with their
// content fields. Call once at start-up; calling it again registers the same
// types afresh.
void registerPhysicsTypes();

}  // namespace kelm
