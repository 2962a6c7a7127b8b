// The input the game reads once per frame: mouse buttons and pointer, scroll, touches, keys,
// typed text, and the pointer image.
//
// The engine opens each frame with Input::beginFrame(), then hands over what the backend saw
// (window events, a script) with Input::pushEvent(). Game code reads the state during the rest
// of the frame.
//
// Frames
//   "Down" and "up" flags last exactly the frame in which the event arrived. A press and a
//   release within one frame report down and up in that frame (and not held). Repeated downs of
//   a held key or button (key repeat) are ignored, as are ups of keys that are not held.
//   Touches have a single phase per frame, so the phases are kept in order instead: a touch that
//   begins and ends within one frame is Began in that frame and Ended in the next (its end, and
//   any later event of that finger, wait for the next beginFrame()). Ended and Canceled touches
//   are listed in the frame they end and gone in the next; the others turn Stationary at each
//   beginFrame() until they move.
//
// Coordinates
//   Pixels with the origin at the BOTTOM-LEFT of the screen, y up, as the game's screen-space
//   math expects; top-right is (Screen::width(), Screen::height()). A backend that gets window
//   coordinates (origin top-left) converts them with fromWindowCoords().
//
// Touches drive mouse button 0 and the pointer by default (the first finger down acts as the
// mouse), so "left button or touch" code works with either; setSimulateMouseWithTouches(false)
// turns that off.
//
// Main thread only; the state is one per process. Nothing here draws: the pointer image is
// only stored for the renderer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/math.h"
#include "platform/input/key_code.h"

namespace kelm {

enum class TouchPhase : std::uint8_t { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
    int fingerId = -1;   // stable while the finger is down; -1 for "no such touch"
    Vec2 position;       // pixels, bottom-left origin
    Vec2 deltaPosition;  // movement since the previous frame, pixels
    TouchPhase phase = TouchPhase::Canceled;
};

struct InputEvent {
    // clang-format off
    enum class Type : std::uint8_t {
        KeyDown, KeyUp,
        MouseDown, MouseUp, MouseMove,
        Scroll,
        TouchBegin, TouchMove, TouchEnd, TouchCancel,
        Text,
    };
    // clang-format on
    Type type = Type::MouseMove;
    KeyCode key = KeyCode::None;  // Key*
    int button = 0;               // Mouse*: 0 left, 1 right, 2 middle; others are ignored
    int fingerId = 0;             // Touch*
    Vec2 position;                // Mouse*, Touch*: pixels, bottom-left origin
    Vec2 delta;                   // Scroll: wheel steps, x right and y away from the user
    std::string text;             // Text: UTF-8 typed by the user

    static InputEvent keyDown(KeyCode key);
    static InputEvent keyUp(KeyCode key);
    static InputEvent mouseDown(int button, Vec2 position);
    static InputEvent mouseUp(int button, Vec2 position);
    static InputEvent mouseMove(Vec2 position);
    static InputEvent scroll(Vec2 delta);
    static InputEvent touchBegin(int fingerId, Vec2 position);
    static InputEvent touchMove(int fingerId, Vec2 position);
    static InputEvent touchEnd(int fingerId, Vec2 position);
    static InputEvent touchCancel(int fingerId, Vec2 position);
    static InputEvent textInput(std::string utf8);
};

// The pointer image: a sprite name from the content and the hot spot in pixels from the
// image's top-left corner. An empty sprite means the system pointer.
struct CursorImage {
    std::string sprite;
    Vec2 hotSpot;
    bool operator==(const CursorImage&) const = default;
};

class Input {
public:
    static constexpr int kMouseButtons = 3;

    // ---- engine side ----
    static void beginFrame();
    static void pushEvent(const InputEvent& event);
    // Forgets everything (keys, buttons, touches, pointer, cursor, settings) as at start-up.
    static void reset();
    // Window coordinates (origin top-left, y down) to input coordinates, using Screen::height().
    static Vec2 fromWindowCoords(float x, float y);
    // Frames begun since start-up or reset().
    static std::uint64_t frameCount();

    // ---- mouse ----
    // button: 0 left, 1 right, 2 middle. Another number reads false (and is logged once).
    static bool getMouseButtonDown(int button);
    static bool getMouseButtonUp(int button);
    static bool getMouseButton(int button);
    // Pixels, bottom-left origin; z is 0.
    static Vec3 mousePosition();
    static Vec2 mousePosition2D();
    // Wheel steps this frame.
    static Vec2 mouseScrollDelta();

    // ---- touches ----
    static int touchCount();
    // 0 <= index < touchCount(), in the order the fingers went down. Another index returns a
    // Touch with fingerId -1 (and is logged once).
    static Touch getTouch(int index);
    static const std::vector<Touch>& touches();
    // Whether the device has a touch screen (set by the backend or the runner).
    static bool touchSupported();
    static void setTouchSupported(bool supported);
    static bool simulateMouseWithTouches();
    static void setSimulateMouseWithTouches(bool simulate);
    // The finger that drives the simulated mouse, or -1 (none held, or simulation off). It is
    // -1 again in the frame its touch ends.
    static int mouseFingerId();

    // ---- keys ----
    static bool getKeyDown(KeyCode key);
    static bool getKeyUp(KeyCode key);
    static bool getKey(KeyCode key);
    // By name (see key_code.h). An unknown name reads false and is logged as an error once
    // per name; content loaders should check names with keyCodeFromName() instead.
    static bool getKeyDown(std::string_view name);
    static bool getKeyUp(std::string_view name);
    static bool getKey(std::string_view name);
    // Any key or mouse button held / gone down this frame.
    static bool anyKey();
    static bool anyKeyDown();
    // The back key: Escape on a desktop, the system back button on a phone.
    static constexpr KeyCode backKey() { return KeyCode::Escape; }

    // ---- text ----
    // UTF-8 typed this frame, for text fields.
    static const std::string& inputString();

    // ---- pointer image ----
    static void setCursor(std::string sprite, Vec2 hotSpot);
    static const CursorImage& cursor();
};

}  // namespace kelm
