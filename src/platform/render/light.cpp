/*
 * Ties lights to JSON content: describe() binds the fields, with limits on the plain numeric ones,
 * and the codec reads the type.
 */
#include "platform/render/light.h"

#include <string>

namespace kelm {

void Codec<LightType>::read(const json& v, LightType& out, LoadContext&) {
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        // Matching is case-sensitive: "Spot" throws and leaves `out` unchanged.
        if (s == "directional") out = LightType::Directional;
        else if (s == "spot") out = LightType::Spot;
        else if (s == "point") out = LightType::Point;
        else throw FieldError("unknown light type '" + s + "' (directional, spot, point)");
        return;
    }
    // Checked before the cast below, which would take any integer: 2 passes, 3 and 1.0 (a JSON
    // float) do not.
    if (!v.is_number_integer() || v.get<int>() < 0 || v.get<int>() > 2) detail::badType("a light type", v);
    out = static_cast<LightType>(v.get<int>());
}

void Light::describe(TypeBuilder<Light>& t) {
    t.field("lightType", &Light::type)  // "type" names the component in content
        .field("color", &Light::color)
        .field("intensity", &Light::intensity, limits::kNonNegative)
        .field("range", &Light::range, limits::kNonNegative)
        .field("spotAngle", &Light::spotAngle, limits::range(0, 180))
        .field("shadows", &Light::shadows);
}

}  // namespace kelm
