/*
 * Moves the widget once along x, leaving its other coordinates alone. The start method reads the
 * current x, lets fixFor choose a signed shift from the aspect ratio and the widget's side, and
 * writes back the sum.
 */
#include "command/fix_button_position.h"

#include "platform/app/screen.h"
#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"
#include "platform/ui/rect_transform.h"

namespace kelm {

float fixButtonPositionOnAllResolutions::fixFor(float a, float initial, float contentFix) {
    if (a > 1.6f && a <= 1.67f) return 0;
    if (a > 1.67f && a <= 1.78f) {
        // At 16:9 (about 1.778) this gives 0.108 * 3.4, about 0.37: added at x = 100, subtracted
        // at x = -100.
        float f = (a - 1.67f) * 3.4f;
        return initial < 0 ? -f : f;  // outwards
    }
    float c;
    if (a >= 1.5f && a <= 1.6f)
        c = (1.67f - a) * 3.0f;
    else if (a >= 1.3f && a < 1.5f)
        c = (1.67f - a) * 5.2f;
    else
        return contentFix;
    // At 4:3 the shift is 0.337 * 5.2, about 1.75, towards x = 0 from either side.
    return initial >= 0 ? -c : c;  // inwards
}

void fixButtonPositionOnAllResolutions::start() {
    auto* rt = gameObject().getComponent<RectTransform>();
    initialPosition = rt ? rt->localPosition().x : gameObject().localPosition().x;
    float a = static_cast<float>(Screen::width()) / static_cast<float>(Screen::height());
    // The content's positionFix goes in as the fallback and is then overwritten by the result.
    positionFix = fixFor(a, initialPosition, positionFix);
    if (rt) {
        Vec2 p = rt->localPosition();
        rt->setLocalPosition({initialPosition + positionFix, p.y});
    } else {
        Vec3 p = gameObject().localPosition();
        gameObject().setLocalPosition({initialPosition + positionFix, p.y, p.z});
    }
}

void fixButtonPositionOnAllResolutions::describe(TypeBuilder<fixButtonPositionOnAllResolutions>& t) {
    t.field("positionFix", &fixButtonPositionOnAllResolutions::positionFix)
        .field("initialPosition", &fixButtonPositionOnAllResolutions::initialPosition);
}

}  // namespace kelm
