// The rectangle of a widget: where it sits inside its parent's rectangle.
//
// Anchors are fractions of the parent rectangle (0,0 its lower-left corner, 1,1 its upper-right).
// With both anchors equal the widget has a fixed size (sizeDelta) and sits at anchoredPosition
// from the anchor point; with anchors apart it stretches, sizeDelta being how much larger than
// the anchored area it is. The pivot (fractions of the widget's own rectangle) is the point that
// anchoredPosition places and about which the object's scale acts.
//
// Units: anchoredPosition and sizeDelta are canvas units. On a screen-space canvas one unit is
// Canvas::scaleFactor() pixels; on a world-space canvas one unit is one unit of the canvas
// object's local space (its transform scale turns it into world units).
//
// Computed rectangles are in screen pixels with the origin at the BOTTOM-LEFT, y up, matching
// the input model and Camera::worldToScreenPoint. They are computed on demand from the fields
// (no stale cache): reading rect() right after changing a field gives the new rectangle.
//
// What the object's own transform does for a widget: localScale (x, y) scales the widget and
// its children about its pivot; position and rotation are NOT used, except on the root of a
// world-space canvas, whose transform places the canvas in the world. Move widgets with
// setPosition()/setLocalPosition() or anchoredPosition.
//
// An object under a canvas without a RectTransform counts as stretched over its parent
// (anchors 0..1, sizeDelta 0). Children of a layout group are placed by the group; their own
// anchors and anchoredPosition are ignored (sizeDelta still gives their size).
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

class Canvas;

class RectTransform : public Component {
public:
    static void describe(TypeBuilder<RectTransform>& t);  // its content fields and methods
    // Designer fields.
    Vec2 anchorMin{0.5f, 0.5f};
    Vec2 anchorMax{0.5f, 0.5f};
    Vec2 pivot{0.5f, 0.5f};
    Vec2 anchoredPosition{0, 0};  // canvas units, pivot from the anchor reference point
    Vec2 sizeDelta{100, 100};     // canvas units

    // The rectangle in screen pixels (bottom-left origin). For a widget on a world-space canvas
    // this is the bounding box of its projected corners (empty when the canvas has no main
    // camera or lies behind it). Empty for an object that is under no canvas.
    Rect rect() const;
    // The four corners on screen, counter-clockwise from the lower-left. Equal to rect()'s
    // corners on a screen-space canvas; the projected quad on a world-space one.
    void screenCorners(Vec2 out[4]) const;
    // The size in canvas units (rect().width / scale on screen-space canvases).
    Vec2 size() const;
    // Sets sizeDelta so that the widget's size in canvas units becomes `s` under its anchors.
    void setSize(Vec2 s);

    // The pivot on the screen in pixels (bottom-left origin). Setting it moves the widget so its
    // pivot lands there (changes anchoredPosition). Setting is ignored on world-space canvases
    // and for children of layout groups.
    Vec2 position() const;
    void setPosition(Vec2 screenPixels);
    // The pivot relative to the parent's pivot, in the parent's canvas units (the "local
    // position" of a widget). Setting it changes anchoredPosition only.
    Vec2 localPosition() const;
    void setLocalPosition(Vec2 p);

    // The canvas this widget draws on (the outermost active, enabled Canvas on this object or
    // an ancestor), or null.
    Canvas* canvas() const;
    // Pixels per canvas unit of this widget on screen (includes the parents' scales); (1,1) on
    // world-space canvases.
    Vec2 pixelsPerUnit() const;
};

// Where a player would tap the widget on `o`: the centre of its screen rectangle. False when
// there is nothing to tap (no object, inactive, no RectTransform, an empty rectangle).
bool widgetCenter(const SceneObject* o, Vec2& out);

}  // namespace kelm
