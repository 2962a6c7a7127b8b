// The pointer image: a sprite drawn at the mouse position, above everything, by the UI layer.
//
// Cursor::set(sprite, hotspot) replaces the system pointer: the hot spot is in pixels from the
// image's TOP-left corner (0, 0 = the corner is the point), the image is `size` pixels tall
// (width from the sprite's aspect). Drawing happens in UiSystem::onFrameEnd into the foreground
// list, headless-safe; the windowed renderer hides the system cursor while isCustom() is true
// (SDL_ShowCursor(SDL_DISABLE)) and shows it again otherwise. An empty sprite restores the
// system pointer. The choice is also passed to Input::setCursor (sprite name, hot spot) so the
// input model reports it. Process-wide, main thread only.
#pragma once

#include "platform/core/math.h"
#include "platform/core/type_registry.h"
#include "platform/ui/sprite.h"

namespace kelm {

class Cursor {
public:
    static constexpr float kDefaultSize = 32;

    static void set(const Asset<Sprite>& sprite, Vec2 hotspot = {0, 0});
    static void reset();  // system pointer
    static const Asset<Sprite>& sprite();
    static Vec2 hotspot();
    static bool isCustom();
    static void setSize(float pixels);  // <= 0 is ignored
    static float size();
    // The image's rectangle for a pointer at `mouse` (pixels, bottom-left origin).
    static Rect imageRect(Vec2 mouse);
};

}  // namespace kelm
