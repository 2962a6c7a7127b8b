// The physics module's runtime records behind the components. Internal: game code uses the
// components, Physics and PhysicsWorld only.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/pool.h"
#include "platform/physics/collider.h"
#include "platform/physics/rigidbody.h"
#include "ray_grid.h"
#include "ray_shapes.h"

namespace kelm::physics_detail {

// Broadphase groups. Plain colliders never pair with each other: units crowd, and checking
// every touching pair of them each step would cost the most and report nothing.
enum : int {
    kGroupDynamic = 1,
    kGroupStatic = 2,
    kGroupKinematic = 4,
    kGroupTrigger = 16,
    kMaskStatic = kGroupDynamic | kGroupTrigger,
    kMaskKinematic = kGroupDynamic | kGroupTrigger,
    kMaskDynamic = kGroupDynamic | kGroupStatic | kGroupKinematic | kGroupTrigger,
    kMaskTrigger = kMaskDynamic,
};

// What a library collision object stands for (its user index; the user pointer is the slot).
enum : int { kObjCollider = 1, kObjBody = 2 };

inline btVector3 bt(Vec3 v) {
    return {v.x, v.y, v.z};
}
inline btQuaternion bt(Quat q) {
    return {q.x, q.y, q.z, q.w};
}
inline Vec3 fromBt(const btVector3& v) {
    return {v.x(), v.y(), v.z()};
}
inline Quat fromBt(const btQuaternion& q) {
    return {q.x(), q.y(), q.z(), q.w()};
}

struct BodySlot;

// The designer values a collider's shape was last built from. The mesh data is kept apart
// (MeshInputs, at the cold end of the slot): every sync compares these, for every collider.
struct ShapeInputs {
    bool isTrigger = false;
    Vec3 center{};
    Vec3 scale{1, 1, 1};
    Vec3 size{};  // box size; sphere/capsule: (radius, height, direction)
};
// Mesh colliders only.
struct MeshInputs {
    Vec2 meshSize{};
    int columns = 0;
    std::vector<float> heights;
    std::vector<Vec3> vertices;
    std::vector<int> triangles;
};

// What a sync reads and writes of every collider comes first, in the first four cache lines
// (kHotBytes): a battle syncs thousands of them per step, scattered in memory.
struct ColliderSlot {
    static constexpr size_t kHotBytes = 256;
    // Side by side in registration order, as the sync walks them (see pool.h).
    static void* operator new(std::size_t n) { return pool::allocate(n); }
    static void operator delete(void* p, std::size_t n) noexcept { pool::release(p, n); }

    Collider* collider = nullptr;
    BodySlot* body = nullptr;                   // the Rigidbody it moves with, if any
    std::unique_ptr<btCollisionObject> object;  // when it stands alone (static, trigger, mesh)
    // Object pose last seen.
    Vec3 pos{};
    Quat rot{};
    bool valid = false;
    // A moving static collider kept out of the library world (moveOffTree). Its library
    // object's pose is not kept up to date meanwhile: it is set when it is needed
    // (findOffTreeTouches, putBackOnTree).
    bool offTree = false;
    bool errorLogged = false;
    int child = -1;  // index in the body's compound, when it is a solid part of it
    ShapeInputs in;
    Primitive prim;  // world-space shape for ray tests (flat planes too, not other meshes)
    GridEntry grid;  // where the ray index keeps it
    uint32_t id = 0;           // registration order; pair keys and tie-breaks use it
    uint64_t ownerSerial = 0;  // creation order of the collider's object
    size_t index = 0;          // position in the world's collider list

    std::unique_ptr<btCollisionShape> shape;
    std::unique_ptr<btTriangleMesh> mesh;
    int objectGroup = 0;        // group it was added with
    Vec3 fatMin{}, fatMax{};    // its box in the contact broadphase (static ones)
    btTransform childLocal;
    MeshInputs meshIn;
};
static_assert(offsetof(ColliderSlot, index) + sizeof(size_t) <= ColliderSlot::kHotBytes);

struct BodySlot {
    static void* operator new(std::size_t n) { return pool::allocate(n); }
    static void operator delete(void* p, std::size_t n) noexcept { pool::release(p, n); }
    Rigidbody* rb = nullptr;
    size_t index = 0;
    std::unique_ptr<btCompoundShape> compound;
    std::unique_ptr<btRigidBody> body;
    std::vector<ColliderSlot*> children;  // compound order: children[i] is compound child i
    std::vector<ColliderSlot*> members;   // every collider whose body this is
    Vec3 pos{};
    Quat rot{};
    float mass = 1;
    bool kinematic = false;
    bool gravity = true;
    bool inWorld = false;
};

}  // namespace kelm::physics_detail
