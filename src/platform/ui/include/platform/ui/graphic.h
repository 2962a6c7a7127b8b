// Base of everything a canvas draws: a colour, whether it takes pointer hits, and how it paints.
//
// Images, raw images and texts derive from Graphic. A custom widget may derive from it too and
// paint into the PaintContext. A graphic draws only while its object is active, the component
// enabled, and a Canvas is on the object or an ancestor.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/ui/ui_mesh.h"

namespace kelm {

// What a graphic paints with. Paint space is screen pixels (bottom-left origin) on screen-space
// canvases, and the canvas's local plane on world-space canvases (projected afterwards).
struct PaintContext {
    UiMesh& mesh;
    Rect rect;               // the widget's rectangle in paint space
    Vec2 unit{1, 1};         // paint-space size of one canvas unit along x and y
    float pixel = 1;         // paint-space size of one screen pixel (for hairlines and fringes)
    float fontScale = 1;     // screen pixels per paint unit (1 / pixel), to pick a sharp font size
    Color tint{1, 1, 1, 1};  // colour transition of a button or other control (multiplies)
    bool worldSpace = false;
};

class Graphic : public Component {
public:
    static void describe(TypeBuilder<Graphic>& t);  // its content fields and methods
    // Designer fields.
    Color color{1, 1, 1, 1};
    bool raycastTarget = true;

    // Adds the graphic's triangles. Called by UiSystem once per frame per visible graphic.
    virtual void paint(PaintContext& ctx) const = 0;

    // Colour multiplier set by a control's transition (Button, Slider...); white by default.
    Color transitionTint() const { return tint_; }
    void setTransitionTint(Color c) { tint_ = c; }

    // The widget's screen rectangle (RectTransform::rect() of this object).
    Rect screenRect() const;

private:
    Color tint_{1, 1, 1, 1};
};

// A control that paints something of its own above its object's graphics: the caption and
// arrow of a drop-down, the text and caret of an input field.
struct ControlOverlay {
    virtual ~ControlOverlay() = default;
    virtual void paintOverlay(PaintContext& ctx) const = 0;
};

}  // namespace kelm
