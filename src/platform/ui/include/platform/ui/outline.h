// Outline: an edge around the graphics of its object, in effectColor.
//
// On a Text the letters are drawn four more times behind it, shifted by +/-effectDistance. On an
// Image or RawImage a frame of max(|x|, |y|) canvas units is drawn just outside the rectangle
// (rounded like the image). Toggle `enabled` (setEnabled) to highlight a button; the colour can
// change at any time.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

class Outline : public Component {
public:
    static void describe(TypeBuilder<Outline>& t);  // its content fields and methods
    // Designer fields.
    Color effectColor{0, 0, 0, 0.5f};
    Vec2 effectDistance{1, -1};  // canvas units
};

}  // namespace kelm
