// A light of the scene: directional (the sun), spot or point.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/type_registry.h"

namespace kelm {

enum class LightType { Directional = 0, Spot = 1, Point = 2 };

class Light : public Component {
public:
    static void describe(TypeBuilder<Light>& t);  // its content fields and methods
    LightType type = LightType::Directional;
    Color color{1, 0.96f, 0.88f, 1};
    float intensity = 1;
    float range = 10;       // spot and point lights, world units
    float spotAngle = 30;   // full cone angle in degrees (spot lights)
    bool shadows = true;
};

// In content: "directional", "spot", "point", or 0, 1, 2.
template <>
struct Codec<LightType> {
    static void read(const json& v, LightType& out, LoadContext&);
    static json write(const LightType& t) { return static_cast<int>(t); }
};

}  // namespace kelm
