// What the renderer draws: one primitive per component, batched by kind and material class
// (render_queue.h).
#pragma once

#include <string>

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

// A primitive model drawn by the renderer: "box", "cylinder", "cone", "sphere", "capsule",
// "plane", "quad", "wedge", "torus". Low-poly art is built from many of these in a template.
class MeshRenderer : public Component {
public:
    static void describe(TypeBuilder<MeshRenderer>& t);  // its content fields and methods
    std::string mesh = "box";
    Color color{0.8f, 0.8f, 0.8f, 1};  // the material colour
    Vec3 offset{};                    // local offset of the primitive from its object
    Vec3 size{1, 1, 1};               // local size of the primitive
    Vec3 rotation{};                  // local Euler rotation of the primitive, degrees
    bool castShadows = true;
    bool unlit = false;               // ignores lighting (markers, overlays)
    int layer = 0;                    // 0 world; 1 drawn last with blending (fades, markers)

    Color materialColor() const { return color; }
    void setMaterialColor(Color c) { color = c; }
};

}  // namespace kelm
