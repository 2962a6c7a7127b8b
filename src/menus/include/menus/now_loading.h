// The fade overlay: a blended primitive that waits below the scene, and when any screen starts a
// delayed scene change (canFade) moves in front of the camera and fades in over about 0.5 s.
// The primitive darkens only the 3D scene, so a screen-wide image on a canvas of its own fades
// with it, above every screen's widgets and the banner (kScreenSortOrder), below full-screen
// adverts, which the player must still see and close.
#pragma once

#include "platform/ads/house_ads.h"
#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace kelm {

class nowLoading : public Behaviour {
public:
    static void describe(TypeBuilder<nowLoading>& t);  // its content fields and methods
    // A scene change is pending; set by the delayed scene changes, cleared by each new overlay.
    static inline bool canFade = false;
    bool fadeFlag = false;  // this overlay's fade has started

    static constexpr Vec3 kWaitingPosition{0, -3, 0};
    static constexpr Vec3 kFadePosition{0, 7.5f, 0};
    static constexpr int kScreenSortOrder = HouseAdProvider::kSortOrder + 5;

    // The screen-wide image that fades with the primitive (made when created).
    Ref<SceneObject> screenFade;

    void awake() override;
    void update() override;
    Routine fade();

private:
    void setFade(float alpha);
};

}  // namespace kelm
