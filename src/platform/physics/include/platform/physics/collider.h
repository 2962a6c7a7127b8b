// Colliders: the shapes that rays hit, that triggers report and that rigid bodies collide with.
//
// A collider follows its object's world transform (position, rotation and lossy scale), also
// when the object is a child of a moving unit. The physics world compares each collider's pose
// with the one it last saw before every fixed step and before the first query of a frame, and
// only moves what changed (see PhysicsWorld for the exact rule).
//
// Scale: box sizes scale per axis; a sphere's radius scales with the largest axis; a capsule's
// height scales with its own axis and its radius with the larger of the other two; mesh vertices
// scale per axis. `center` is in the object's local units, so it scales too.
//
// Designer fields are plain members. Changing them at run time is allowed; the change is picked
// up at the next sync. Sizes must be positive and finite: content with a zero, negative or
// non-finite size fails to load with a FieldError; a bad value set from code makes the collider
// drop out of physics with one logged error until it is fixed.
//
// What colliders cannot do: there are no layers or masks; colliders of one rigid body never
// collide with each other; a MeshCollider is never part of a rigid body: it stays a static
// collider that follows its object (on a non-kinematic Rigidbody this is logged as an error,
// because moving triangle meshes are not simulated). A collider picks its Rigidbody when it is
// enabled (or when a Rigidbody above it is enabled or disabled); re-parenting it under another
// Rigidbody takes effect the next time it is enabled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

class PhysicsWorld;
class Rigidbody;
struct RaycastHit;

namespace physics_detail {
struct ColliderSlot;
// A runtime link that is not copied with its component: a copy (template instance) starts unlinked.
template <class T>
struct Link {
    T* p = nullptr;
    Link() = default;
    Link(const Link&) {}
    Link& operator=(const Link&) { return *this; }
};
}  // namespace physics_detail

enum class ColliderKind { Box, Sphere, Capsule, Mesh };

class Collider : public Component {
public:
    static void describe(TypeBuilder<Collider>& t);  // its content fields and methods
    // --- designer fields ---
    // A trigger is not solid: bodies pass through it, and entering it is reported to the
    // behaviours of both objects (Behaviour::onTriggerEnter). Rays skip triggers unless asked.
    bool isTrigger = false;
    // Offset of the shape's centre from the object's origin, in the object's local axes and units.
    Vec3 center{};

    Collider() = default;
    Collider(const Collider& o) : Component(o), isTrigger(o.isTrigger), center(o.center) {}
    ~Collider() override;

    virtual ColliderKind kind() const = 0;
    // Empty when the designer values are usable, otherwise why not (for logs and tests).
    virtual std::string validationError() const = 0;

    // The Rigidbody this collider moves with: the nearest enabled one on this object or an
    // ancestor, as of the last sync. Null for static colliders.
    Rigidbody* attachedRigidbody() const;
    // True while the collider takes part in physics (active, enabled and valid).
    bool isRegistered() const;

    // Ray against this collider alone (its trigger flag is ignored). Same rules as
    // Physics::raycast: a ray that starts inside a solid primitive does not hit it.
    bool raycast(const Ray& ray, RaycastHit& out, float maxDistance) const;

    void onEnable() override;
    void onDisable() override;

private:
    friend class PhysicsWorld;
    physics_detail::Link<physics_detail::ColliderSlot> slot_;
    physics_detail::Link<PhysicsWorld> world_;
};

class BoxCollider final : public Collider {
public:
    static void describe(TypeBuilder<BoxCollider>& t);  // its content fields and methods
    Vec3 size{1, 1, 1};  // full edge lengths in local units; each > 0

    ColliderKind kind() const override { return ColliderKind::Box; }
    std::string validationError() const override;
};

class SphereCollider final : public Collider {
public:
    static void describe(TypeBuilder<SphereCollider>& t);  // its content fields and methods
    float radius = 0.5f;  // local units; > 0

    ColliderKind kind() const override { return ColliderKind::Sphere; }
    std::string validationError() const override;
};

// The capsule's axis in the object's local frame. Content writes 0, 1, 2 or "X", "Y", "Z".
enum class CapsuleDirection { X = 0, Y = 1, Z = 2 };

class CapsuleCollider final : public Collider {
public:
    static void describe(TypeBuilder<CapsuleCollider>& t);  // its content fields and methods
    float radius = 0.5f;  // local units; > 0
    // Total height including both caps, local units along `direction`; > 0. A height below
    // 2 × radius gives a sphere.
    float height = 2;
    CapsuleDirection direction = CapsuleDirection::Y;

    ColliderKind kind() const override { return ColliderKind::Capsule; }
    std::string validationError() const override;
};

// Static ground made of triangles. One of three content forms, chosen by which fields are set:
//   1. triangle list: `vertices` (local points) and `triangles` (3 indices per triangle);
//   2. height grid:   `heights` with `columns` samples per row, spread evenly over `size`
//                     (x across the columns, z across the rows, row 0 at z = -size.y/2, column 0
//                     at x = -size.x/2); a sample is the local y of that grid point;
//   3. flat plane:    neither of the above: a plane at local y = 0 of `size` (x by z), cut
//                     into cells of at most 4 units (the collision library is imprecise
//                     when a small body touches one huge triangle; keep grid cells small too).
// All three are centred on `center`. Triangles are two-sided: rays hit them from either side and
// the reported normal faces the ray. The surface has no thickness, so a very fast small body
// can pass through it within one 0.02 s step.
class MeshCollider final : public Collider {
public:
    static void describe(TypeBuilder<MeshCollider>& t);  // its content fields and methods
    Vec2 size{10, 10};           // x and z extent of a plane or grid, local units; each > 0
    std::vector<float> heights;  // grid samples, row-major; at least 2 × 2
    int columns = 0;             // samples per grid row; >= 2 when `heights` is set
    std::vector<Vec3> vertices;  // triangle-list points, local units
    std::vector<int> triangles;  // indices into `vertices`, 3 per triangle

    ColliderKind kind() const override { return ColliderKind::Mesh; }
    std::string validationError() const override;
    // The triangles in local units before scale, 3 points per triangle (for debug drawing).
    std::vector<Vec3> buildTriangles() const;
};

}  // namespace kelm
