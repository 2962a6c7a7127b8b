// InputField: a one-line text the player types into (the player's name).
//
// A click focuses the field (the caret appears at the end); typing adds Input::inputString() at
// the caret, Backspace and Delete remove a character, Left/Right/Home/End move the caret. Return
// or Keypad Enter, a press elsewhere, or the field losing its object ends the edit and runs
// onEndEdit(text); Escape ends it too, restoring the text from before the edit (typical
// engines). Every change of the text runs onValueChanged(text), also setText from code (typical
// engines do); setTextWithoutNotify does not. characterLimit (code points, 0 = none) cuts typed
// and set text alike. Control characters (tabs, line breaks) are not taken.
//
// Look: the text shows in textComponent if set, otherwise the field draws it itself with
// fontSize / textColor inside its rectangle (left, middle, 8 units padding). While the text is
// empty the placeholder shows (the `placeholder` Text's object is shown only then; without one,
// placeholderText is drawn greyed). The caret blinks at 1 Hz, unscaled time.
#pragma once

#include <string>

#include "platform/core/object.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_event.h"

namespace kelm {

class InputField : public Selectable, public PointerClickHandler, public ControlOverlay {
public:
    static void describe(TypeBuilder<InputField>& t);  // its content fields and methods
    // Designer fields ("text", "characterLimit", "textComponent", "placeholder",
    // "placeholderText", "fontSize", "textColor", "onValueChanged", "onEndEdit").
    int characterLimit = 0;
    Ref<Text> textComponent;
    Ref<Text> placeholder;
    std::string placeholderText;
    int fontSize = 20;
    Color textColor{0.95f, 0.93f, 0.88f, 1};
    UiEvent<std::string> onValueChanged;
    UiEvent<std::string> onEndEdit;

    const std::string& text() const { return text_; }
    void setText(std::string t);
    void setTextWithoutNotify(std::string t);

    bool isFocused() const { return focused_; }
    void activate();    // focus, caret at the end
    void deactivate();  // end the edit (runs onEndEdit)
    // Caret position in code points from the start (0..length).
    int caretPosition() const { return caret_; }
    void setCaretPosition(int p);

    // Applies this frame's typed text and keys; EventSystem calls it for the focused field.
    void processKeyboard();

    void onPointerClick(const PointerEvent& e) override;
    void paintOverlay(PaintContext& ctx) const override;
    void onDisable() override;
    void awake() override;

    std::string text_;  // field storage; use text()/setText() in code

private:
    void change(std::string t, bool notify);
    bool focused_ = false;
    int caret_ = 0;
    std::string before_;
};

}  // namespace kelm
