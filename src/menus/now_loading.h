// The fade overlay: a blended primitive that waits below the scene, and when any screen starts a
// delayed scene change (canFade) moves in front of the camera and fades in over about 0.5 s.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

class nowLoading : public Behaviour {
public:
    // A scene change is pending; set by the delayed scene changes, cleared by each new overlay.
    static inline bool canFade = false;
    bool fadeFlag = false;  // this overlay's fade has started

    static constexpr Vec3 kWaitingPosition{0, -3, 0};
    static constexpr Vec3 kFadePosition{0, 7.5f, 0};

    void awake() override;
    void update() override;
    Routine fade();
};

}  // namespace kelm
