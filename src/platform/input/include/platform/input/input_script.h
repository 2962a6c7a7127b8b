// Scripted input: timed input from JSON lines, for headless runs and tests.
//
// One JSON object per line; blank lines and lines starting with '#' are skipped. Every object
// has "t", the run time in unscaled seconds (>= 0) at which it happens, and exactly one action:
//
//   {"t":1.5, "key":"space", "action":"down"}       "down", "up", or "press" (down, up next frame)
//   {"t":2, "pointer":"down", "x":640, "y":360, "button":0}
//                                                   "down"/"up" (x, y optional: stay put),
//                                                   "move" (x, y required); button 0..2, default 0
//   {"t":3, "tap":{"x":640, "y":360}}               button 0 down, then up in the next frame
//   {"t":4, "tap_world":[1, 0, 5]}                  a tap where the world point shows on screen
//   {"t":4, "tap_object":"Name"}                    a tap on a scene object
//   {"t":5, "press":"WidgetName"}                   a tap on a widget
//   {"t":6, "touch":"begin", "finger":0, "x":10, "y":20}
//                                                   "begin"/"move" (x, y required), "end"/"cancel"
//                                                   (x, y optional); finger >= 0, default 0
//   {"t":7, "text":"Ada"}                           typed text (UTF-8)
//   {"t":8, "scroll":[0, -1]}                       wheel steps
//
// Positions are pixels with the origin at the bottom-left, like Input. Unknown fields, unknown
// key names and wrong value types are errors; parsing reports every bad line with its number.
//
// tap_world, tap_object and press need the scene: ScriptedInput does not resolve them itself
// but asks the resolver installed by the runner for a screen position, and taps there. A target
// the resolver cannot place (or a missing resolver) is logged and skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/math.h"
#include "platform/input/input.h"

namespace kelm {

struct ScriptStep {
    // clang-format off
    enum class Kind : std::uint8_t {
        KeyDown, KeyUp, KeyPress,
        PointerDown, PointerUp, PointerMove,
        Tap, TapWorld, TapObject, PressWidget,
        TouchBegin, TouchMove, TouchEnd, TouchCancel,
        Text, Scroll,
    };
    // clang-format on
    double time = 0;  // run time in unscaled seconds
    int line = 0;     // 1-based line in the script
    Kind kind = Kind::Tap;
    KeyCode key = KeyCode::None;
    int button = 0;
    int fingerId = 0;
    std::optional<Vec2> position;  // pixels, bottom-left origin; empty: keep the current one
    Vec3 world;                    // TapWorld
    std::string name;              // TapObject, PressWidget: the target; Text: the text
    Vec2 delta;                    // Scroll
};

struct InputScript {
    std::vector<ScriptStep> steps;    // by time; steps of equal time keep the file's order
    std::vector<std::string> errors;  // "<source>:<line>: <reason>"

    bool ok() const { return errors.empty(); }

    static InputScript parse(std::string_view text, std::string_view source = "<script>");
    // Reads and parses a file; an unreadable file is an error of its own.
    static InputScript load(const std::filesystem::path& file);
};

// What a scene-dependent step wants tapped.
struct ScriptTarget {
    enum class Kind : std::uint8_t { WorldPoint, Object, Widget };
    Kind kind = Kind::Object;
    Vec3 world;        // WorldPoint
    std::string name;  // Object, Widget
    int line = 0;      // for the runner's own messages
};

// Screen position (pixels, bottom-left origin) of a target, or nullopt when it cannot be placed
// (object missing, point behind the camera).
using ScriptResolver = std::function<std::optional<Vec2>(const ScriptTarget&)>;

// Feeds a script into Input, frame by frame.
class ScriptedInput {
public:
    struct Options {
        // Taps (tap, tap_world, tap_object, press) as finger kTapFinger on the touch screen
        // instead of mouse button 0.
        bool tapsAsTouches = false;
    };
    static constexpr int kTapFinger = 0;
    // Steps are due when their time <= run time + kTimeEpsilon (frame times add up inexactly).
    static constexpr double kTimeEpsilon = 1e-6;

    explicit ScriptedInput(InputScript script);
    ScriptedInput(InputScript script, Options options);

    void setResolver(ScriptResolver resolver);

    // Call once per frame, after Input::beginFrame(), with the run time of the frame (unscaled
    // seconds since the run started). Releases the taps and key presses of the previous frame,
    // then pushes every step that is due, in order.
    void update(double runTime);

    // All steps delivered and no release left.
    bool finished() const;
    std::size_t deliveredSteps() const { return next_; }
    // Time of the last step (0 for an empty script).
    double endTime() const;

private:
    void deliver(const ScriptStep& step);
    void tapAt(Vec2 position);

    InputScript script_;
    Options options_;
    ScriptResolver resolver_;
    std::size_t next_ = 0;
    std::vector<InputEvent> releases_;  // pushed at the next update()
};

}  // namespace kelm
