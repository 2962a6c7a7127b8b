#include "online/match/side_colors.h"

#include <cmath>

#include "online/battle/unit.h"
#include "platform/core/scene_object.h"
#include "platform/render/mesh_renderer.h"

namespace kelm {

namespace {
bool same(Color a, Color b) {
    // Content colours come from 8-bit hex: closer than half a step is the same colour.
    const float e = 0.5f / 255;
    return std::abs(a.r - b.r) < e && std::abs(a.g - b.g) < e && std::abs(a.b - b.b) < e;
}
}  // namespace

void SideColors::update() {
    Unit* u = gameObject().getComponent<Unit>();
    if (!u) return;
    const std::string& tag = gameObject().tag();
    Color c;
    if (!u->masterClientUnit.empty() && tag == u->masterClientUnit) c = u->masterClientColor;
    else if (!u->clientUnit.empty() && tag == u->clientUnit) c = u->clientColor;
    else return;
    // Once per unit: the parts still in the placeholder colour take the side's.
    for (MeshRenderer* m : gameObject().getComponentsInChildren<MeshRenderer>(true))
        if (same(m->color, sideColor)) m->color = Color{c.r, c.g, c.b, m->color.a};
    setEnabled(false);
}

void SideColors::describe(TypeBuilder<SideColors>& t) {
    t.field("sideColor", &SideColors::sideColor);
}

}  // namespace kelm
