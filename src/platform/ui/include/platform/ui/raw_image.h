// RawImage: shows a named texture the renderer draws into (the minimap camera's target).
//
// The renderer registers the texture with UiTextures::set(name, id, w, h) (ui_context.h).
// Until then, and always in the headless engine, the rectangle is filled with `color` darkened,
// so layout and hits behave the same with or without a window.
#pragma once

#include <string>

#include "platform/ui/graphic.h"

namespace kelm {

class RawImage : public Graphic {
public:
    static void describe(TypeBuilder<RawImage>& t);  // its content fields and methods
    // Designer fields.
    std::string texture;      // name, e.g. the minimap camera's targetTexture
    Rect uvRect{0, 0, 1, 1};  // part of the texture shown (x, y, w, h in 0..1, y up)

    void paint(PaintContext& ctx) const override;
};

}  // namespace kelm
