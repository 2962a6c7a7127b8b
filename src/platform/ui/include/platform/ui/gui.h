// The immediate-mode pass: boxes drawn from Behaviour::onGui, for this frame only.
//
// Coordinates are GUI coordinates: screen pixels with the origin at the TOP-left, y down
// (rect.x, rect.y is the top-left corner), unscaled — as the selection rectangle code computes
// them from the input's bottom-left positions (y = Screen::height() - top). Boxes are drawn
// above every canvas, in call order. Calls outside the immediate-mode pass (World::inGuiPass()
// false) draw nothing and log once.
#pragma once

#include <string_view>

#include "platform/core/math.h"
#include "platform/core/type_registry.h"
#include "platform/ui/text_layout.h"

namespace kelm {

// The look of a box, loadable from content as a record:
//   "rectangleStyle": {"background": "#3d8bff33", "border": "#9cc6ff", "borderWidth": 1,
//                      "textColor": "#ffffff", "fontSize": 18, "alignment": "MiddleCenter"}
struct GuiStyle {
    static void describe(TypeBuilder<GuiStyle>& t);  // its content fields and methods
    Color background{0.2f, 0.45f, 0.9f, 0.2f};
    Color border{0.6f, 0.78f, 1.0f, 0.9f};
    float borderWidth = 1;   // pixels, drawn inside the rectangle; 0 = none
    float cornerRadius = 0;  // pixels
    Color textColor{1, 1, 1, 1};
    int fontSize = 18;  // pixels
    bool bold = false;
    TextAnchor alignment = TextAnchor::MiddleCenter;
    float padding = 4;  // pixels between the edge and the caption
};
class Gui {
public:
    // A box with an optional caption. Negative width or height are taken as their absolute
    // value (the box spans the same corners).
    static void box(Rect rectTopLeftOrigin, std::string_view caption, const GuiStyle& style = {});
    // A caption without the box.
    static void label(Rect rectTopLeftOrigin, std::string_view text, const GuiStyle& style = {});
    // Boxes drawn so far in this frame (tests).
    static int boxCountThisFrame();
};

}  // namespace kelm

KELM_RECORD(kelm::GuiStyle);
