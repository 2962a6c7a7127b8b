/*
 * Works out the rectangles a layout group hands to its children, for a row, a column or a grid.
 * Both arrangers take the group's rect and a per-axis scale `u`, filter the children through
 * layoutChildren, shrink the rect by the padding and append one slot per child to `out`. The
 * children themselves are not changed; using the slots is up to the caller. Y grows upward, so
 * columns and grid rows are measured from the top edge of the block downward. The describe
 * functions register the fields that steer this arithmetic.
 */
#include "platform/ui/layout_group.h"

#include <algorithm>
#include <cmath>

#include "platform/core/scene_object.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_codecs.h"

namespace kelm {

// Keeps child order and returns borrowed pointers. Testing activeSelf means only the child's own
// flag counts; an inactive ancestor does not change the result.
std::vector<const SceneObject*> layoutChildren(const SceneObject& group) {
    std::vector<const SceneObject*> out;
    for (const SceneObject* c : group.children())
        if (c->activeSelf() && !c->isDestroyed() && c->getComponent<RectTransform>())
            out.push_back(c);
    return out;
}

namespace {
// Padding is in unscaled units, hence the factors of `u`. Left and bottom move the origin, while
// top and right only shrink the size: {0, 0, 200, 100} with 10 on all sides and u = {2, 2} becomes
// {20, 20, 160, 60}. Padding larger than the rect gives a negative size, which the callers clamp
// where they derive child sizes from it.
Rect inner(Rect g, const RectOffset& p, Vec2 u) {
    return {g.x + p.left * u.x, g.y + p.bottom * u.y, g.width - (p.left + p.right) * u.x,
            g.height - (p.top + p.bottom) * u.y};
}
// Where a block of `size` starts inside `area` along one axis for alignment -1 / 0 / 1.
float alignStart(float areaStart, float areaSize, float size, int align) {
    // An oversized block is not clamped and simply overhangs: size 120 in an area of 100 starting
    // at 0 begins at 0, -10 or -20 for the three alignments.
    if (align < 0) return areaStart;
    if (align == 0) return areaStart + (areaSize - size) * 0.5f;
    return areaStart + areaSize - size;
}
}  // namespace

// Serves rows and columns with one calculation: "main" is the axis along which children follow
// each other, "cross" the other one. Sizes must be final before the total is summed, because the
// total decides where the aligned block starts.
void HorizontalOrVerticalLayoutGroup::arrangeAxis(Rect g, Vec2 u, bool vertical,
                                                  std::vector<Slot>& out) const {
    out.clear();
    auto kids = layoutChildren(gameObject());
    // Reversing before the sizes are read keeps kids, mainSize and crossSize matched by index.
    if (reverseArrangement) std::reverse(kids.begin(), kids.end());
    size_t n = kids.size();
    if (n == 0) return;
    Rect in = inner(g, padding, u);
    float innerMain = vertical ? in.height : in.width;
    float innerCross = vertical ? in.width : in.height;
    float gap = spacing * (vertical ? u.y : u.x);
    bool controlMain = vertical ? childControlHeight : childControlWidth;
    bool expandMain = vertical ? childForceExpandHeight : childForceExpandWidth;
    bool controlCross = vertical ? childControlWidth : childControlHeight;
    bool expandCross = vertical ? childForceExpandWidth : childForceExpandHeight;

    std::vector<float> mainSize(n), crossSize(n);
    for (size_t i = 0; i < n; ++i) {
        Vec2 sd = kids[i]->getComponent<RectTransform>()->sizeDelta;
        mainSize[i] = std::max(0.0f, vertical ? sd.y * u.y : sd.x * u.x);
        crossSize[i] = std::max(0.0f, vertical ? sd.x * u.x : sd.y * u.y);
        // Stretching across needs both flags; with just one of them the child keeps the size from
        // its sizeDelta.
        if (controlCross && expandCross) crossSize[i] = std::max(0.0f, innerCross);
    }
    if (controlMain && expandMain) {
        // Splits what the gaps leave over: 320 wide with three children and a gap of 10 gives (320
        // - 20) / 3 = 100 each. The early return for n == 0 keeps the unsigned n - 1 from
        // wrapping.
        float share = std::max(0.0f, (innerMain - gap * (n - 1)) / n);
        std::fill(mainSize.begin(), mainSize.end(), share);
    }
    float total = gap * (n - 1);
    for (float s : mainSize) total += s;

    int col = anchorColumn(childAlignment), row = anchorRow(childAlignment);
    if (!vertical) {
        float x = alignStart(in.x, in.width, total, col);
        for (size_t i = 0; i < n; ++i) {
            // Across the axis each child is aligned by its own size, while along it the whole
            // block was aligned once.
            float y = alignStart(in.y, in.height, crossSize[i], row);
            out.push_back({kids[i], {x, y, mainSize[i], crossSize[i]}});
            x += mainSize[i] + gap;
        }
    } else {
        // Columns run from the top down.
        float top = alignStart(in.y, in.height, total, row) + total;
        for (size_t i = 0; i < n; ++i) {
            float x = alignStart(in.x, in.width, crossSize[i], col);
            top -= mainSize[i];
            out.push_back({kids[i], {x, top, crossSize[i], mainSize[i]}});
            top -= gap;
        }
    }
}

// Gives all children the same cell size and ignores their sizeDelta. It first settles the column
// and row counts, then the size of the occupied block, and last the position of each cell.
void GridLayoutGroup::arrange(Rect g, Vec2 u, std::vector<Slot>& out) const {
    out.clear();
    auto kids = layoutChildren(gameObject());
    int n = static_cast<int>(kids.size());
    if (n == 0) return;
    Rect in = inner(g, padding, u);
    float cw = std::max(0.0f, cellSize.x * u.x), ch = std::max(0.0f, cellSize.y * u.y);
    float sx = spacing.x * u.x, sy = spacing.y * u.y;
    int count = std::max(1, constraintCount);
    int cols = 1, rows = 1;
    // Rounds up for positive operands, so 7 children in 3 columns need 3 rows.
    auto ceilDiv = [](int a, int b) { return (a + b - 1) / b; };
    if (constraint == Constraint::FixedColumnCount) {
        cols = count;
        rows = ceilDiv(n, cols);
    } else if (constraint == Constraint::FixedRowCount) {
        rows = count;
        cols = ceilDiv(n, rows);
    } else if (startAxis == Axis::Horizontal) {
        // One extra spacing is added because n columns have only n - 1 gaps: width 320, cell 100
        // and spacing 10 give 330 / 110 = 3. The 0.001 absorbs rounding just below a whole number,
        // and the lower bound on the divisor prevents division by zero.
        cols = std::max(
            1, static_cast<int>(std::floor((in.width + sx + 0.001f) / std::max(cw + sx, 1e-3f))));
        rows = ceilDiv(n, cols);
    } else {
        rows = std::max(
            1, static_cast<int>(std::floor((in.height + sy + 0.001f) / std::max(ch + sy, 1e-3f))));
        cols = ceilDiv(n, rows);
    }
    int usedCols, usedRows;
    if (startAxis == Axis::Horizontal) {
        // Counts only occupied columns, so alignment works on the visible block: 3 children in a
        // 5-column grid form a block 3 wide and 1 high.
        usedCols = std::min(cols, n);
        usedRows = ceilDiv(n, usedCols);
    } else {
        usedRows = std::min(rows, n);
        usedCols = ceilDiv(n, usedRows);
    }
    float blockW = usedCols * cw + (usedCols - 1) * sx;
    float blockH = usedRows * ch + (usedRows - 1) * sy;
    float x0 = alignStart(in.x, in.width, blockW, anchorColumn(childAlignment));
    float top = alignStart(in.y, in.height, blockH, anchorRow(childAlignment)) + blockH;
    bool flipX = startCorner == Corner::UpperRight || startCorner == Corner::LowerRight;
    bool flipY = startCorner == Corner::LowerLeft || startCorner == Corner::LowerRight;
    for (int i = 0; i < n; ++i) {
        int c, r;
        if (startAxis == Axis::Horizontal)
            c = i % usedCols, r = i / usedCols;
        else
            r = i % usedRows, c = i / usedRows;
        // Mirrors within the used cells, so an incomplete line starts at the chosen corner: with 3
        // columns the fourth child moves from column 0 to column 2.
        if (flipX) c = usedCols - 1 - c;
        if (flipY) r = usedRows - 1 - r;
        float x = x0 + c * (cw + sx);
        // A slot is stored by its bottom edge, hence the final - ch. With top 100, cell height 20
        // and spacing 5, row 1 sits at 100 - 25 - 20 = 55.
        float y = top - r * (ch + sy) - ch;
        out.push_back({kids[i], {x, y, cw, ch}});
    }
}

void RectOffset::describe(TypeBuilder<RectOffset>& t) {
    t.field("left", &RectOffset::left)
        .field("right", &RectOffset::right)
        .field("top", &RectOffset::top)
        .field("bottom", &RectOffset::bottom);
}

void LayoutGroup::describe(TypeBuilder<LayoutGroup>& t) {
    t.field("padding", &LayoutGroup::padding).field("childAlignment", &LayoutGroup::childAlignment);
}

void HorizontalOrVerticalLayoutGroup::describe(TypeBuilder<HorizontalOrVerticalLayoutGroup>& t) {
    using G = HorizontalOrVerticalLayoutGroup;
    t.base<LayoutGroup>()
        .field("spacing", &G::spacing)
        .field("childControlWidth", &G::childControlWidth)
        .field("childControlHeight", &G::childControlHeight)
        .field("childForceExpandWidth", &G::childForceExpandWidth)
        .field("childForceExpandHeight", &G::childForceExpandHeight)
        .field("reverseArrangement", &G::reverseArrangement);
}

void HorizontalLayoutGroup::describe(TypeBuilder<HorizontalLayoutGroup>& t) {
    t.base<HorizontalOrVerticalLayoutGroup>();
}

void VerticalLayoutGroup::describe(TypeBuilder<VerticalLayoutGroup>& t) {
    t.base<HorizontalOrVerticalLayoutGroup>();
}

// Spacing carries no limit here, unlike cellSize and constraintCount, so negative spacing can make
// cells overlap.
void GridLayoutGroup::describe(TypeBuilder<GridLayoutGroup>& t) {
    t.base<LayoutGroup>()
        .field("cellSize", &GridLayoutGroup::cellSize, limits::kNonNegative)
        .field("spacing", &GridLayoutGroup::spacing)
        .field("startCorner", &GridLayoutGroup::startCorner)
        .field("startAxis", &GridLayoutGroup::startAxis)
        .field("constraint", &GridLayoutGroup::constraint)
        .field("constraintCount", &GridLayoutGroup::constraintCount, limits::kNonNegative);
}

}  // namespace kelm
