/*
 * Builds each primitive as a plain triangle list and measures it, with no renderer involved. Names
 * are first checked in both directions against the enum. A table then gives every listed kind its
 * expected volume and box, and the same loop checks normals, winding, bounds, volume and bounding
 * radius from the vertices alone. The last test takes the two flat kinds, which enclose nothing,
 * and counts how many vertices face each way.
 */
#include "platform/render/primitive_mesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm {
namespace {

TEST(PrimitiveMesh, NamesRoundTripExactlyAndNothingElseIsAPrimitive) {
    // The cast relies on the kinds being numbered from 0 without gaps up to kPrimitiveKindCount -
    // 1.
    for (int i = 0; i < kPrimitiveKindCount; ++i) {
        auto k = static_cast<PrimitiveKind>(i);
        EXPECT_EQ(primitiveFromName(primitiveName(k)), k);
    }
    // Matching is exact: capitals, a trailing space and a plural are refused, not tidied up.
    for (const char* bad : {"", "Box", "cube", "box ", "spheres", "mesh"})
        EXPECT_FALSE(primitiveFromName(bad).has_value()) << bad;
}

struct Expect {
    PrimitiveKind kind;
    bool closed;
    float volume;     // of a closed mesh
    Vec3 halfExtent;  // bounds of the mesh
};

// Volume enclosed by a closed mesh wound as documented (counter-clockwise from outside in a
// left-handed world, so each triangle's winding cross product points inwards).
float enclosedVolume(const std::vector<MeshVertex>& v) {
    // Each triangle and the origin span a tetrahedron of signed volume dot(a, cross(b, c)) / 6,
    // and on a closed mesh the parts outside cancel. For the unit box each face adds -1 (twice
    // area 1 times distance 0.5), so the sum is -6 and the result 1.
    double s = 0;
    for (size_t i = 0; i + 2 < v.size(); i += 3)
        s += dot(v[i].position, cross(v[i + 1].position, v[i + 2].position));
    return static_cast<float>(-s / 6);
}

TEST(PrimitiveMesh, EveryKindIsFlatShadedWoundOutwardAndFillsItsBox) {
    // The capsule's 0.375 is the polygon's 0.75 over a height of 0.5, and pi / 12 is an ellipsoid
    // with half axes 0.5, 0.5 and 0.25. The torus has ring radius 0.35 and tube radius 0.15, which
    // add up to its half extent of 0.5.
    const float pi = kPi;
    // Twelve-sided polygon of radius 0.5: area 3 r^2 = 0.75.
    const Expect table[] = {
        {PrimitiveKind::Box, true, 1.0f, {0.5f, 0.5f, 0.5f}},
        {PrimitiveKind::Cylinder, true, 0.75f, {0.5f, 0.5f, 0.5f}},
        {PrimitiveKind::Cone, true, 0.25f, {0.5f, 0.5f, 0.5f}},
        {PrimitiveKind::Sphere, true, pi / 6, {0.5f, 0.5f, 0.5f}},
        {PrimitiveKind::Capsule, true, 0.375f + pi / 12, {0.5f, 0.5f, 0.5f}},
        {PrimitiveKind::Plane, false, 0, {0.5f, 0, 0.5f}},
        {PrimitiveKind::Quad, false, 0, {0.5f, 0.5f, 0}},
        {PrimitiveKind::Wedge, true, 0.5f, {0.5f, 0.5f, 0.5f}},
        {PrimitiveKind::Torus, true, 2 * pi * pi * 0.35f * 0.15f * 0.15f, {0.5f, 0.15f, 0.5f}},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(std::string(primitiveName(e.kind)));
        auto v = buildPrimitive(e.kind);
        ASSERT_GE(v.size(), 6u);
        ASSERT_EQ(v.size() % 3, 0u);
        // Starts inside out, so the first vertex replaces both corners.
        Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
        for (size_t i = 0; i < v.size(); i += 3) {
            const Vec3 n = v[i].normal;
            EXPECT_NEAR(n.length(), 1.0f, 1e-4f);
            EXPECT_EQ(v[i + 1].normal, n);
            EXPECT_EQ(v[i + 2].normal, n);
            Vec3 w = cross(v[i + 1].position - v[i].position, v[i + 2].position - v[i].position);
            // Flat: the facet normal is the triangle's own; wound counter-clockwise on screen.
            EXPECT_LT(dot(w.normalized(), n), -0.999f) << "triangle " << i / 3;
            for (int k = 0; k < 3; ++k) {
                Vec3 p = v[i + k].position;
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
        }
        EXPECT_NEAR(hi.x, e.halfExtent.x, 1e-4f);
        EXPECT_NEAR(hi.y, e.halfExtent.y, 1e-4f);
        EXPECT_NEAR(hi.z, e.halfExtent.z, 1e-4f);
        EXPECT_NEAR(lo.x, -e.halfExtent.x, 1e-4f);
        EXPECT_NEAR(lo.y, -e.halfExtent.y, 1e-4f);
        EXPECT_NEAR(lo.z, -e.halfExtent.z, 1e-4f);
        if (e.closed) {
            // Facets cut inside the round shapes, so allow a few percent below the smooth volume.
            float vol = enclosedVolume(v);
            // The lower bound also catches reversed winding, which would make the volume negative.
            EXPECT_GT(vol, e.volume * 0.85f);
            EXPECT_LT(vol, e.volume * 1.001f);
        }
        // The radius is measured from the mesh's origin to its farthest vertex; for the box that
        // is a corner, at sqrt(0.75), about 0.866.
        float r = 0;
        for (auto& p : v) r = std::max(r, p.position.length());
        EXPECT_FLOAT_EQ(primitiveBoundingRadius(e.kind), r);
    }
}

TEST(PrimitiveMesh, FlatPiecesCanBeSeenFromBothSides) {
    for (PrimitiveKind k : {PrimitiveKind::Plane, PrimitiveKind::Quad}) {
        auto v = buildPrimitive(k);
        int front = 0, back = 0;
        // The quad's front looks along -z, the plane's along +y.
        Vec3 axis = k == PrimitiveKind::Plane ? Vec3{0, 1, 0} : Vec3{0, 0, -1};
        for (auto& p : v) (dot(p.normal, axis) > 0.99f ? front : back)++;
        EXPECT_EQ(front, back);
        EXPECT_EQ(front + back, static_cast<int>(v.size()));
    }
}

}  // namespace
}  // namespace kelm
