// Internal: the rectangle math shared by RectTransform's on-demand queries and UiSystem's layout
// pass, so both always agree.
#pragma once

#include "platform/core/math.h"
#include "platform/core/scene_object.h"

namespace kelm {
class Canvas;
class Component;
class RectTransform;
struct PaintContext;
namespace ui_detail {

struct Frame {
    Rect rect;        // paint space (screen pixels, or the canvas plane for world space)
    Vec2 unit{1, 1};  // paint-space size of one canvas unit, scales included
    Vec2 pivotPos;    // the pivot in paint space
    Canvas* canvas = nullptr;
    bool valid = false;
};

// The outermost active, enabled Canvas on `o` or its ancestors.
Canvas* rootCanvasOf(const SceneObject* o);
Frame rootFrame(Canvas& c);
// The frame of `child` inside `parent` (the frame of its parent object); `slot` is the rectangle
// a layout group gives it, or null.
Frame childFrame(const Frame& parent, const SceneObject& child, const Rect* slot);
// The same with the child's RectTransform already found (`rt` null: it has none).
Frame childFrame(const Frame& parent, const SceneObject& child, const Rect* slot,
                 const RectTransform* rt);
// The rectangle the layout group of `parentObj` (if any, enabled) gives `child`.
bool layoutSlot(const Frame& parent, const SceneObject& parentObj, const SceneObject& child,
                Rect& slot);
// The frame of any object (walks up to its canvas); invalid when it is under no canvas.
Frame resolve(const SceneObject& o);

// The frame an enabled Outline on `c`'s object draws just outside `r` (Image, RawImage).
void paintOutlineFrame(const Component& c, PaintContext& ctx, Rect r, float radius);

}  // namespace ui_detail
}  // namespace kelm
