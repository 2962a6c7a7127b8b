// Mask: the children of its object draw only inside its rectangle.
//
// Clipping is by rectangle (the mask's screen rectangle, nested masks intersect) and works on
// screen-space canvases only; on world-space canvases a Mask does nothing. Pointer hits outside
// the mask do not reach the clipped children.
#pragma once

#include "platform/core/component.h"

namespace kelm {

class Mask : public Component {
public:
    static void describe(TypeBuilder<Mask>& t);  // its content fields and methods
    // With showMaskGraphic false the object's own graphic is not drawn (it still clips).
    bool showMaskGraphic = true;
};

}  // namespace kelm
