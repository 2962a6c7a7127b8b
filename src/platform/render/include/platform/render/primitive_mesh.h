// The primitive models MeshRenderer names, as flat-shaded triangle lists (headless geometry).
//
// Every primitive is centred on its local origin and fills the unit box [-0.5, 0.5]^3, so a
// MeshRenderer's `size` is the primitive's bounding box (the torus is the one exception):
//
//   box       cube of side 1
//   cylinder  radius 0.5, height 1, axis y, 12 sides
//   cone      base radius 0.5 at y = -0.5, apex at y = +0.5, 12 sides
//   sphere    radius 0.5, 12 x 8 facets
//   capsule   radius 0.5; the straight part spans y = -0.25 .. 0.25 and the caps are half
//             ellipsoids 0.25 tall, so size (d, 2d, d) gives round caps
//   plane     the square y = 0, x and z in -0.5 .. 0.5, seen from both sides (ground, decals)
//   quad      the square z = 0, x and y in -0.5 .. 0.5, seen from both sides (signs, fades)
//   wedge     a ramp: full bottom face, back face (z = +0.5) full height, sloping to the bottom
//             front edge (z = -0.5); two wedges back to back make a pitched roof
//   torus     lying in the x-z plane: ring radius 0.35, tube radius 0.15; bounds 1 x 0.3 x 1
//
// Facets are flat: each triangle has its own three vertices sharing the face normal, which is
// the low-poly look. Triangles wind counter-clockwise as seen from outside in this left-handed
// world (so GL_CCW front faces with back-face culling show the outside). A mirrored (negative)
// scale shows the inside instead; content should not mirror primitives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/math.h"

namespace kelm {

enum class PrimitiveKind : std::uint8_t {
    Box,
    Cylinder,
    Cone,
    Sphere,
    Capsule,
    Plane,
    Quad,
    Wedge,
    Torus,
    Count
};
constexpr int kPrimitiveKindCount = static_cast<int>(PrimitiveKind::Count);

// "box", "cylinder", ... exactly as listed above (lower case); nullopt for any other name.
std::optional<PrimitiveKind> primitiveFromName(std::string_view name);
std::string_view primitiveName(PrimitiveKind kind);
// Every name above, in the order of the enum (what content may write as a mesh).
std::span<const std::string_view> primitiveNames();

struct MeshVertex {
    Vec3 position;
    Vec3 normal;  // unit, outward
};

// Three vertices per triangle. Built on each call; the renderer builds each kind once.
std::vector<MeshVertex> buildPrimitive(PrimitiveKind kind);

// Radius of a sphere around the local origin that holds the primitive at size (1, 1, 1).
float primitiveBoundingRadius(PrimitiveKind kind);

}  // namespace kelm
