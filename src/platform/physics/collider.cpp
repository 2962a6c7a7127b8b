/*
 * Ties colliders to the physics world and provides their value checks, a ray test and mesh
 * triangles. Enabling hands the collider's pointer to PhysicsWorld; disabling and destruction take
 * it back, and while the world_ link is set, body lookups and rays go through that world. Without
 * the link, a ray is tested against a primitive built from the owner's present pose. The
 * validationError overrides return the first problem found as text, or an empty string, and the
 * unlinked ray path consults them before it builds a shape.
 */
#include "platform/physics/collider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "physics_internal.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics_world.h"

namespace kelm {

namespace {

std::string num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}
std::string vec(Vec3 v) {
    return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ")";
}
// Largest cell of a flat ground plane, local units.
constexpr float kPlaneCell = 4;

// Infinity passes v > 0, so the finite test is needed as well; NaN fails both.
bool positive(float v) {
    return std::isfinite(v) && v > 0;
}
bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

std::string centerError(const Collider& c) {
    return finite(c.center) ? std::string() : "center must be finite, got " + vec(c.center);
}

}  // namespace

Collider::~Collider() {
    // onEnable gave the world a raw pointer to this object, so it has to be withdrawn before the
    // memory goes. A collider without a world has nothing to withdraw.
    if (world_.p) world_.p->removeCollider(this);
}

void Collider::onEnable() {
    owner()->world().system<PhysicsWorld>().addCollider(this);
}

void Collider::onDisable() {
    if (world_.p) world_.p->removeCollider(this);
}

bool Collider::isRegistered() const {
    // Having a slot is not enough: one whose valid flag is false counts as unregistered.
    return slot_.p && slot_.p->valid;
}

Rigidbody* Collider::attachedRigidbody() const {
    return world_.p ? world_.p->bodyOf(this) : nullptr;
}

bool Collider::raycast(const Ray& ray, RaycastHit& out, float maxDistance) const {
    if (world_.p) return world_.p->raycastCollider(*this, ray, out, maxDistance);
    // Not in physics (disabled or inactive): boxes, spheres and capsules can still answer from
    // the object's current pose.
    out = RaycastHit{};
    if (kind() == ColliderKind::Mesh || !validationError().empty() || !owner()) return false;
    float len = ray.direction.length();
    // Negated comparisons reject NaN along with zero and negative values. The length test also
    // guards the division below.
    if (!(len > 1e-12f) || !(maxDistance > 0)) return false;
    // With a unit direction, t is a distance in world units: direction (0, 0, 5) with maxDistance
    // 10 reaches 10 units, not 50.
    Vec3 d = ray.direction / len;
    const SceneObject& o = *owner();
    physics_detail::Primitive p =
        physics_detail::makePrimitive(*this, o.position(), o.rotation(), o.lossyScale());
    float t;
    Vec3 n;
    if (!physics_detail::rayPrimitive(p, ray.origin, d,
                                      std::min(maxDistance, Physics::kMaxRayLength), t, n))
        return false;
    out.point = ray.origin + d * t;
    out.normal = n;
    out.distance = t;
    out.collider = const_cast<Collider*>(this);
    return true;
}

std::string BoxCollider::validationError() const {
    if (!positive(size.x) || !positive(size.y) || !positive(size.z))
        return "size must be positive in every axis, got " + vec(size);
    return centerError(*this);
}

std::string SphereCollider::validationError() const {
    if (!positive(radius)) return "radius must be positive, got " + num(radius);
    return centerError(*this);
}

std::string CapsuleCollider::validationError() const {
    if (!positive(radius)) return "radius must be positive, got " + num(radius);
    if (!positive(height)) return "height must be positive, got " + num(height);
    // A cast can put any int into the enum, so the range is tested on the number.
    int d = static_cast<int>(direction);
    if (d < 0 || d > 2) return "direction must be 0 (x), 1 (y) or 2 (z), got " + std::to_string(d);
    return centerError(*this);
}

std::string MeshCollider::validationError() const {
    // One non-empty list is enough to select the triangle form, so vertices without triangles are
    // an error; size, heights and columns are then not looked at.
    if (!vertices.empty() || !triangles.empty()) {
        if (triangles.empty() || triangles.size() % 3 != 0)
            return "triangles must hold 3 vertex indices per triangle, got " +
                   std::to_string(triangles.size());
        for (size_t i = 0; i < vertices.size(); ++i)
            if (!finite(vertices[i])) return "vertex " + std::to_string(i) + " is not finite";
        for (size_t i = 0; i < triangles.size(); ++i)
            if (triangles[i] < 0 || static_cast<size_t>(triangles[i]) >= vertices.size())
                return "triangle index " + std::to_string(triangles[i]) + " (entry " +
                       std::to_string(i) + ") is outside the " + std::to_string(vertices.size()) +
                       " vertices";
        return centerError(*this);
    }
    if (!positive(size.x) || !positive(size.y))
        return "size must be positive in x and z, got (" + num(size.x) + ", " + num(size.y) + ")";
    if (!heights.empty()) {
        // Must precede the modulo: 0 columns would divide by zero, and a negative count would
        // become a huge size_t. With 4 columns, 12 heights make 3 rows and 10 are refused.
        if (columns < 2)
            return "a height grid needs at least 2 columns, got " + std::to_string(columns);
        if (heights.size() % static_cast<size_t>(columns) != 0)
            return "heights (" + std::to_string(heights.size()) + ") must fill whole rows of " +
                   std::to_string(columns) + " columns";
        if (heights.size() / static_cast<size_t>(columns) < 2)
            return "a height grid needs at least 2 rows";
        for (size_t i = 0; i < heights.size(); ++i)
            if (!std::isfinite(heights[i])) return "height " + std::to_string(i) + " is not finite";
    }
    return centerError(*this);
}

std::vector<Vec3> MeshCollider::buildTriangles() const {
    std::vector<Vec3> out;
    if (!vertices.empty() || !triangles.empty()) {
        out.reserve(triangles.size());
        for (int i : triangles)
            if (i >= 0 && static_cast<size_t>(i) < vertices.size()) out.push_back(vertices[i]);
        // Cuts a leftover one or two points, so the result can be read three points at a time.
        out.resize(out.size() - out.size() % 3);
        return out;
    }
    float hx = size.x * 0.5f, hz = size.y * 0.5f;
    size_t cols, rows;
    std::function<float(size_t, size_t)> heightAt;
    if (heights.empty() || columns < 2) {
        // A flat plane is cut into cells of at most kPlaneCell: contacts of small bodies with
        // one huge triangle are imprecise in the collision library.
        auto cells = [](float extent) {
            // An extent of 10 gives ceil(2.5) = 3 cells of about 3.33 units. The cap of 256 bounds
            // the triangle count, so cells grow past kPlaneCell once the extent exceeds 1024.
            return static_cast<size_t>(std::clamp(std::ceil(extent / kPlaneCell), 1.0f, 256.0f));
        };
        cols = cells(size.x) + 1;
        rows = cells(size.y) + 1;
        heightAt = [](size_t, size_t) { return 0.0f; };
    } else {
        cols = static_cast<size_t>(columns);
        rows = heights.size() / cols;
        if (rows < 2) return out;
        heightAt = [&](size_t i, size_t j) { return heights[j * cols + i]; };
    }
    auto at = [&](size_t i, size_t j) {
        // Both branches above leave at least 2 columns and 2 rows, so neither divisor is zero. The
        // first and last samples land exactly on the edges; center is not added here.
        float x = -hx + size.x * static_cast<float>(i) / static_cast<float>(cols - 1);
        float z = -hz + size.y * static_cast<float>(j) / static_cast<float>(rows - 1);
        return Vec3{x, heightAt(i, j), z};
    };
    out.reserve((cols - 1) * (rows - 1) * 6);
    for (size_t j = 0; j + 1 < rows; ++j)
        for (size_t i = 0; i + 1 < cols; ++i) {
            // The two triangles share the diagonal a-c and wind the same way.
            Vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            out.insert(out.end(), {a, b, c, a, c, d});
        }
    return out;
}

}  // namespace kelm
