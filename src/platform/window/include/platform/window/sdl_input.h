// SDL events into the Input model (platform/input/input.h): mouse buttons, pointer and wheel,
// touch fingers, keys and typed text.
//
// Coordinates: SDL reports the mouse in window points with the origin at the top-left; these
// are scaled to drawable pixels (high-DPI) and flipped to the bottom-left origin. Touch fingers
// come normalised to the window (0..1) and are scaled to drawable pixels the same way.
//
// Touches: each finger gets the smallest free finger id (0, 1, ...) while it is down, so ids are
// small and stable like a phone's. SDL's mouse events synthesised from touches are dropped
// (Input itself lets the first finger act as the mouse), so a tap is never counted twice.
//
// Keys map by their key code (layout-aware: the key labelled "a" is "a"); the system back key
// of a phone is Escape, the back key. Key repeats are dropped. Losing the window focus releases
// every held key and button, so none stays stuck down.
//
// Does not read events itself: the window polls SDL and hands each event to handle().
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/input/key_code.h"

namespace kelm {

class SdlInput {
public:
    // Window size in points and drawable size in pixels (equal without high-DPI scaling).
    void setSizes(int windowWidth, int windowHeight, int pixelWidth, int pixelHeight);

    // Pushes what `e` means to Input. Returns true if it was an input event.
    bool handle(const SDL_Event& e);

    // Ends every touch (Canceled) and releases every held key and mouse button.
    void releaseAll();

    // The Input code for an SDL key, or nullopt for keys the game has no code for.
    static std::optional<KeyCode> keyFromSdl(SDL_Keycode key);

    int activeFingers() const;

private:
    int fingerSlot(SDL_TouchID touch, SDL_FingerID finger, bool allocate);
    float toPixelX(float points) const;
    float toPixelY(float points) const;

    struct Finger {
        SDL_TouchID touch = 0;
        SDL_FingerID finger = 0;
        bool used = false;
    };
    std::vector<Finger> fingers_;
    int windowW_ = 1, windowH_ = 1, pixelW_ = 1, pixelH_ = 1;
};

}  // namespace kelm
