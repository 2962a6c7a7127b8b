/*
 * Forwards the static Physics calls to the PhysicsWorld of the current World, and describes the
 * collider and rigid body fields that content can set. Queries look the system up through
 * existing() and report a miss when there is none, while the setters ask the current World for its
 * system directly. Screen, downward and origin-direction casts are reduced to a Ray and end in the
 * first raycast overload. In the second half, field checks return an empty string for a good value
 * or the reason it is refused, and registerPhysicsTypes ties each described class to its content
 * name.
 */
#include "platform/physics/physics.h"

#include <cctype>
#include <cmath>

#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/physics/physics_world.h"
#include "platform/render/camera.h"

namespace kelm {

const std::string& RaycastHit::tag() const {
    // The function returns a reference, so the empty result needs storage that outlives the call;
    // a temporary string would dangle.
    static const std::string kNone;
    SceneObject* o = object();
    return o ? o->tag() : kNone;
}

namespace {
// Null both when no World is current and when the current one has no PhysicsWorld, so callers
// handle the two cases alike. findSystem is used so that a mere query can cope with an absent
// system.
PhysicsWorld* existing() {
    World* w = World::currentOrNull();
    return w ? w->findSystem<PhysicsWorld>() : nullptr;
}
}  // namespace

bool Physics::raycast(const Ray& ray, RaycastHit& out, float maxDistance, bool hitTriggers) {
    if (PhysicsWorld* p = existing()) return p->raycast(ray, out, maxDistance, hitTriggers);
    // Callers may reuse one RaycastHit for many casts; without the reset, a miss would leave the
    // previous hit in it.
    out = RaycastHit{};
    return false;
}

bool Physics::raycast(Vec3 origin, Vec3 direction, RaycastHit& out, float maxDistance,
                      bool hitTriggers) {
    return raycast(Ray{origin, direction}, out, maxDistance, hitTriggers);
}

std::vector<RaycastHit> Physics::raycastAll(const Ray& ray, float maxDistance, bool hitTriggers) {
    std::vector<RaycastHit> out;
    // Passing the vector second selects the overload that fills it. This form builds a new vector
    // on each call.
    raycastAll(ray, out, maxDistance, hitTriggers);
    return out;
}

size_t Physics::raycastAll(const Ray& ray, std::vector<RaycastHit>& out, float maxDistance,
                           bool hitTriggers) {
    if (PhysicsWorld* p = existing()) return p->raycastAll(ray, out, maxDistance, hitTriggers);
    // Cleared here too, so that hits from an earlier call do not survive when there is no physics
    // world.
    out.clear();
    return 0;
}

bool Physics::raycastFromScreen(const Camera& camera, Vec2 screenPoint, RaycastHit& out,
                                float maxDistance, bool hitTriggers) {
    // A camera without an owner counts as a miss, and the test comes before the camera is asked
    // for a ray.
    if (!camera.owner()) {
        out = RaycastHit{};
        return false;
    }
    return raycast(camera.screenPointToRay(screenPoint), out, maxDistance, hitTriggers);
}

bool Physics::raycastFromScreen(Vec2 screenPoint, RaycastHit& out, float maxDistance,
                                bool hitTriggers) {
    Camera* cam = Camera::main();
    if (!cam) {
        out = RaycastHit{};
        return false;
    }
    return raycastFromScreen(*cam, screenPoint, out, maxDistance, hitTriggers);
}

bool Physics::raycastDown(Vec3 origin, RaycastHit& out, float maxDistance, bool hitTriggers) {
    // The direction already has unit length, so maxDistance is the drop in world units.
    return raycast(Ray{origin, {0, -1, 0}}, out, maxDistance, hitTriggers);
}

void Physics::syncTransforms() {
    if (PhysicsWorld* p = existing()) p->syncTransforms();
}

bool Physics::autoSyncTransforms() {
    PhysicsWorld* p = existing();
    return p && p->autoSyncTransforms;
}

void Physics::setAutoSyncTransforms(bool on) {
    // Without a current World the setting is dropped, not remembered for a later one;
    // autoSyncTransforms() then still answers false.
    if (World* w = World::currentOrNull()) w->system<PhysicsWorld>().autoSyncTransforms = on;
}

Vec3 Physics::gravity() {
    PhysicsWorld* p = existing();
    // This fallback must agree with the default that the header documents for a world whose
    // gravity was not changed.
    return p ? p->gravity() : Vec3{0, -9.81f, 0};
}

void Physics::setGravity(Vec3 g) {
    if (World* w = World::currentOrNull()) w->system<PhysicsWorld>().setGravity(g);
}

// ---------------------------------------------------------------- content types

template <>
struct Codec<CapsuleDirection> {
    static void read(const json& v, CapsuleDirection& out, LoadContext&) {
        if (v.is_number_integer()) {
            // Read as a wide integer and range-checked before the cast, so an out-of-range number
            // is reported with its own value instead of being narrowed first.
            long long i = v.get<long long>();
            if (i < 0 || i > 2)
                throw FieldError("capsule direction must be 0, 1 or 2, got " + std::to_string(i));
            out = static_cast<CapsuleDirection>(i);
            return;
        }
        if (v.is_string()) {
            std::string s = v.get<std::string>();
            if (s.size() == 1) {
                // Either letter case is accepted. The cast to unsigned char is required because
                // tolower is undefined for negative char values. Subtracting 'x' relies on x, y
                // and z being adjacent: "Y" becomes 'y' - 'x' = 1, the value of
                // CapsuleDirection::Y.
                char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
                if (c >= 'x' && c <= 'z') {
                    out = static_cast<CapsuleDirection>(c - 'x');
                    return;
                }
            }
            throw FieldError("capsule direction must be \"X\", \"Y\" or \"Z\", got \"" + s + "\"");
        }
        detail::badType("0, 1, 2 or \"X\", \"Y\", \"Z\"", v);
    }
    // Writes the number whichever form was read, so "Z" comes back as 2, which read() accepts.
    static json write(const CapsuleDirection& d) { return static_cast<int>(d); }
};

namespace {

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The returned check keeps only the pointer, not a copy of the text, so what must outlive the
// check. The callers here pass string literals, which last for the whole program.
auto positiveFloat(const char* what) {
    return [what](float v) {
        return std::isfinite(v) && v > 0 ? std::string()
                                         : std::string(what) + " must be positive, got " + num(v);
    };
}
// Zero is allowed because drag divides velocity by (1 + drag · dt), which is then 1 and changes
// nothing.
auto nonNegativeFloat(const char* what) {
    return [what](float v) {
        return std::isfinite(v) && v >= 0
                   ? std::string()
                   : std::string(what) + " must be zero or more, got " + num(v);
    };
}
std::string finiteVec(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) ? std::string()
                                                                          : "must be finite";
}

}  // namespace

// The fields check their value as it is read: a bad size fails the load with its JSON path.
void Collider::describe(TypeBuilder<Collider>& t) {
    t.field("isTrigger", &Collider::isTrigger).field("center", &Collider::center, finiteVec);
}

void BoxCollider::describe(TypeBuilder<BoxCollider>& t) {
    t.base<Collider>().field("size", &BoxCollider::size, [](const Vec3& s) {
        bool ok = std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) && s.x > 0 && s.y > 0 &&
                  s.z > 0;
        return ok ? std::string()
                  : "box size must be positive in every axis, got [" + num(s.x) + ", " + num(s.y) + ", " +
                        num(s.z) + "]";
    });
}

void SphereCollider::describe(TypeBuilder<SphereCollider>& t) {
    t.base<Collider>().field("radius", &SphereCollider::radius, positiveFloat("sphere radius"));
}

void CapsuleCollider::describe(TypeBuilder<CapsuleCollider>& t) {
    // direction carries no check of its own: its Codec already refuses values outside the three
    // axes while reading.
    t.base<Collider>()
        .field("radius", &CapsuleCollider::radius, positiveFloat("capsule radius"))
        .field("height", &CapsuleCollider::height, positiveFloat("capsule height"))
        .field("direction", &CapsuleCollider::direction);
}

void MeshCollider::describe(TypeBuilder<MeshCollider>& t) {
    t.base<Collider>()
        .field("size", &MeshCollider::size,
               [](const Vec2& s) {
                   bool ok = std::isfinite(s.x) && std::isfinite(s.y) && s.x > 0 && s.y > 0;
                   return ok ? std::string()
                             : "ground size must be positive in x and z, got [" + num(s.x) + ", " + num(s.y) + "]";
               })
        .field("heights", &MeshCollider::heights,
               [](const std::vector<float>& h) {
                   for (size_t i = 0; i < h.size(); ++i)
                       if (!std::isfinite(h[i])) return "height " + std::to_string(i) + " is not finite";
                   return std::string();
               })
        .field("columns", &MeshCollider::columns,
               [](const int& c) {
                   // Looks at the number alone, so an explicit 0 is refused even where no heights
                   // are given, although 0 is the member's default.
                   return c >= 2 ? std::string() : "a height grid needs at least 2 columns, got " + std::to_string(c);
               })
        .field("vertices", &MeshCollider::vertices,
               [](const std::vector<Vec3>& v) {
                   for (size_t i = 0; i < v.size(); ++i)
                       if (!finiteVec(v[i]).empty()) return "vertex " + std::to_string(i) + " is not finite";
                   return std::string();
               })
        .field("triangles", &MeshCollider::triangles, [](const std::vector<int>& tri) {
            // Each check sees one field only. Indices [0, 1, 7] with 3 vertices pass here;
            // MeshCollider::validationError compares them with the vertex count, and heights with
            // columns. An empty list passes, since 0 % 3 is 0.
            if (tri.size() % 3 != 0)
                return "triangles must hold 3 vertex indices per triangle, got " + std::to_string(tri.size());
            for (size_t i = 0; i < tri.size(); ++i)
                if (tri[i] < 0) return "triangle index " + std::to_string(tri[i]) + " is negative";
            return std::string();
        });
}

void Rigidbody::describe(TypeBuilder<Rigidbody>& t) {
    t.field("mass", &Rigidbody::mass, positiveFloat("mass"))
        .field("drag", &Rigidbody::drag, nonNegativeFloat("drag"))
        .field("angularDrag", &Rigidbody::angularDrag, nonNegativeFloat("angularDrag"))
        .field("useGravity", &Rigidbody::useGravity)
        .field("isKinematic", &Rigidbody::isKinematic);
}

// Collider is abstract and gets no entry of its own; its isTrigger and center fields reach the
// four concrete colliders through base<Collider>() in their describe functions.
void registerPhysicsTypes() {
    if (!runOnce("physics types")) return;
    registerComponent<BoxCollider>("BoxCollider");
    registerComponent<SphereCollider>("SphereCollider");
    registerComponent<CapsuleCollider>("CapsuleCollider");
    registerComponent<MeshCollider>("MeshCollider");
    registerComponent<Rigidbody>("Rigidbody");
}

}  // namespace kelm
