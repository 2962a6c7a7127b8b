/*
 * Translates SDL events into Input events, one handle() call at a time. Mouse positions are scaled
 * by the sizes from setSizes(), so those must be current before events arrive; finger positions
 * use the pixel size alone. Fingers keep their identity between events through the slot table
 * fingers_, whose index is the id that Input sees. handle() does not react to window events, so
 * the owner has to call releaseAll() itself when held input should end.
 */
#include "platform/window/sdl_input.h"

#include <algorithm>

#include "platform/input/input.h"

namespace kelm {

// The lower bound of 1 keeps toPixelX() and toPixelY() from dividing by zero when a size is
// reported as 0.
void SdlInput::setSizes(int windowWidth, int windowHeight, int pixelWidth, int pixelHeight) {
    windowW_ = std::max(1, windowWidth);
    windowH_ = std::max(1, windowHeight);
    pixelW_ = std::max(1, pixelWidth);
    pixelH_ = std::max(1, pixelHeight);
}

// With a window 1280 points wide and a drawable of 2560 pixels, point 100 becomes pixel 200.
float SdlInput::toPixelX(float points) const {
    return points * static_cast<float>(pixelW_) / static_cast<float>(windowW_);
}
float SdlInput::toPixelY(float points) const {
    return points * static_cast<float>(pixelH_) / static_cast<float>(windowH_);
}

// A finger is identified by the pair of touch device and finger id. The search for an existing
// slot comes first, so a second down event for a finger already held reuses its slot instead of
// taking another. Without `allocate`, an unknown finger gives -1.
int SdlInput::fingerSlot(SDL_TouchID touch, SDL_FingerID finger, bool allocate) {
    for (size_t i = 0; i < fingers_.size(); ++i)
        if (fingers_[i].used && fingers_[i].touch == touch && fingers_[i].finger == finger)
            return static_cast<int>(i);
    if (!allocate) return -1;
    // Lowest free slot first: with ids 0 and 1 down, lifting 0 makes the next new finger 0 again,
    // while 1 keeps its id. Slots are marked unused rather than erased, because erasing one would
    // renumber the fingers after it.
    for (size_t i = 0; i < fingers_.size(); ++i)
        if (!fingers_[i].used) {
            fingers_[i] = {touch, finger, true};
            return static_cast<int>(i);
        }
    fingers_.push_back({touch, finger, true});
    return static_cast<int>(fingers_.size() - 1);
}

int SdlInput::activeFingers() const {
    return static_cast<int>(
        std::count_if(fingers_.begin(), fingers_.end(), [](const Finger& f) { return f.used; }));
}

// The ranges are mapped by offset, so SDLK_d becomes KeyCode::A + 3. This relies on KeyCode
// listing the letters, digits, function keys and keypad 1 to 9 consecutively and in SDL's order;
// reordering that enum would break the mapping without a compile error.
std::optional<KeyCode> SdlInput::keyFromSdl(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha0) + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (k - SDLK_F1));
    // Keypad 0 is left to the switch because SDL places it after keypad 9, not before keypad 1.
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Keypad1) + (k - SDLK_KP_1));
    switch (k) {
        case SDLK_BACKSPACE:
            return KeyCode::Backspace;
        case SDLK_TAB:
            return KeyCode::Tab;
        case SDLK_RETURN:
            return KeyCode::Return;
        case SDLK_ESCAPE:
            return KeyCode::Escape;
        case SDLK_AC_BACK:
            return KeyCode::Escape;  // a phone's back button is the back key
        case SDLK_SPACE:
            return KeyCode::Space;
        case SDLK_DELETE:
            return KeyCode::Delete;
        case SDLK_INSERT:
            return KeyCode::Insert;
        case SDLK_HOME:
            return KeyCode::Home;
        case SDLK_END:
            return KeyCode::End;
        case SDLK_PAGEUP:
            return KeyCode::PageUp;
        case SDLK_PAGEDOWN:
            return KeyCode::PageDown;
        case SDLK_LEFT:
            return KeyCode::Left;
        case SDLK_RIGHT:
            return KeyCode::Right;
        case SDLK_UP:
            return KeyCode::Up;
        case SDLK_DOWN:
            return KeyCode::Down;
        case SDLK_LSHIFT:
            return KeyCode::LeftShift;
        case SDLK_RSHIFT:
            return KeyCode::RightShift;
        case SDLK_LCTRL:
            return KeyCode::LeftCtrl;
        case SDLK_RCTRL:
            return KeyCode::RightCtrl;
        case SDLK_LALT:
            return KeyCode::LeftAlt;
        case SDLK_RALT:
            return KeyCode::RightAlt;
        case SDLK_CAPSLOCK:
            return KeyCode::CapsLock;
        case SDLK_MINUS:
            return KeyCode::Minus;
        case SDLK_EQUALS:
            return KeyCode::Equals;
        case SDLK_LEFTBRACKET:
            return KeyCode::LeftBracket;
        case SDLK_RIGHTBRACKET:
            return KeyCode::RightBracket;
        case SDLK_SEMICOLON:
            return KeyCode::Semicolon;
        case SDLK_QUOTE:
            return KeyCode::Quote;
        case SDLK_COMMA:
            return KeyCode::Comma;
        case SDLK_PERIOD:
            return KeyCode::Period;
        case SDLK_SLASH:
            return KeyCode::Slash;
        case SDLK_BACKSLASH:
            return KeyCode::Backslash;
        case SDLK_BACKQUOTE:
            return KeyCode::BackQuote;
        case SDLK_KP_0:
            return KeyCode::Keypad0;
        case SDLK_KP_ENTER:
            return KeyCode::KeypadEnter;
        case SDLK_KP_PLUS:
            return KeyCode::KeypadPlus;
        case SDLK_KP_MINUS:
            return KeyCode::KeypadMinus;
        case SDLK_KP_MULTIPLY:
            return KeyCode::KeypadMultiply;
        case SDLK_KP_DIVIDE:
            return KeyCode::KeypadDivide;
        case SDLK_KP_PERIOD:
            return KeyCode::KeypadPeriod;
        default:
            return std::nullopt;
    }
}

// The result says whether the event was of an input type, not whether anything was pushed:
// repeats, unmapped keys and touch-made mouse events return true as well.
bool SdlInput::handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // This also means a key still physically held after releaseAll() does not come back
            // through its repeats; it takes a fresh press.
            if (e.key.repeat) return true;
            auto k = keyFromSdl(e.key.keysym.sym);
            if (!k) return true;
            Input::pushEvent(e.type == SDL_KEYDOWN ? InputEvent::keyDown(*k)
                                                   : InputEvent::keyUp(*k));
            return true;
        }
        case SDL_TEXTINPUT:
            if (e.text.text[0]) Input::pushEvent(InputEvent::textInput(e.text.text));
            return true;
        case SDL_MOUSEMOTION:
            if (e.motion.which == SDL_TOUCH_MOUSEID) return true;
            Input::pushEvent(InputEvent::mouseMove(
                Input::fromWindowCoords(toPixelX(static_cast<float>(e.motion.x)),
                                        toPixelY(static_cast<float>(e.motion.y)))));
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.which == SDL_TOUCH_MOUSEID) return true;
            // Input's numbering differs from SDL's, where middle is 2 and right is 3. Extra
            // buttons map to -1 and are dropped.
            int b = e.button.button == SDL_BUTTON_LEFT     ? 0
                    : e.button.button == SDL_BUTTON_RIGHT  ? 1
                    : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                           : -1;
            if (b < 0) return true;
            Vec2 p = Input::fromWindowCoords(toPixelX(static_cast<float>(e.button.x)),
                                             toPixelY(static_cast<float>(e.button.y)));
            Input::pushEvent(e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::mouseDown(b, p)
                                                           : InputEvent::mouseUp(b, p));
            return true;
        }
        case SDL_MOUSEWHEEL: {
            if (e.wheel.which == SDL_TOUCH_MOUSEID) return true;
            float dx = e.wheel.preciseX, dy = e.wheel.preciseY;
            // Falls back to the whole-step counts when the precise values are both zero, so a
            // wheel event carrying only integer steps still scrolls.
            if (dx == 0 && dy == 0) {
                dx = static_cast<float>(e.wheel.x);
                dy = static_cast<float>(e.wheel.y);
            }
            // SDL reports opposite signs in flipped mode, so negating both axes restores the
            // normal direction: a y of -1 becomes 1.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dx = -dx;
                dy = -dy;
            }
            Input::pushEvent(InputEvent::scroll({dx, dy}));
            return true;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            const bool down = e.type == SDL_FINGERDOWN;
            // Only a down event may claim a slot. After releaseAll() a finger still on the glass
            // is therefore ignored until it lifts and touches again.
            int id = fingerSlot(e.tfinger.touchId, e.tfinger.fingerId, down);
            if (id < 0) return true;  // motion or lift of a finger we never saw go down
            Input::setTouchSupported(true);
            // Normalised to the window, top-left origin.
            Vec2 p{clamp01(e.tfinger.x) * static_cast<float>(pixelW_),
                   (1.0f - clamp01(e.tfinger.y)) * static_cast<float>(pixelH_)};
            if (down) {
                Input::pushEvent(InputEvent::touchBegin(id, p));
            } else if (e.type == SDL_FINGERMOTION) {
                Input::pushEvent(InputEvent::touchMove(id, p));
            } else {
                Input::pushEvent(InputEvent::touchEnd(id, p));
                // The slot is freed once the end event has been built with its id; from then on
                // another finger can take that id.
                fingers_[id].used = false;
            }
            return true;
        }
        default:
            return false;
    }
}

// Works from two sources: touches come from this class's own slots, while buttons and keys are
// those Input currently reports as held. Nothing is pushed for a button or key that is already up.
void SdlInput::releaseAll() {
    for (size_t i = 0; i < fingers_.size(); ++i) {
        if (!fingers_[i].used) continue;
        Vec2 p;
        // The cancel event carries the last position Input has for this finger id; if Input lists
        // no such touch, the default Vec2 is sent.
        for (const Touch& t : Input::touches())
            if (t.fingerId == static_cast<int>(i)) p = t.position;
        Input::pushEvent(InputEvent::touchCancel(static_cast<int>(i), p));
        fingers_[i].used = false;
    }
    Vec2 mouse = Input::mousePosition2D();
    for (int b = 0; b < Input::kMouseButtons; ++b)
        if (Input::getMouseButton(b)) Input::pushEvent(InputEvent::mouseUp(b, mouse));
    for (int k = 1; k < kKeyCodeCount; ++k) {
        auto code = static_cast<KeyCode>(k);
        // Mouse buttons have key codes too, but the loop above already released them as mouse
        // events, so they must not be sent again as key events.
        if (code == KeyCode::Mouse0 || code == KeyCode::Mouse1 || code == KeyCode::Mouse2) continue;
        if (Input::getKey(code)) Input::pushEvent(InputEvent::keyUp(code));
    }
}

}  // namespace kelm
