// The splash screen: 3 s after it starts, the main menu loads; meanwhile the spinner turns by
// -3 degrees about its local z axis every frame.
#pragma once

#include "platform/core/component.h"
#include "platform/core/object.h"

namespace kelm {

class SplashScreen : public Behaviour {
public:
    static void describe(TypeBuilder<SplashScreen>& t);  // its content fields and methods
    Ref<SceneObject> loadingspinner;  // designer

    static constexpr float kSeconds = 3;

    void start() override;
    void update() override;
    Routine loadMenu();
};

}  // namespace kelm
