/*
 * Turns a stream of input events into per-frame state that game code can poll. beginFrame() clears
 * the one-frame flags and replays touch events held back earlier; pushEvent() then folds new
 * events into the single InputState, and the getters read from it. Touches take a longer path
 * through applyTouch(), which may defer an event to the next frame and may also drive mouse button
 * 0. Mouse buttons are written to both the mouse table and the key table, so key queries see them
 * as well.
 */
#include "platform/input/input.h"

#include <algorithm>
#include <array>
#include <set>

#include "platform/app/log.h"
#include "platform/app/screen.h"

namespace kelm {
namespace {

// held lasts across frames, while down and up are cleared by beginFrame(). The three are
// independent: a key released and pressed again within one frame has all of them set.
struct ButtonState {
    bool held = false;
    bool down = false;
    bool up = false;
};

struct InputState {
    std::array<ButtonState, kKeyCodeCount> keys{};
    std::array<ButtonState, Input::kMouseButtons> mouse{};
    Vec2 mousePos;
    Vec2 scroll;
    std::vector<Touch> touches;
    // Events held back to the next frame so each touch shows every phase (see input.h).
    std::vector<InputEvent> deferred;
    int mouseFinger = -1;  // the finger acting as the mouse, or -1
    std::string text;
    bool touchSupported = false;
    bool simulateMouse = true;
    CursorImage cursor;
    std::uint64_t frame = 0;
    std::set<std::string, std::less<>> reported;  // bad names and indexes, logged once each
};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
InputState& state() {
    static InputState s;
    return s;
}

void reportOnce(const std::string& what) {
    InputState& s = state();
    // insert() reports whether the text is new, so a query repeated every frame logs a single
    // error. Each distinct text counts separately.
    if (s.reported.insert(what).second) log::error("input: " + what);
}

// Maps None, Count and values beyond the table to 0, which callers also use as "not a key". Slot 0
// is never pressed, so reading it gives false.
int keyIndex(KeyCode k) {
    int i = static_cast<int>(k);
    return i > 0 && i < kKeyCodeCount ? i : 0;
}

void press(ButtonState& b) {
    if (b.held) return;  // key repeat
    b.held = true;
    b.down = true;
}

// down is left alone, so a quick press and release within one frame still shows both flags. An up
// without a held button sets nothing.
void release(ButtonState& b) {
    if (!b.held) return;
    b.held = false;
    b.up = true;
}

// Relies on Mouse0, Mouse1 and Mouse2 being consecutive in KeyCode; the caller checks the range of
// button first.
KeyCode mouseKey(int button) {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Mouse0) + button);
}

// Real and simulated presses both come through here, which keeps the two tables in step. Buttons
// beyond the third are dropped silently, unlike in the getters, which log them.
void mouseButton(int button, bool down) {
    InputState& s = state();
    if (button < 0 || button >= Input::kMouseButtons) return;
    ButtonState& key = s.keys[keyIndex(mouseKey(button))];
    if (down) {
        press(s.mouse[button]);
        press(key);
    } else {
        release(s.mouse[button]);
        release(key);
    }
}

// The result points into the touches vector, so it must not be used after a touch is added or
// erased.
Touch* findTouch(int finger) {
    for (Touch& t : state().touches) {
        if (t.fingerId == finger) return &t;
    }
    return nullptr;
}

bool finished(const Touch& t) {
    return t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled;
}

// Comparing the finger alone is enough because applyTouch() defers nothing but touch events; other
// kinds carry a default fingerId of 0 and would match finger 0.
bool deferredFor(int finger) {
    for (const InputEvent& e : state().deferred) {
        if (e.fingerId == finger) return true;
    }
    return false;
}

void applyTouch(const InputEvent& e) {
    InputState& s = state();
    // Later events of a finger that already waits for the next frame wait too, in order.
    if (deferredFor(e.fingerId)) {
        s.deferred.push_back(e);
        return;
    }
    Touch* t = findTouch(e.fingerId);
    switch (e.type) {
        case InputEvent::Type::TouchBegin:
            if (t && finished(*t)) {  // same finger down again within the frame it lifted
                s.deferred.push_back(e);
                return;
            }
            if (t) return;  // already down: a backend glitch, keep the touch we have
            s.touches.push_back({e.fingerId, e.position, Vec2{}, TouchPhase::Began});
            // Only a beginning touch can take over the mouse, and only while no finger has it. A
            // second finger already down does not inherit the role when the first one lifts.
            if (s.simulateMouse && s.mouseFinger < 0) {
                s.mouseFinger = e.fingerId;
                s.mousePos = e.position;
                mouseButton(0, true);
            }
            return;
        case InputEvent::Type::TouchMove:
            if (!t || finished(*t)) return;
            // Moves within a frame add up: x going from 10 to 14 and then to 20 gives a delta of
            // 10.
            t->deltaPosition = t->deltaPosition + (e.position - t->position);
            t->position = e.position;
            // A touch that moves in its first frame stays Began, so that game code does not miss
            // the start.
            if (t->phase != TouchPhase::Began) t->phase = TouchPhase::Moved;
            if (s.mouseFinger == e.fingerId) s.mousePos = e.position;
            return;
        case InputEvent::Type::TouchEnd:
        case InputEvent::Type::TouchCancel:
            if (!t || finished(*t)) return;
            // Ending now would overwrite Began before anyone read it. The next beginFrame() makes
            // the touch Stationary and replays this event, which then ends it; the simulated mouse
            // button is likewise released one frame after its press.
            if (t->phase == TouchPhase::Began) {
                s.deferred.push_back(e);
                return;
            }
            t->deltaPosition = t->deltaPosition + (e.position - t->position);
            t->position = e.position;
            t->phase =
                e.type == InputEvent::Type::TouchEnd ? TouchPhase::Ended : TouchPhase::Canceled;
            // Depends on the stored finger, not on simulateMouse, so a button pressed by a touch
            // is released even if simulation was switched off meanwhile. A cancelled touch
            // releases it as well.
            if (s.mouseFinger == e.fingerId) {
                s.mousePos = e.position;
                mouseButton(0, false);
                s.mouseFinger = -1;
            }
            return;
        default:
            return;
    }
}

bool validButton(int button) {
    if (button >= 0 && button < Input::kMouseButtons) return true;
    reportOnce("mouse button " + std::to_string(button) + " does not exist (use 0, 1 or 2)");
    return false;
}

// Null stands for an unknown name, which the callers read as false.
const ButtonState* keyByName(std::string_view name) {
    if (auto code = keyCodeFromName(name)) return &state().keys[keyIndex(*code)];
    reportOnce("unknown key name \"" + log::printable(name, 64) + "\"");
    return nullptr;
}

}  // namespace

// ---- events ---------------------------------------------------------------------------------

InputEvent InputEvent::keyDown(KeyCode key) {
    // Fields that a kind of event does not use keep their defaults; pushEvent() reads only those
    // that belong to the type.
    InputEvent e;
    e.type = Type::KeyDown;
    e.key = key;
    return e;
}
InputEvent InputEvent::keyUp(KeyCode key) {
    InputEvent e = keyDown(key);
    e.type = Type::KeyUp;
    return e;
}
InputEvent InputEvent::mouseDown(int button, Vec2 position) {
    InputEvent e;
    e.type = Type::MouseDown;
    e.button = button;
    e.position = position;
    return e;
}
InputEvent InputEvent::mouseUp(int button, Vec2 position) {
    InputEvent e = mouseDown(button, position);
    e.type = Type::MouseUp;
    return e;
}
InputEvent InputEvent::mouseMove(Vec2 position) {
    InputEvent e;
    e.type = Type::MouseMove;
    e.position = position;
    return e;
}
InputEvent InputEvent::scroll(Vec2 delta) {
    InputEvent e;
    e.type = Type::Scroll;
    e.delta = delta;
    return e;
}
InputEvent InputEvent::touchBegin(int fingerId, Vec2 position) {
    InputEvent e;
    e.type = Type::TouchBegin;
    e.fingerId = fingerId;
    e.position = position;
    return e;
}
InputEvent InputEvent::touchMove(int fingerId, Vec2 position) {
    InputEvent e = touchBegin(fingerId, position);
    e.type = Type::TouchMove;
    return e;
}
InputEvent InputEvent::touchEnd(int fingerId, Vec2 position) {
    InputEvent e = touchBegin(fingerId, position);
    e.type = Type::TouchEnd;
    return e;
}
InputEvent InputEvent::touchCancel(int fingerId, Vec2 position) {
    InputEvent e = touchBegin(fingerId, position);
    e.type = Type::TouchCancel;
    return e;
}
InputEvent InputEvent::textInput(std::string utf8) {
    InputEvent e;
    e.type = Type::Text;
    e.text = std::move(utf8);
    return e;
}

// ---- engine side ----------------------------------------------------------------------------

void Input::beginFrame() {
    InputState& s = state();
    for (ButtonState& k : s.keys) k.down = k.up = false;
    for (ButtonState& b : s.mouse) b.down = b.up = false;
    s.scroll = {};
    s.text.clear();
    // Has to come before the loop below, which would otherwise turn ended touches Stationary and
    // keep them listed.
    std::erase_if(s.touches, finished);
    for (Touch& t : s.touches) {
        t.phase = TouchPhase::Stationary;
        t.deltaPosition = {};
    }
    ++s.frame;
    // The queue must be empty before the replay, or deferredFor() would find each event's own
    // finger and put everything off again. Replayed events may still be deferred anew: two taps of
    // one finger within a single frame show as Began, Ended, Began, Ended over four frames.
    std::vector<InputEvent> held = std::move(s.deferred);
    s.deferred.clear();
    for (const InputEvent& e : held) pushEvent(e);
}

void Input::pushEvent(const InputEvent& e) {
    InputState& s = state();
    switch (e.type) {
        case InputEvent::Type::KeyDown:
            // The test keeps slot 0 untouched when the event carries no valid key.
            if (keyIndex(e.key)) press(s.keys[keyIndex(e.key)]);
            break;
        case InputEvent::Type::KeyUp:
            if (keyIndex(e.key)) release(s.keys[keyIndex(e.key)]);
            break;
        case InputEvent::Type::MouseDown:
        case InputEvent::Type::MouseUp:
            // The pointer moves even when the button number is one that mouseButton() ignores.
            s.mousePos = e.position;
            mouseButton(e.button, e.type == InputEvent::Type::MouseDown);
            break;
        case InputEvent::Type::MouseMove:
            s.mousePos = e.position;
            break;
        case InputEvent::Type::Scroll:
            // Several wheel events in one frame add up; beginFrame() starts again from zero.
            s.scroll = s.scroll + e.delta;
            break;
        case InputEvent::Type::TouchBegin:
        case InputEvent::Type::TouchMove:
        case InputEvent::Type::TouchEnd:
        case InputEvent::Type::TouchCancel:
            applyTouch(e);
            break;
        case InputEvent::Type::Text:
            s.text += e.text;
            break;
    }
}

void Input::reset() {
    InputState& s = state();
    // Held keys vanish without an up flag, and the set of reported errors is emptied, so the same
    // mistakes can be logged again.
    s = InputState{};
}

Vec2 Input::fromWindowCoords(float x, float y) {
    // On a screen 720 high, a window y of 100 becomes 620.
    return {x, static_cast<float>(Screen::height()) - y};
}

std::uint64_t Input::frameCount() {
    return state().frame;
}

// ---- reading --------------------------------------------------------------------------------

bool Input::getMouseButtonDown(int b) {
    // The check comes first because it guards the array index.
    return validButton(b) && state().mouse[b].down;
}
bool Input::getMouseButtonUp(int b) {
    return validButton(b) && state().mouse[b].up;
}
bool Input::getMouseButton(int b) {
    return validButton(b) && state().mouse[b].held;
}

Vec3 Input::mousePosition() {
    Vec2 p = state().mousePos;
    return {p.x, p.y, 0.0f};
}
Vec2 Input::mousePosition2D() {
    return state().mousePos;
}
Vec2 Input::mouseScrollDelta() {
    return state().scroll;
}

int Input::touchCount() {
    return static_cast<int>(state().touches.size());
}

Touch Input::getTouch(int index) {
    const auto& t = state().touches;
    if (index >= 0 && index < static_cast<int>(t.size())) return t[static_cast<std::size_t>(index)];
    reportOnce("touch index " + std::to_string(index) + " out of range");
    return Touch{};
}

// The reference stays valid, but its contents change with beginFrame() and with touch events; copy
// a touch to keep it longer.
const std::vector<Touch>& Input::touches() {
    return state().touches;
}
bool Input::touchSupported() {
    return state().touchSupported;
}
void Input::setTouchSupported(bool supported) {
    state().touchSupported = supported;
}
bool Input::simulateMouseWithTouches() {
    return state().simulateMouse;
}
void Input::setSimulateMouseWithTouches(bool simulate) {
    state().simulateMouse = simulate;
}
int Input::mouseFingerId() {
    return state().mouseFinger;
}

bool Input::getKeyDown(KeyCode k) {
    return keyIndex(k) && state().keys[keyIndex(k)].down;
}
bool Input::getKeyUp(KeyCode k) {
    return keyIndex(k) && state().keys[keyIndex(k)].up;
}
bool Input::getKey(KeyCode k) {
    return keyIndex(k) && state().keys[keyIndex(k)].held;
}

bool Input::getKeyDown(std::string_view name) {
    const ButtonState* b = keyByName(name);
    return b && b->down;
}
bool Input::getKeyUp(std::string_view name) {
    const ButtonState* b = keyByName(name);
    return b && b->up;
}
bool Input::getKey(std::string_view name) {
    const ButtonState* b = keyByName(name);
    return b && b->held;
}

bool Input::anyKey() {
    // Mouse buttons are mirrored in the key table (Mouse0..Mouse2).
    const auto& k = state().keys;
    return std::any_of(k.begin(), k.end(), [](const ButtonState& b) { return b.held; });
}

bool Input::anyKeyDown() {
    const auto& k = state().keys;
    // Also true for a key pressed and released within this frame, when anyKey() may already be
    // false.
    return std::any_of(k.begin(), k.end(), [](const ButtonState& b) { return b.down; });
}

const std::string& Input::inputString() {
    return state().text;
}

void Input::setCursor(std::string sprite, Vec2 hotSpot) {
    // Stays in place across frames until the next call or reset().
    state().cursor = {std::move(sprite), hotSpot};
}

const CursorImage& Input::cursor() {
    return state().cursor;
}

}  // namespace kelm
