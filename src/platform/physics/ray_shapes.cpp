/*
 * Turns a collider and its pose into a world-space primitive, then answers three questions about
 * it: its bounding box, whether a point lies inside, and where a ray first enters. Scale is
 * absorbed when the primitive is built, so the later tests deal only with position and rotation.
 * Ray directions must have unit length, because the sphere solution relies on it. A ray that
 * starts inside a solid shape reports no hit, and meshes are handled here only when they are flat
 * planes.
 */
#include "ray_shapes.h"

#include <algorithm>
#include <cmath>

namespace kelm::physics_detail {
namespace {

// Smallest half extent or radius a solid shape may have, and also the padding added to bounds.
constexpr float kTiny = 1e-5f;

float maxAbs(Vec3 v) {
    return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
}
float comp(Vec3 v, int i) {
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
Vec3 unitAxis(int i) {
    return i == 0 ? Vec3{1, 0, 0} : (i == 1 ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
}

// First t >= 0 where the ray enters the sphere, for a ray starting outside it.
bool raySphere(Vec3 c, float r, Vec3 o, Vec3 d, float& t) {
    // Solves t² + 2bt + cc = 0, which has no leading factor because d is unit length. For a unit
    // sphere at the origin and a ray from z = -3 along +z, b = -3, cc = 8, disc = 1 and the entry
    // is at t = 2.
    Vec3 oc = o - c;
    float b = dot(oc, d);
    float cc = dot(oc, oc) - r * r;
    float disc = b * b - cc;
    if (disc < 0) return false;
    float s = -b - std::sqrt(disc);
    // The nearer root is negative when the sphere is behind or surrounds the origin; the exit
    // point is deliberately not reported instead.
    if (s < 0) return false;
    t = s;
    return true;
}

Vec3 closestOnSegment(Vec3 a, Vec3 b, Vec3 p) {
    Vec3 ab = b - a;
    float len2 = dot(ab, ab);
    // A capsule as short as it is wide has coinciding end points, and dividing by their squared
    // distance would give NaN.
    if (len2 < 1e-20f) return a;
    return a + ab * clamp01(dot(p - a, ab) / len2);
}

}  // namespace

Primitive makePrimitive(const Collider& c, Vec3 pos, Quat rot, Vec3 scale) {
    Primitive p;
    p.kind = c.kind();
    p.rotation = rot;
    // The local centre is scaled before it is rotated, so scale acts along the collider's own
    // axes.
    p.center = pos + rot * kelm::scale(c.center, scale);
    switch (c.kind()) {
        case ColliderKind::Box: {
            // Sizes are full widths, hence the halving. Absolute values keep extents positive
            // under a mirroring scale.
            Vec3 s = kelm::scale(static_cast<const BoxCollider&>(c).size, scale);
            p.halfExtents = {std::max(std::fabs(s.x) * 0.5f, kTiny),
                             std::max(std::fabs(s.y) * 0.5f, kTiny),
                             std::max(std::fabs(s.z) * 0.5f, kTiny)};
            break;
        }
        case ColliderKind::Sphere:
            // A sphere stays round under uneven scale by taking the largest factor: radius 0.5
            // with scale (1, 2, -3) becomes 1.5.
            p.radius =
                std::max(static_cast<const SphereCollider&>(c).radius * maxAbs(scale), kTiny);
            break;
        case ColliderKind::Capsule: {
            const auto& cap = static_cast<const CapsuleCollider&>(c);
            int ax = static_cast<int>(cap.direction);
            float axisScale = std::fabs(comp(scale, ax));
            // The two axes other than the capsule's own, found by wrapping around; the larger one
            // scales the radius.
            float radial = std::max(std::fabs(comp(scale, (ax + 1) % 3)),
                                    std::fabs(comp(scale, (ax + 2) % 3)));
            p.radius = std::max(cap.radius * radial, kTiny);
            // Height includes both caps, so it cannot be less than the diameter. Unscaled, radius
            // 0.5 and height 2 leave a half segment of 0.5, while height 0.6 is raised to 1 and
            // leaves 0, a plain sphere.
            float h = std::max(cap.height * axisScale, 2 * p.radius);
            p.halfSegment = h * 0.5f - p.radius;
            p.axis = (rot * unitAxis(ax)).normalized();
            break;
        }
        case ColliderKind::Mesh: {
            const auto& m = static_cast<const MeshCollider&>(c);
            // A mesh with no triangle data and no usable height grid counts as a flat rectangle.
            p.plane =
                m.vertices.empty() && m.triangles.empty() && (m.heights.empty() || m.columns < 2);
            // The rectangle lies in local x and z, so the second size component is scaled by z,
            // not y.
            if (p.plane)
                p.halfExtents = {std::fabs(m.size.x * scale.x) * 0.5f, 0,
                                 std::fabs(m.size.y * scale.z) * 0.5f};
            break;
        }
    }
    return p;
}

void primitiveBounds(const Primitive& p, Vec3& mn, Vec3& mx) {
    Vec3 ext;
    switch (p.kind) {
        case ColliderKind::Sphere:
            ext = {p.radius, p.radius, p.radius};
            break;
        case ColliderKind::Capsule: {
            // The box around the centre segment, widened by the radius on every side.
            Vec3 a = p.axis * p.halfSegment;
            ext = {std::fabs(a.x) + p.radius, std::fabs(a.y) + p.radius, std::fabs(a.z) + p.radius};
            break;
        }
        case ColliderKind::Box:
        case ColliderKind::Mesh: {
            // Half extents through the absolute rotation matrix.
            Vec3 ax = p.rotation * Vec3{1, 0, 0}, ay = p.rotation * Vec3{0, 1, 0},
                 az = p.rotation * Vec3{0, 0, 1};
            // Each world axis sums the reach of all three local axes. Half extents (2, 1, 1)
            // turned 45 degrees about y reach 0.707 * 2 + 0.707 * 1, about 2.12, along x.
            Vec3 h = p.halfExtents;
            ext = {std::fabs(ax.x) * h.x + std::fabs(ay.x) * h.y + std::fabs(az.x) * h.z,
                   std::fabs(ax.y) * h.x + std::fabs(ay.y) * h.y + std::fabs(az.y) * h.z,
                   std::fabs(ax.z) * h.x + std::fabs(ay.z) * h.y + std::fabs(az.z) * h.z};
            break;
        }
    }
    // A hair of slack so that rays grazing a face still find it in the index.
    ext += Vec3{kTiny, kTiny, kTiny};
    mn = p.center - ext;
    mx = p.center + ext;
}

bool containsPoint(const Primitive& p, Vec3 q) {
    switch (p.kind) {
        case ColliderKind::Box: {
            // Undoing the rotation makes the box axis-aligned; points exactly on a face count as
            // inside.
            Vec3 l = p.rotation.inverse() * (q - p.center);
            return std::fabs(l.x) <= p.halfExtents.x && std::fabs(l.y) <= p.halfExtents.y &&
                   std::fabs(l.z) <= p.halfExtents.z;
        }
        case ColliderKind::Sphere:
            return distanceSq(q, p.center) <= p.radius * p.radius;
        case ColliderKind::Capsule: {
            Vec3 a = p.center - p.axis * p.halfSegment, b = p.center + p.axis * p.halfSegment;
            return distanceSq(q, closestOnSegment(a, b, q)) <= p.radius * p.radius;
        }
        case ColliderKind::Mesh:
            return false;
    }
    return false;
}

bool rayPrimitive(const Primitive& p, Vec3 o, Vec3 d, float tMax, float& tOut, Vec3& normal) {
    // The branches below count on an outside origin: for them a negative entry distance then means
    // the shape is behind. Outputs are written only on a hit.
    if (containsPoint(p, o)) return false;
    switch (p.kind) {
        case ColliderKind::Sphere: {
            float t;
            if (!raySphere(p.center, p.radius, o, d, t) || t > tMax) return false;
            tOut = t;
            normal = ((o + d * t) - p.center).normalized();
            return true;
        }
        case ColliderKind::Box: {
            // Slabs in the box's frame; the entering slab gives the face.
            Quat inv = p.rotation.inverse();
            // Rotation preserves length, so distances found in the box's frame also hold in the
            // world.
            Vec3 lo = inv * (o - p.center), ld = inv * d;
            float tEnter = -INFINITY, tExit = INFINITY;
            int face = -1;
            float faceSign = 0;
            for (int i = 0; i < 3; ++i) {
                float oi = comp(lo, i), di = comp(ld, i), h = comp(p.halfExtents, i);
                // A ray parallel to this pair of faces never crosses them: it misses if outside,
                // otherwise the other axes decide.
                if (std::fabs(di) < 1e-12f) {
                    if (std::fabs(oi) > h) return false;
                    continue;
                }
                float t1 = (-h - oi) / di, t2 = (h - oi) / di;
                float sign = -1;  // entering through the -h face
                // With h = 1, oi = 3 and di = -1, the distances come out as 4 and 2. Swapping
                // makes 2 the entry, through the +h face.
                if (t1 > t2) std::swap(t1, t2), sign = 1;
                if (t1 > tEnter) tEnter = t1, face = i, faceSign = sign;
                tExit = std::min(tExit, t2);
                // The ray has left one slab before entering another, so it passes the box by.
                if (tEnter > tExit) return false;
            }
            if (face < 0 || tEnter < 0 || tEnter > tMax) return false;
            tOut = tEnter;
            normal = p.rotation * (unitAxis(face) * faceSign);
            return true;
        }
        case ColliderKind::Capsule: {
            // The capsule is the union of a finite cylinder and two spheres; the ray (from outside)
            // enters the union where it first enters any of them.
            Vec3 a = p.center - p.axis * p.halfSegment, b = p.center + p.axis * p.halfSegment;
            float best = INFINITY;
            Vec3 bestN{};
            float t;
            if (raySphere(a, p.radius, o, d, t) && t < best)
                best = t, bestN = (o + d * t - a).normalized();
            if (raySphere(b, p.radius, o, d, t) && t < best)
                best = t, bestN = (o + d * t - b).normalized();
            if (p.halfSegment > 0) {
                // Infinite cylinder about the axis, then keep hits between the cap centres.
                Vec3 oa = o - a;
                // Removing the part along the axis reduces the cylinder to a circle in 2D. The
                // remaining direction is no longer unit length, so qa stays in the quadratic.
                Vec3 dPerp = d - p.axis * dot(d, p.axis);
                Vec3 oPerp = oa - p.axis * dot(oa, p.axis);
                float qa = dot(dPerp, dPerp);
                // A ray along the axis cannot enter through the side, leaving the cap spheres to
                // decide.
                if (qa > 1e-12f) {
                    float qb = dot(oPerp, dPerp);
                    float qc = dot(oPerp, oPerp) - p.radius * p.radius;
                    float disc = qb * qb - qa * qc;
                    if (disc >= 0) {
                        float s = (-qb - std::sqrt(disc)) / qa;
                        if (s >= 0 && s < best) {
                            Vec3 hit = o + d * s;
                            // Distance along the axis from a, with b at twice the half segment.
                            // Entries outside that range belong to the caps.
                            float y = dot(hit - a, p.axis);
                            if (y >= 0 && y <= 2 * p.halfSegment) {
                                best = s;
                                bestN = (oPerp + dPerp * s).normalized();
                            }
                        }
                    }
                }
            }
            if (!(best <= tMax)) return false;
            tOut = best;
            normal = bestN;
            return true;
        }
        case ColliderKind::Mesh: {
            if (!p.plane) return false;
            Quat inv = p.rotation.inverse();
            Vec3 lo = inv * (o - p.center), ld = inv * d;
            // A parallel ray misses, even one lying within the plane.
            if (std::fabs(ld.y) < 1e-12f) return false;
            // The plane is local y = 0, so a start at height 3 with ld.y = -0.6 reaches it at t =
            // 5.
            float t = -lo.y / ld.y;
            if (t < 0 || t > tMax) return false;
            Vec3 hit = lo + ld * t;
            if (std::fabs(hit.x) > p.halfExtents.x || std::fabs(hit.z) > p.halfExtents.z)
                return false;
            tOut = t;
            // Both sides can be hit, and the normal is turned towards the side the ray came from.
            normal = p.rotation * Vec3{0, ld.y < 0 ? 1.0f : -1.0f, 0};
            return true;
        }
    }
    return false;
}

}  // namespace kelm::physics_detail
