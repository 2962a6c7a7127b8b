// Dropdown: a choice among text options. A click opens a list below it (above it when there is
// no room); clicking an option sets the value and closes the list; a press anywhere else, or
// Escape, closes it without a change.
//
// The value is an index into options, clamped to [0, options.size() - 1] (0 for an empty list).
// setValue runs onValueChanged(index) when the value changes, from code as well (typical
// engines do); setValueWithoutNotify does not. Picking the option already chosen does not
// notify.
//
// Look: the closed control is the Image on its object (the panel) with the chosen option's text
// — in captionText if set, otherwise drawn by the drop-down itself — and a small arrow at the
// right. The open list is a panel in the game's style drawn above every canvas, one row per
// option (itemHeight canvas units; 0 = the control's height), the chosen row marked, the hovered
// row lit. At most maxVisibleItems rows are shown; with more options the list scrolls with the
// mouse wheel.
#pragma once

#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_event.h"

namespace kelm {

class Dropdown : public Selectable, public PointerClickHandler, public ControlOverlay {
public:
    static void describe(TypeBuilder<Dropdown>& t);  // its content fields and methods
    // Designer fields ("options", "value", "captionText", "onValueChanged", ...).
    std::vector<std::string> options;
    Ref<Text> captionText;
    UiEvent<int> onValueChanged;
    int fontSize = 20;     // canvas units; caption (when drawn here) and list rows
    float itemHeight = 0;  // canvas units
    int maxVisibleItems = 8;
    Color textColor{0.95f, 0.93f, 0.88f, 1};

    int value() const { return value_; }
    void setValue(int index);
    void setValueWithoutNotify(int index);
    // Replaces the options and re-clamps the value (without notifying).
    void setOptions(std::vector<std::string> opts);
    // Copies the chosen option's text into captionText.
    void refreshShownValue();

    bool isExpanded() const { return expanded_; }
    void show();
    void hide();

    void onPointerClick(const PointerEvent& e) override;
    void paintOverlay(PaintContext& ctx) const override;
    void onDisable() override;
    void awake() override;

    // The open list (used by UiSystem and EventSystem): rectangle in screen pixels of the whole
    // list and of row i (of the visible rows, first shown row = scrollOffset).
    Rect listRect() const;
    Rect rowRect(int visibleRow) const;
    int optionAt(Vec2 screen) const;  // -1 outside the rows
    int hoveredOption() const { return hovered_; }
    void setHoveredOption(int i) { hovered_ = i; }
    void pick(int option);
    // Paints the open list (screen pixels) above every canvas.
    void paintList(UiMesh& mesh) const;
    void scroll(int rows);
    int scrollOffset() const { return scroll_; }

    int value_ = 0;  // field storage; use value()/setValue() in code

private:
    int clampIndex(int i) const;
    bool expanded_ = false;
    int hovered_ = -1;
    int scroll_ = 0;
};

}  // namespace kelm
