// Shifts a widget sideways once, at start, for the screen's aspect ratio, so edge buttons sit
// well on screens from 4:3 to 16:9.
#pragma once

#include "platform/core/component.h"

namespace kelm {

class fixButtonPositionOnAllResolutions : public Behaviour {
public:
    static void describe(TypeBuilder<fixButtonPositionOnAllResolutions>& t);  // its content fields and methods
    float positionFix = 0;      // canvas units; replaced for the ratios below
    float initialPosition = 0;  // the widget's local x at start

    void start() override;
    // The shift for aspect ratio `a` and a widget at local x `initial`; `contentFix` for ratios
    // outside the table.
    static float fixFor(float a, float initial, float contentFix);
};

}  // namespace kelm
