/*
 * Finds the screen-pixel rectangle a widget covers, taking the layout frame as it is on overlay
 * canvases and projecting it through the camera on world-space ones. An empty rectangle is the
 * answer whenever no position can be found.
 */
#include "platform/ui/graphic.h"

#include <algorithm>

#include "platform/core/scene_object.h"
#include "platform/ui/canvas.h"
#include "platform/ui/ui_codecs.h"
#include "widget_frame.h"

namespace kelm {

Rect Graphic::screenRect() const {
    if (!owner()) return {};
    ui_detail::Frame f = ui_detail::resolve(*owner());
    if (!f.valid) return {};
    if (!f.canvas->isWorldSpace()) return f.rect;
    const Rect& r = f.rect;
    Vec2 c[4] = {{r.x, r.y}, {r.xMax(), r.y}, {r.xMax(), r.yMax()}, {r.x, r.yMax()}};
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (Vec2 p : c) {
        Vec2 s;
        // One corner that cannot be projected voids the whole result, since bounds built from the
        // remaining corners would be wrong.
        if (!f.canvas->localToScreen(p, s)) return {};
        x0 = std::min(x0, s.x), y0 = std::min(y0, s.y), x1 = std::max(x1, s.x),
        y1 = std::max(y1, s.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

void Graphic::describe(TypeBuilder<Graphic>& t) {
    t.field("color", &Graphic::color).field("raycastTarget", &Graphic::raycastTarget);
}

}  // namespace kelm
