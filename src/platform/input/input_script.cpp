/*
 * Turns a text script with one JSON object per line into timed input steps, then feeds those steps
 * to Input as a run advances. Parsing gathers an error for each bad line and keeps the good ones,
 * and the steps are sorted by time before playback. update() then walks them with a single forward
 * index, and deliver() translates each due step into input events. Taps and key presses send their
 * down event at once and queue the matching up event, which goes out at the start of the next
 * update(). Steps that aim at a world point, an object or a widget first ask the resolver for a
 * screen position.
 */
#include "platform/input/input_script.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/app/log.h"
#include "platform/core/json_check.h"

namespace kelm {
namespace {

using json = nlohmann::json;

// A bad line: thrown inside the parser of one line, caught per line.
struct LineError {
    // Holds only the reason; parse() puts the source name and line number in front of it.
    std::string message;
};

// Being noreturn lets callers dereference an optional or use a pointer right after the check that
// calls this.
[[noreturn]] void bad(std::string message) {
    throw LineError{std::move(message)};
}

constexpr double kMaxNumber = 1e9;

// The caller makes sure the field exists: at() throws the JSON library's own exception for an
// absent one, which parse() also catches per line.
double number(const json& obj, const char* field) {
    const json& v = obj.at(field);
    if (!v.is_number()) bad(std::string("\"") + field + "\" must be a number");
    double d = v.get<double>();
    // Screen points and times far beyond any screen or run; also keeps every value a finite float.
    if (!std::isfinite(d) || std::fabs(d) > kMaxNumber) bad(std::string("\"") + field + "\" must be a finite number within -1e9..1e9");
    return d;
}

// Accepts lo..hi inclusive. A number written with a fraction, even 2.0, is refused, because the
// library stores it as floating point.
int integer(const json& obj, const char* field, int lo, int hi) {
    const json& v = obj.at(field);
    if (!v.is_number_integer()) bad(std::string("\"") + field + "\" must be an integer");
    // An unsigned value above the int64 range would wrap to a small one.
    bool tooBig = v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi);
    // Replaces an oversized value by hi + 1 so the range check below refuses it. With hi = 2, the
    // input 18446744073709551615 becomes 3 instead of wrapping to -1. The sum is done in 64 bits,
    // so it cannot overflow for any int hi.
    auto i = tooBig ? std::int64_t{hi} + 1 : v.get<std::int64_t>();
    if (i < lo || i > hi) {
        bad(std::string("\"") + field + "\" must be " + std::to_string(lo) + ".." +
            std::to_string(hi));
    }
    return static_cast<int>(i);
}

std::string text(const json& obj, const char* field) {
    const json& v = obj.at(field);
    if (!v.is_string()) bad(std::string("\"") + field + "\" must be a string");
    return v.get<std::string>();
}

Vec2 xy(const json& obj) {
    return {static_cast<float>(number(obj, "x")), static_cast<float>(number(obj, "y"))};
}

// x and y together, or neither.
std::optional<Vec2> optionalXY(const json& obj) {
    // A lone coordinate is refused rather than paired with a default, so nullopt means that the
    // line gave no position at all.
    bool hasX = obj.contains("x"), hasY = obj.contains("y");
    if (hasX != hasY) bad("give both \"x\" and \"y\" or neither");
    if (!hasX) return std::nullopt;
    return xy(obj);
}

// Requires exactly `count` entries, so callers may index the result up to count - 1 without
// checking.
std::vector<float> numbers(const json& v, const char* field, std::size_t count) {
    if (!v.is_array() || v.size() != count) {
        bad(std::string("\"") + field + "\" must be an array of " + std::to_string(count) +
            " numbers");
    }
    std::vector<float> out;
    for (const json& e : v) {
        // The range is tested on the double, before the narrowing to float below.
        if (!e.is_number() || !std::isfinite(e.get<double>()) || std::fabs(e.get<double>()) > kMaxNumber) {
            bad(std::string("\"") + field + "\" must be an array of " + std::to_string(count) +
                " finite numbers within -1e9..1e9");
        }
        out.push_back(e.get<float>());
    }
    return out;
}

// Refuses any field outside the list, so a misspelled optional one such as "buton" is reported
// instead of silently leaving its default in place.
void onlyFields(const json& obj, std::initializer_list<const char*> allowed) {
    for (const auto& [key, value] : obj.items()) {
        bool ok = false;
        // key is a std::string, so this compares characters, not pointers.
        for (const char* a : allowed) ok = ok || key == a;
        if (!ok) bad("unknown field \"" + log::printable(key, 40) + "\"");
    }
}

// A line must hold exactly one of these as a field name. A new entry also needs its own branch in
// parseStep(), since whatever matches no earlier branch is read as a scroll, and a place in the
// "no action" message.
constexpr const char* kActions[] = {"key",   "pointer", "tap",  "tap_world", "tap_object",
                                    "press", "touch",   "text", "scroll"};

// Checks the common part first (object, time, single action), then lets the action's branch check
// its own fields. Fields that the line leaves out keep the defaults of ScriptStep.
ScriptStep parseStep(const json& obj) {
    if (!obj.is_object()) bad("each line must be a JSON object");
    ScriptStep s;
    if (!obj.contains("t")) bad("missing \"t\" (run time in seconds)");
    s.time = number(obj, "t");
    if (s.time < 0) bad("\"t\" must be >= 0");

    const char* action = nullptr;
    for (const char* a : kActions) {
        if (!obj.contains(a)) continue;
        // Looks on after the first match so that a second action is caught: a line with both "key"
        // and "text" fails instead of quietly dropping one.
        if (action)
            bad(std::string("one action per line: both \"") + action + "\" and \"" + a + "\"");
        action = a;
    }
    if (!action) {
        bad("no action (key, pointer, tap, tap_world, tap_object, press, touch, text, scroll)");
    }
    // A string_view makes the comparisons below go by content; action itself stays a C string for
    // use as a field name.
    std::string_view kind = action;

    if (kind == "key") {
        onlyFields(obj, {"t", "key", "action"});
        std::string name = text(obj, "key");
        auto code = keyCodeFromName(name);
        if (!code) bad("unknown key name \"" + log::printable(name, 40) + "\"");
        s.key = *code;
        if (!obj.contains("action")) bad("missing \"action\" (down, up or press)");
        std::string a = text(obj, "action");
        if (a == "down")
            s.kind = ScriptStep::Kind::KeyDown;
        else if (a == "up")
            s.kind = ScriptStep::Kind::KeyUp;
        else if (a == "press")
            s.kind = ScriptStep::Kind::KeyPress;
        else
            bad("\"action\" must be down, up or press");
    } else if (kind == "pointer") {
        onlyFields(obj, {"t", "pointer", "x", "y", "button"});
        std::string a = text(obj, "pointer");
        if (a == "down")
            s.kind = ScriptStep::Kind::PointerDown;
        else if (a == "up")
            s.kind = ScriptStep::Kind::PointerUp;
        else if (a == "move")
            s.kind = ScriptStep::Kind::PointerMove;
        else
            bad("\"pointer\" must be down, up or move");
        if (obj.contains("button")) s.button = integer(obj, "button", 0, Input::kMouseButtons - 1);
        if (s.kind == ScriptStep::Kind::PointerMove) {
            if (obj.contains("button")) bad("\"button\" does not go with a move");
            if (!obj.contains("x") || !obj.contains("y")) bad("move needs \"x\" and \"y\"");
            s.position = xy(obj);
        } else {
            // Without a position, deliver() uses the mouse position at the moment the step is
            // played.
            s.position = optionalXY(obj);
        }
    } else if (kind == "tap") {
        onlyFields(obj, {"t", "tap"});
        const json& at = obj.at("tap");
        if (!at.is_object()) bad("\"tap\" must be an object {\"x\":.., \"y\":..}");
        // The outer check does not look inside the nested object, so its fields are checked
        // separately.
        onlyFields(at, {"x", "y"});
        if (!at.contains("x") || !at.contains("y")) bad("\"tap\" needs \"x\" and \"y\"");
        s.kind = ScriptStep::Kind::Tap;
        s.position = xy(at);
    } else if (kind == "tap_world") {
        onlyFields(obj, {"t", "tap_world"});
        auto v = numbers(obj.at("tap_world"), "tap_world", 3);
        s.kind = ScriptStep::Kind::TapWorld;
        s.world = {v[0], v[1], v[2]};
    } else if (kind == "tap_object" || kind == "press") {
        onlyFields(obj, {"t", action});
        // For both actions the field that names the action also holds the target's name, so
        // `action` serves as the key.
        s.name = text(obj, action);
        if (s.name.empty()) bad(std::string("\"") + action + "\" needs a name");
        s.kind = kind == "press" ? ScriptStep::Kind::PressWidget : ScriptStep::Kind::TapObject;
    } else if (kind == "touch") {
        onlyFields(obj, {"t", "touch", "finger", "x", "y"});
        std::string a = text(obj, "touch");
        if (a == "begin")
            s.kind = ScriptStep::Kind::TouchBegin;
        else if (a == "move")
            s.kind = ScriptStep::Kind::TouchMove;
        else if (a == "end")
            s.kind = ScriptStep::Kind::TouchEnd;
        else if (a == "cancel")
            s.kind = ScriptStep::Kind::TouchCancel;
        else
            bad("\"touch\" must be begin, move, end or cancel");
        if (obj.contains("finger")) s.fingerId = integer(obj, "finger", 0, 1 << 20);
        // A touch that begins or moves must say where. For end and cancel the position may be left
        // out, and deliver() then looks up where the finger is.
        bool needsXY =
            s.kind == ScriptStep::Kind::TouchBegin || s.kind == ScriptStep::Kind::TouchMove;
        s.position = optionalXY(obj);
        if (needsXY && !s.position) bad("touch " + a + " needs \"x\" and \"y\"");
    } else if (kind == "text") {
        onlyFields(obj, {"t", "text"});
        s.kind = ScriptStep::Kind::Text;
        // The typed text travels in `name`. Unlike a target name, it may be empty.
        s.name = text(obj, "text");
    } else {  // scroll
        onlyFields(obj, {"t", "scroll"});
        auto v = numbers(obj.at("scroll"), "scroll", 2);
        s.kind = ScriptStep::Kind::Scroll;
        s.delta = {v[0], v[1]};
    }
    return s;
}

}  // namespace

// ---- parsing --------------------------------------------------------------------------------

InputScript InputScript::parse(std::string_view text, std::string_view source) {
    InputScript script;
    int lineNo = 0;
    std::size_t pos = 0;
    // The <= gives the piece after the last newline its turn, even an empty one. For "a\n" the
    // second pass starts at 2, finds an empty line and sets pos to 3, which ends the loop.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // Files with CRLF line ends leave a carriage return here, which would keep a blank line
        // from being recognised as blank.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t first = line.find_first_not_of(" \t");
        // Blank and comment lines are skipped after lineNo was raised, so reported numbers match
        // the file.
        if (first == std::string_view::npos || line[first] == '#') continue;

        auto fail = [&](const std::string& why) {
            script.errors.push_back(std::string(source) + ":" + std::to_string(lineNo) + ": " +
                                    why);
        };
        json obj;
        if (auto err = jsoncheck::parseText(line, obj)) {
            if (!err->path.empty()) fail(err->path + ": " + err->reason);
            else fail("not valid JSON (" + err->reason + ")");
            continue;
        }
        try {
            ScriptStep step = parseStep(obj);
            // Kept for the log message and the resolver's target, since sorting can move the step
            // away from its place in the file.
            step.line = lineNo;
            script.steps.push_back(std::move(step));
        } catch (const LineError& e) {
            fail(e.message);
        } catch (const json::exception& e) {
            // Errors thrown by the JSON library also cost only this line.
            fail(e.what());
        }
    }
    // Stable, so steps with equal times play in file order: a pointer down and up both at t = 1
    // stay in that sequence. Playback relies on the sorting, because update() stops at the first
    // step that is not yet due.
    std::stable_sort(script.steps.begin(), script.steps.end(),
                     [](const ScriptStep& a, const ScriptStep& b) { return a.time < b.time; });
    return script;
}

// An unreadable file gives a script with one error and no steps, not an exception, so callers have
// to look at `errors`.
InputScript InputScript::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        InputScript s;
        s.errors.push_back(file.string() + ": cannot read the input script");
        return s;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return parse(ss.str(), file.string());
}

// ---- playing --------------------------------------------------------------------------------

ScriptedInput::ScriptedInput(InputScript script) : ScriptedInput(std::move(script), Options{}) {}

ScriptedInput::ScriptedInput(InputScript script, Options options)
    : script_(std::move(script)), options_(options) {}

// Needed before the first tap_world, tap_object or press step falls due; without a resolver these
// steps are logged and skipped.
void ScriptedInput::setResolver(ScriptResolver resolver) {
    resolver_ = std::move(resolver);
}

// Waits for queued releases too, so a script ending in a tap finishes only after one more update()
// has sent the up event.
bool ScriptedInput::finished() const {
    return next_ >= script_.steps.size() && releases_.empty();
}

// The last step's time, thanks to the sorting. The release of a final tap or key press comes later
// than this.
double ScriptedInput::endTime() const {
    return script_.steps.empty() ? 0.0 : script_.steps.back().time;
}

// Sends the releases left by the previous call, then every step that has fallen due. With a tap at
// t = 1.0 and updates at 0.99, 1.01 and 1.03, the down event goes out at 1.01 and the up event at
// 1.03.
void ScriptedInput::update(double runTime) {
    // Taken out of the member first, so releases queued by the steps below wait for the next call
    // and a press stays down between two updates.
    std::vector<InputEvent> releases = std::move(releases_);
    releases_.clear();
    for (const InputEvent& e : releases) Input::pushEvent(e);
    while (next_ < script_.steps.size() && script_.steps[next_].time <= runTime + kTimeEpsilon) {
        // The index moves on before delivery, so each step is tried once, even if it is then
        // skipped. After a long frame several steps are delivered in one call, in order.
        deliver(script_.steps[next_++]);
    }
}

void ScriptedInput::tapAt(Vec2 p) {
    if (options_.tapsAsTouches) {
        Input::pushEvent(InputEvent::touchBegin(kTapFinger, p));
        // Ends at the point where it began, so the tap contains no movement.
        releases_.push_back(InputEvent::touchEnd(kTapFinger, p));
    } else {
        Input::pushEvent(InputEvent::mouseDown(0, p));
        releases_.push_back(InputEvent::mouseUp(0, p));
    }
}

void ScriptedInput::deliver(const ScriptStep& s) {
    using K = ScriptStep::Kind;
    // Fallback for pointer steps without a position; the touch cases below work out their own.
    Vec2 here = s.position.value_or(Input::mousePosition2D());
    switch (s.kind) {
        case K::KeyDown:
            Input::pushEvent(InputEvent::keyDown(s.key));
            break;
        case K::KeyUp:
            Input::pushEvent(InputEvent::keyUp(s.key));
            break;
        case K::KeyPress:
            Input::pushEvent(InputEvent::keyDown(s.key));
            releases_.push_back(InputEvent::keyUp(s.key));
            break;
        case K::PointerDown:
            Input::pushEvent(InputEvent::mouseDown(s.button, here));
            break;
        case K::PointerUp:
            Input::pushEvent(InputEvent::mouseUp(s.button, here));
            break;
        case K::PointerMove:
            Input::pushEvent(InputEvent::mouseMove(here));
            break;
        case K::Tap:
            // parseStep() sets a position for each tap, so the dereference holds for parsed
            // scripts.
            tapAt(*s.position);
            break;
        case K::TapWorld:
        case K::TapObject:
        case K::PressWidget: {
            ScriptTarget target;
            target.kind = s.kind == K::TapWorld    ? ScriptTarget::Kind::WorldPoint
                          : s.kind == K::TapObject ? ScriptTarget::Kind::Object
                                                   : ScriptTarget::Kind::Widget;
            target.world = s.world;
            target.name = s.name;
            target.line = s.line;
            // Asked at delivery, not at parsing, so the answer can reflect where the target is at
            // that moment. A missing resolver takes the same path as a target that cannot be
            // placed.
            std::optional<Vec2> at = resolver_ ? resolver_(target) : std::nullopt;
            if (!at) {
                std::string what = s.kind == K::TapWorld    ? std::string("world point")
                                   : s.kind == K::TapObject ? "object \"" + s.name + "\""
                                                            : "widget \"" + s.name + "\"";
                log::error("input script line " + std::to_string(s.line) + ": cannot place " +
                           log::printable(what) + (resolver_ ? "" : " (no resolver)") +
                           "; step skipped");
                // Leaves before tapAt(), so neither a down event nor a release is sent, and the
                // script goes on with its next step.
                break;
            }
            tapAt(*at);
            break;
        }
        case K::TouchBegin:
        case K::TouchMove:
        case K::TouchEnd:
        case K::TouchCancel: {
            Vec2 p;
            if (s.position) {
                p = *s.position;
            } else {
                // An end or cancel without coordinates takes the finger's current position from
                // the live touches.
                for (const Touch& t : Input::touches()) {
                    if (t.fingerId == s.fingerId) p = t.position;
                }
            }
            InputEvent e = s.kind == K::TouchBegin  ? InputEvent::touchBegin(s.fingerId, p)
                           : s.kind == K::TouchMove ? InputEvent::touchMove(s.fingerId, p)
                           : s.kind == K::TouchEnd  ? InputEvent::touchEnd(s.fingerId, p)
                                                    : InputEvent::touchCancel(s.fingerId, p);
            Input::pushEvent(e);
            break;
        }
        case K::Text:
            Input::pushEvent(InputEvent::textInput(s.name));
            break;
        case K::Scroll:
            Input::pushEvent(InputEvent::scroll(s.delta));
            break;
    }
}

}  // namespace kelm
