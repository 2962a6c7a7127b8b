/*
 * Edits one line of UTF-8 text with a caret, from keyboard input and from code. Once the content
 * is loaded, edits pass through change(), which cleans the text, keeps the caret in range, updates
 * the linked text component and placeholder, and notifies listeners. activate() takes the focus
 * and remembers the text for Escape; processKeyboard() does nothing without that focus, and
 * deactivate() ends the edit. The caret counts code points, so it goes through utf8Offset() before
 * the byte string is cut. paintOverlay() draws the blinking caret, and the text too when no text
 * component is linked.
 */
#include "platform/ui/input_field.h"

#include <algorithm>
#include <cmath>

#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/ui/event_system.h"
#include "platform/ui/text_layout.h"
#include "platform/ui/ui_codecs.h"
#include "platform/ui/ui_style.h"

namespace kelm {
namespace {

// Drops control characters (tabs, line breaks, escapes) and cuts to `limit` code points.
std::string sanitize(std::string_view in, int limit) {
    std::string out;
    size_t count = 0;
    for (size_t i = 0; i < in.size();) {
        size_t at = i;
        uint32_t cp = decodeUtf8(in, i);
        // Dropped characters are skipped before the limit check, so they use up none of it. A
        // limit of 0 or less means unlimited.
        if (cp < 0x20 || cp == 0x7F) continue;
        if (limit > 0 && count >= static_cast<size_t>(limit)) break;
        // decodeUtf8 returns U+FFFD both for broken bytes and for a real U+FFFD. Broken bytes are
        // replaced by its three-byte form, so the stored text is valid UTF-8.
        if (cp == 0xFFFD && !(in.substr(at, i - at) == "\xEF\xBF\xBD"))
            out += "\xEF\xBF\xBD";
        else
            out.append(in.substr(at, i - at));
        ++count;
    }
    return out;
}

}  // namespace

void InputField::change(std::string t, bool notify) {
    t = sanitize(t, characterLimit);
    int len = static_cast<int>(utf8Length(t));
    caret_ = std::clamp(caret_, 0, len);
    if (t != text_) {
        text_ = std::move(t);
        caret_ = std::clamp(caret_, 0, len);
        // The text component is updated before the listeners run, so they find it in step with the
        // field.
        if (Text* tc = textComponent.get()) tc->text = text_;
        if (notify) onValueChanged.invoke(text_);
    } else if (Text* tc = textComponent.get()) {
        // Equal text raises no event, but the component is still rewritten in case its own text
        // differs.
        tc->text = text_;
    }
    // Reads text_ after the listeners have run, so the placeholder is right even if one of them
    // set another text.
    if (Text* ph = placeholder.get()) ph->gameObject().setActive(text_.empty());
}

void InputField::setText(std::string t) {
    change(std::move(t), true);
}
void InputField::setTextWithoutNotify(std::string t) {
    change(std::move(t), false);
}

void InputField::setCaretPosition(int p) {
    caret_ = std::clamp(p, 0, static_cast<int>(utf8Length(text_)));
}

void InputField::activate() {
    if (focused_ || !isInteractable()) return;
    if (owner())
        if (auto* es = world().findSystem<EventSystem>()) es->setSelected(owner());
    focused_ = true;
    // Escape restores this copy.
    before_ = text_;
    caret_ = static_cast<int>(utf8Length(text_));
}

void InputField::deactivate() {
    if (!focused_) return;
    // Cleared first, so a nested call from the selection change or a listener returns at once and
    // onEndEdit is not raised twice.
    focused_ = false;
    if (owner() && World::currentOrNull()) {
        if (auto* es = world().findSystem<EventSystem>())
            if (es->selected() == owner()) es->setSelected(nullptr);
    }
    onEndEdit.invoke(text_);
}

void InputField::onPointerClick(const PointerEvent& e) {
    if (e.button != PointerButton::Left || !isInteractable()) return;
    activate();
}

void InputField::awake() {
    // Content text is cut and shown like typed text; nothing is notified.
    change(text_, false);
    // change() only clamps the caret; this moves it to the end.
    caret_ = static_cast<int>(utf8Length(text_));
}

void InputField::onDisable() {
    Selectable::onDisable();
    deactivate();
}

void InputField::processKeyboard() {
    if (!focused_) return;
    if (!isInteractable()) {
        deactivate();
        return;
    }
    const std::string& typed = Input::inputString();
    if (!typed.empty()) {
        std::string add = sanitize(typed, 0);
        size_t at = utf8Offset(text_, caret_);
        std::string next = text_.substr(0, at) + add + text_.substr(at);
        // Only the typed part is cut to the free room; leaving it to change() would cut the end of
        // the existing text instead. With limit 5, text "abcd", caret 1 and typed "xy", room is 1
        // and the result is "axbcd" with the caret at 2.
        int room =
            characterLimit > 0 ? characterLimit - static_cast<int>(utf8Length(text_)) : 1 << 30;
        int added = std::min(static_cast<int>(utf8Length(add)), std::max(room, 0));
        if (added > 0) {
            add = add.substr(0, utf8Offset(add, added));
            next = text_.substr(0, at) + add + text_.substr(at);
            caret_ += added;
            change(next, true);
        }
    }
    // Counted again, because typing or a listener may have changed the length.
    int len = static_cast<int>(utf8Length(text_));
    if (Input::getKeyDown(KeyCode::Backspace) && caret_ > 0) {
        size_t a = utf8Offset(text_, caret_ - 1), b = utf8Offset(text_, caret_);
        std::string next = text_.substr(0, a) + text_.substr(b);
        // Moved before change(), so listeners already see the caret in its new place.
        --caret_;
        change(next, true);
    }
    if (Input::getKeyDown(KeyCode::Delete) && caret_ < len) {
        size_t a = utf8Offset(text_, caret_), b = utf8Offset(text_, caret_ + 1);
        change(text_.substr(0, a) + text_.substr(b), true);
    }
    len = static_cast<int>(utf8Length(text_));
    if (Input::getKeyDown(KeyCode::Left)) caret_ = std::max(0, caret_ - 1);
    if (Input::getKeyDown(KeyCode::Right)) caret_ = std::min(len, caret_ + 1);
    if (Input::getKeyDown(KeyCode::Home)) caret_ = 0;
    if (Input::getKeyDown(KeyCode::End)) caret_ = len;
    if (Input::getKeyDown(KeyCode::Escape)) {
        // Raises onValueChanged if the text differs; deactivate() then passes the restored text to
        // onEndEdit.
        change(before_, true);
        deactivate();
        return;
    }
    if (Input::getKeyDown(KeyCode::Return) || Input::getKeyDown(KeyCode::KeypadEnter)) deactivate();
}

void InputField::paintOverlay(PaintContext& ctx) const {
    Rect r = ctx.rect;
    if (r.width <= 0 || r.height <= 0) return;
    Color tint = ctx.tint;
    auto tinted = [&](Color c) {
        return Color{c.r * tint.r, c.g * tint.g, c.b * tint.b, c.a * tint.a};
    };
    TextSettings s;
    // Inset of 8 canvas units on each side: at 1.5 pixels per unit, 12 pixels left and right.
    Rect tr{r.x + 8 * ctx.unit.x, r.y, r.width - 16 * ctx.unit.x, r.height};
    Color caretColor = tinted(textColor);
    if (const Text* tc = textComponent.get()) {
        s = tc->settings(ctx.unit.y);
        caretColor = tinted(tc->color);
        // The caret follows the text component's own rectangle.
        TextLayout l = tc->layout();
        if (!focused_) return;
        // Without a laid-out line the caret falls back to the left inset and the middle of the
        // field.
        float x = l.lines.empty() ? tr.x : l.lines[0].x;
        float base = l.lines.empty() ? r.y + r.height * 0.5f : l.lines[0].baseline;
        x += measureText(std::string_view(text_).substr(0, utf8Offset(text_, caret_)), s.pixelSize,
                         s.bold);
        // Visible during the first half of each second of unscaled time.
        bool on = std::fmod(World::current().time().unscaledTime, 1.0) < 0.5;
        if (on)
            ctx.mesh.fillConvex(
                UiMesh::rectPoints({std::round(x), base - l.descent, std::max(1.0f, 2 * ctx.pixel),
                                    l.ascent + l.descent}),
                caretColor, false);
        return;
    }
    s.pixelSize = fontSize * ctx.unit.y;
    // Converts the size to screen pixels for choosing the atlas font: 0.4 units at 0.02 units per
    // pixel gives 20. The lower bound avoids dividing by zero.
    s.atlasPixelSize = s.pixelSize / std::max(ctx.pixel, 1e-6f);
    s.alignment = TextAnchor::MiddleLeft;
    s.wrap = false;
    bool empty = text_.empty();
    const std::string& shown = empty ? placeholderText : text_;
    TextLayout l =
        layoutText(empty ? std::string_view(placeholderText) : std::string_view(text_), s, tr);
    // An empty field with a placeholder object paints no text here, as that object shows the hint.
    if (!(empty && placeholder)) {
        Color c = empty ? tinted(uistyle::kTextDim) : tinted(textColor);
        paintTextLayout(ctx.mesh, shown, l, s, c, {}, !ctx.worldSpace);
    }
    if (focused_ && std::fmod(World::current().time().unscaledTime, 1.0) < 0.5) {
        // While the field is empty the caret stays at the left edge, not after the placeholder
        // text.
        float x = tr.x +
                  (empty ? 0
                         : measureText(std::string_view(text_).substr(0, utf8Offset(text_, caret_)),
                                       s.pixelSize));
        float base = l.lines.empty() ? r.y + r.height * 0.5f : l.lines[0].baseline;
        ctx.mesh.fillConvex(
            UiMesh::rectPoints({std::round(x), base - l.descent, std::max(1.0f, 2 * ctx.pixel),
                                l.ascent + l.descent}),
            caretColor, false);
    }
}

// Loading writes text_ directly, past change(); awake() then applies the character limit.
void InputField::describe(TypeBuilder<InputField>& t) {
    t.base<Selectable>()
        .field("text", &InputField::text_)
        .field("characterLimit", &InputField::characterLimit, limits::kNonNegative)
        .field("textComponent", &InputField::textComponent)
        .field("placeholder", &InputField::placeholder)
        .field("placeholderText", &InputField::placeholderText)
        .field("fontSize", &InputField::fontSize, limits::kNonNegative)
        .field("textColor", &InputField::textColor)
        .field("onValueChanged", &InputField::onValueChanged)
        .field("onEndEdit", &InputField::onEndEdit);
}

}  // namespace kelm
