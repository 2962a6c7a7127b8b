// Layout groups: place the children of their object in a row, a column or a grid.
//
// Only active children take part (removing, destroying or hiding one closes the gap in the same
// frame); children without a RectTransform are skipped. Sizes are the children's sizeDelta in
// canvas units unless the group controls them: with childControlWidth/Height and
// childForceExpandWidth/Height a child is stretched to share the free space equally (row: width;
// column: height), and in the cross direction childControl* stretches it to the inner size.
// Without expansion the children keep their sizes, packed with `spacing` between them, and the
// packed block is placed inside the padded area by childAlignment. (Unlike typical engines the
// expansion flags default to off, so a row of fixed-size buttons stays packed and centred.)
//
// A child's scale still applies about its pivot after placement. The group drives positions
// only when computing rectangles; it does not write the children's fields.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/type_registry.h"
#include "platform/ui/text_layout.h"

namespace kelm {

struct RectOffset {
    static void describe(TypeBuilder<RectOffset>& t);  // its content fields and methods
    float left = 0, right = 0, top = 0, bottom = 0;  // canvas units
};
class LayoutGroup : public Component {
public:
    static void describe(TypeBuilder<LayoutGroup>& t);  // its content fields and methods
    RectOffset padding;
    TextAnchor childAlignment = TextAnchor::UpperLeft;

    // Rectangles (pixels) of this group's laid-out children, in child order, given the group's
    // own rectangle and pixels per canvas unit. Children not laid out are absent. UiSystem and
    // RectTransform use it.
    struct Slot {
        const SceneObject* child;
        Rect rect;  // before the child's own scale
    };
    virtual void arrange(Rect groupRect, Vec2 unit, std::vector<Slot>& out) const = 0;
};

class HorizontalOrVerticalLayoutGroup : public LayoutGroup {
public:
    static void describe(TypeBuilder<HorizontalOrVerticalLayoutGroup>& t);  // its content fields and methods
    float spacing = 0;  // canvas units
    bool childControlWidth = false;
    bool childControlHeight = false;
    bool childForceExpandWidth = false;
    bool childForceExpandHeight = false;
    bool reverseArrangement = false;

protected:
    void arrangeAxis(Rect groupRect, Vec2 unit, bool vertical, std::vector<Slot>& out) const;
};

class HorizontalLayoutGroup : public HorizontalOrVerticalLayoutGroup {
public:
    static void describe(TypeBuilder<HorizontalLayoutGroup>& t);  // its content fields and methods
    void arrange(Rect g, Vec2 unit, std::vector<Slot>& out) const override {
        arrangeAxis(g, unit, false, out);
    }
};

class VerticalLayoutGroup : public HorizontalOrVerticalLayoutGroup {
public:
    static void describe(TypeBuilder<VerticalLayoutGroup>& t);  // its content fields and methods
    void arrange(Rect g, Vec2 unit, std::vector<Slot>& out) const override {
        arrangeAxis(g, unit, true, out);
    }
};

// Grid: cells of cellSize, filled along startAxis from startCorner; with a fixed column (row)
// count the grid wraps after that many, otherwise after as many as fit the padded width
// (height). The whole block is placed by childAlignment.
class GridLayoutGroup : public LayoutGroup {
public:
    static void describe(TypeBuilder<GridLayoutGroup>& t);  // its content fields and methods
    enum class Corner { UpperLeft = 0, UpperRight = 1, LowerLeft = 2, LowerRight = 3 };
    enum class Axis { Horizontal = 0, Vertical = 1 };
    enum class Constraint { Flexible = 0, FixedColumnCount = 1, FixedRowCount = 2 };

    Vec2 cellSize{100, 100};  // canvas units
    Vec2 spacing{0, 0};
    Corner startCorner = Corner::UpperLeft;
    Axis startAxis = Axis::Horizontal;
    Constraint constraint = Constraint::Flexible;
    int constraintCount = 2;  // >= 1

    void arrange(Rect g, Vec2 unit, std::vector<Slot>& out) const override;
};

// The children a group lays out: active, not being destroyed, with a RectTransform.
std::vector<const SceneObject*> layoutChildren(const SceneObject& group);

}  // namespace kelm

KELM_RECORD(kelm::RectOffset);
