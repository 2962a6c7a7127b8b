// A small battlefield built in code: grass, a road, a blue castle on the left and a red one on
// the right, trees, rocks, a few posed soldiers, a key light and the three-quarter camera.
#pragma once

#include "platform/core/world.h"
#include "platform/render/camera.h"

namespace kelm::test {

struct CastleScene {
    Camera* camera = nullptr;
    SceneObject* blueRoof = nullptr;  // the blue castle's keep roof (a cone)
    SceneObject* redRoof = nullptr;
    SceneObject* ground = nullptr;
};

inline const Color kBlue{0.16f, 0.32f, 0.85f, 1};
inline const Color kRed{0.82f, 0.16f, 0.14f, 1};

CastleScene buildCastleScene(World& w);
// A soldier of ~8 primitives with posed parts (legL, legR, armL, armR, weapon, body, head).
SceneObject* addSoldier(World& w, Vec3 at, float yawDeg, Color side, const char* state,
                        float phase);

}  // namespace kelm::test
