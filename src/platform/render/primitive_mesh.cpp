/*
 * Generates the triangle lists of the built-in shapes, centred on the origin and at most one unit
 * wide along each axis. Shape functions hand corner points to a builder, which works out the flat
 * normal, drops degenerate triangles and fixes the winding, so those functions need not care about
 * orientation. Vertices are not shared: three in a row make one triangle. The kind's numeric value
 * ties together the names, the meshes and the bounding radii.
 */
#include "platform/render/primitive_mesh.h"

#include <array>
#include <cmath>

namespace kelm {
namespace {

// Indexed by the numeric value of PrimitiveKind, so the order has to follow the enum.
constexpr std::array<std::string_view, kPrimitiveKindCount> kNames = {
    "box", "cylinder", "cone", "sphere", "capsule", "plane", "quad", "wedge", "torus"};

constexpr int kSides = 12;  // around cylinders, cones, spheres, capsules and the torus ring
// Bands from pole to pole on the sphere; the next constant counts the bands of one capsule cap.
constexpr int kSphereRings = 8;
constexpr int kCapRings = 3;
constexpr int kTubeSides = 8;

class Builder {
public:
    std::vector<MeshVertex> out;

    // Adds a triangle facing away from `inside`, wound counter-clockwise seen from outside.
    void tri(Vec3 a, Vec3 b, Vec3 c, Vec3 inside) {
        Vec3 n = cross(b - a, c - a);
        // The squared length of the cross product is four times the squared area. Near zero there
        // is no usable direction to normalise.
        if (n.lengthSq() < 1e-14f) return;  // collapsed at a pole
        n = n.normalized();
        Vec3 centroid = (a + b + c) / 3.0f;
        // Compares the normal with the direction from the inner point to the triangle and flips it
        // if it points inwards. The inner point must therefore lie on the inner side of the
        // triangle's plane.
        if (dot(n, centroid - inside) < 0) n = -n;
        emit(a, b, c, n);
    }
    // A triangle with a given outward normal (flat pieces, seen from one side).
    void triFacing(Vec3 a, Vec3 b, Vec3 c, Vec3 n) {
        if (cross(b - a, c - a).lengthSq() < 1e-14f) return;
        emit(a, b, c, n.normalized());
    }
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 inside) {  // a b c d around the rim
        tri(a, b, c, inside);
        tri(a, c, d, inside);
    }
    // For flat shapes, which enclose no volume and so have no inner point to judge the direction
    // from.
    void quadFacing(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
        triFacing(a, b, c, n);
        triFacing(a, c, d, n);
    }

private:
    void emit(Vec3 a, Vec3 b, Vec3 c, Vec3 n) {
        // In a left-handed view, counter-clockwise on screen means the winding cross product
        // points away from the viewer, i.e. against the outward normal.
        if (dot(cross(b - a, c - a), n) > 0) std::swap(b, c);
        out.push_back({a, n});
        out.push_back({b, n});
        out.push_back({c, n});
    }
};

// Side kSides lands on side 0 again, apart from rounding, so callers can pass i + 1 without
// wrapping. Side 3 of 12 is a quarter turn: x is about 0 and z is the radius.
Vec3 ring(int i, float radius, float y) {
    float a = 2 * kPi * static_cast<float>(i) / kSides;
    return {std::cos(a) * radius, y, std::sin(a) * radius};
}

void box(Builder& b) {
    const float h = 0.5f;
    Vec3 o{};
    Vec3 p[8];
    // The bits of the index choose the signs of x, y and z: corner 5, binary 101, is (h, -h, h).
    // The quads below list corners around the rim, hence 0, 1, 3, 2; plain index order would cross
    // over.
    for (int i = 0; i < 8; ++i) p[i] = {(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h};
    b.quad(p[0], p[1], p[3], p[2], o);  // z-
    b.quad(p[4], p[5], p[7], p[6], o);  // z+
    b.quad(p[0], p[1], p[5], p[4], o);  // y-
    b.quad(p[2], p[3], p[7], p[6], o);  // y+
    b.quad(p[0], p[2], p[6], p[4], o);  // x-
    b.quad(p[1], p[3], p[7], p[5], o);  // x+
}

// Each side adds a wall quad and one triangle per lid, four triangles in all, so 12 sides give 144
// vertices.
void cylinder(Builder& b) {
    Vec3 o{};
    for (int i = 0; i < kSides; ++i) {
        Vec3 a0 = ring(i, 0.5f, -0.5f), a1 = ring(i + 1, 0.5f, -0.5f);
        Vec3 b0 = ring(i, 0.5f, 0.5f), b1 = ring(i + 1, 0.5f, 0.5f);
        b.quad(a0, a1, b1, b0, o);
        b.tri(Vec3{0, 0.5f, 0}, b0, b1, o);
        b.tri(Vec3{0, -0.5f, 0}, a0, a1, o);
    }
}

void cone(Builder& b) {
    // A quarter of the height above the base, on the axis, which is the centroid of a solid cone.
    Vec3 inside{0, -0.25f, 0};
    Vec3 apex{0, 0.5f, 0}, base{0, -0.5f, 0};
    for (int i = 0; i < kSides; ++i) {
        Vec3 a0 = ring(i, 0.5f, -0.5f), a1 = ring(i + 1, 0.5f, -0.5f);
        b.tri(apex, a0, a1, inside);
        b.tri(base, a0, a1, inside);
    }
}

// Latitude ring `ringIdx` of `rings`, from the south pole to the north pole.
Vec3 latLong(int ringIdx, int rings, int side) {
    // With 8 rings, index 0 is -90 degrees, 4 the equator and 8 +90 degrees.
    float lat = -kPi / 2 + kPi * static_cast<float>(ringIdx) / rings;
    return ring(side, 0.5f * std::cos(lat), 0.5f * std::sin(lat));
}

// In the first and last band one edge of each quad shrinks to a pole, so one of its two triangles
// is dropped: 168 of 192 remain.
void sphere(Builder& b) {
    Vec3 o{};
    for (int r = 0; r < kSphereRings; ++r)
        for (int s = 0; s < kSides; ++s)
            b.quad(latLong(r, kSphereRings, s), latLong(r, kSphereRings, s + 1),
                   latLong(r + 1, kSphereRings, s + 1), latLong(r + 1, kSphereRings, s), o);
}

void capsule(Builder& b) {
    Vec3 o{};
    const int rings = kCapRings * 2;  // the equator ring splits into the two cap rims
    auto at = [&](int r, int s) {
        float lat = -kPi / 2 + kPi * static_cast<float>(r) / rings;
        // The caps are flattened to a height of 0.25 at a radius of 0.5. With the shift below, the
        // shape reaches from -0.5 to 0.5.
        float y = std::sin(lat) * 0.25f;
        return ring(s, 0.5f * std::cos(lat), y);
    };
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < kSides; ++s) {
            // The lower cap sits 0.25 below the centre, the upper cap 0.25 above.
            float shiftLo = r < kCapRings ? -0.25f : 0.25f;
            Vec3 d{0, shiftLo, 0};
            b.quad(at(r, s) + d, at(r, s + 1) + d, at(r + 1, s + 1) + d, at(r + 1, s) + d, o);
        }
    }
    for (int s = 0; s < kSides; ++s) {
        Vec3 a0 = ring(s, 0.5f, -0.25f), a1 = ring(s + 1, 0.5f, -0.25f);
        Vec3 b0 = ring(s, 0.5f, 0.25f), b1 = ring(s + 1, 0.5f, 0.25f);
        b.quad(a0, a1, b1, b0, o);
    }
}

void plane(Builder& b) {
    const float h = 0.5f;
    Vec3 a{-h, 0, -h}, c{h, 0, -h}, d{h, 0, h}, e{-h, 0, h};
    // The same rectangle is added once per side, because each copy carries its own normal and
    // winding.
    b.quadFacing(a, c, d, e, {0, 1, 0});
    b.quadFacing(a, c, d, e, {0, -1, 0});
}

void quadMesh(Builder& b) {
    const float h = 0.5f;
    Vec3 a{-h, -h, 0}, c{h, -h, 0}, d{h, h, 0}, e{-h, h, 0};
    b.quadFacing(a, c, d, e, {0, 0, -1});
    b.quadFacing(a, c, d, e, {0, 0, 1});
}

void wedge(Builder& b) {
    const float h = 0.5f;
    // The centroid of the triangular cross-section. The origin would not do: it lies on the slope,
    // where the direction test has no sign to go by.
    Vec3 inside{0, -1.0f / 6, 1.0f / 6};
    Vec3 fl{-h, -h, -h}, fr{h, -h, -h};  // bottom front edge
    Vec3 bl{-h, -h, h}, br{h, -h, h};    // bottom back edge
    Vec3 tl{-h, h, h}, tr{h, h, h};      // top back edge
    b.quad(fl, fr, br, bl, inside);      // bottom
    b.quad(bl, br, tr, tl, inside);      // back
    b.quad(fl, fr, tr, tl, inside);      // slope
    b.tri(fl, bl, tl, inside);           // left side
    b.tri(fr, br, tr, inside);           // right side
}

void torus(Builder& b) {
    // Together they reach 0.5 from the axis, the same outer radius as the cylinder.
    const float R = 0.35f, r = 0.15f;
    auto at = [&](int i, int j) {
        float u = 2 * kPi * static_cast<float>(i) / kSides;
        float v = 2 * kPi * static_cast<float>(j) / kTubeSides;
        float rr = R + r * std::cos(v);
        return Vec3{std::cos(u) * rr, r * std::sin(v), std::sin(u) * rr};
    };
    for (int i = 0; i < kSides; ++i) {
        float um = 2 * kPi * (static_cast<float>(i) + 0.5f) / kSides;
        // The origin sits in the hole, outside the tube, so each segment needs an inner point of
        // its own, taken halfway between its two end rings.
        Vec3 centre{std::cos(um) * R, 0, std::sin(um) * R};  // on the ring: inside the tube
        for (int j = 0; j < kTubeSides; ++j)
            b.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), centre);
    }
}

}  // namespace

std::span<const std::string_view> primitiveNames() {
    return kNames;
}

std::optional<PrimitiveKind> primitiveFromName(std::string_view name) {
    // Looked up for every renderer every frame: pick the candidate by length and first letter.
    auto is = [&](PrimitiveKind k) -> std::optional<PrimitiveKind> {
        // The length and first letter merely choose a candidate; the full comparison decides, so
        // "bax" is refused. A new name needs a branch in the switch below as well.
        if (name == kNames[static_cast<int>(k)]) return k;
        return std::nullopt;
    };
    if (name.empty()) return std::nullopt;
    switch (name.size()) {
        case 3:
            return is(PrimitiveKind::Box);
        case 4:
            return name[0] == 'c' ? is(PrimitiveKind::Cone) : is(PrimitiveKind::Quad);
        case 5:
            switch (name[0]) {
                case 'p':
                    return is(PrimitiveKind::Plane);
                case 'w':
                    return is(PrimitiveKind::Wedge);
                case 't':
                    return is(PrimitiveKind::Torus);
                default:
                    return std::nullopt;
            }
        case 6:
            return is(PrimitiveKind::Sphere);
        case 7:
            return is(PrimitiveKind::Capsule);
        case 8:
            return is(PrimitiveKind::Cylinder);
        default:
            return std::nullopt;
    }
}

// A value outside the table gives an empty view.
std::string_view primitiveName(PrimitiveKind kind) {
    int i = static_cast<int>(kind);
    return i >= 0 && i < kPrimitiveKindCount ? kNames[i] : std::string_view{};
}

std::vector<MeshVertex> buildPrimitive(PrimitiveKind kind) {
    Builder b;
    switch (kind) {
        case PrimitiveKind::Box:
            box(b);
            break;
        case PrimitiveKind::Cylinder:
            cylinder(b);
            break;
        case PrimitiveKind::Cone:
            cone(b);
            break;
        case PrimitiveKind::Sphere:
            sphere(b);
            break;
        case PrimitiveKind::Capsule:
            capsule(b);
            break;
        case PrimitiveKind::Plane:
            plane(b);
            break;
        case PrimitiveKind::Quad:
            quadMesh(b);
            break;
        case PrimitiveKind::Wedge:
            wedge(b);
            break;
        case PrimitiveKind::Torus:
            torus(b);
            break;
        // Count is not a shape and yields an empty list.
        case PrimitiveKind::Count:
            break;
    }
    // A member of a local is not moved on return by itself; without the move the whole list would
    // be copied.
    return std::move(b.out);
}

float primitiveBoundingRadius(PrimitiveKind kind) {
    // Builds each mesh once, on the first call, and keeps the distance of its farthest vertex from
    // the origin; later calls are table lookups. The box gives the square root of 0.75, about
    // 0.866.
    static const std::array<float, kPrimitiveKindCount> radii = [] {
        std::array<float, kPrimitiveKindCount> r{};
        for (int i = 0; i < kPrimitiveKindCount; ++i) {
            float m = 0;
            for (auto& v : buildPrimitive(static_cast<PrimitiveKind>(i)))
                m = std::max(m, v.position.length());
            r[i] = m;
        }
        return r;
    }();
    int i = static_cast<int>(kind);
    return i >= 0 && i < kPrimitiveKindCount ? radii[i] : 0.0f;
}

}  // namespace kelm
