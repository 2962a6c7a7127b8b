/*
 * Keeps one process-wide cursor image, hotspot and size, forwards the sprite name and hotspot to
 * Input, and works out where the image is drawn.
 */
#include "platform/ui/cursor.h"

#include "platform/input/input.h"

namespace kelm {
namespace {
struct CursorState {
    Asset<Sprite> sprite;
    Vec2 hotspot;
    float size = Cursor::kDefaultSize;
};
CursorState& state() {
    static CursorState s;
    return s;
}
}  // namespace

void Cursor::set(const Asset<Sprite>& sprite, Vec2 hotspot) {
    state().sprite = sprite;
    state().hotspot = hotspot;
    Input::setCursor(sprite ? sprite.name : std::string(), hotspot);
}

void Cursor::reset() {
    set({}, {0, 0});
}
const Asset<Sprite>& Cursor::sprite() {
    return state().sprite;
}
Vec2 Cursor::hotspot() {
    return state().hotspot;
}
bool Cursor::isCustom() {
    return static_cast<bool>(state().sprite);
}

void Cursor::setSize(float px) {
    if (px > 0) state().size = px;
}
float Cursor::size() {
    return state().size;
}

Rect Cursor::imageRect(Vec2 mouse) {
    float h = state().size;
    float w = h * (state().sprite ? state().sprite->aspect() : 1.0f);
    Vec2 hs = state().hotspot;
    // The hotspot counts from the image's top-left while y points up: mouse y 100, hotspot y 6 and
    // size 32 give a bottom of 74 and a top of 106.
    return {mouse.x - hs.x, mouse.y + hs.y - h, w, h};
}

}  // namespace kelm
