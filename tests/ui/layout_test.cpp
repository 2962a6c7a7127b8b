/*
 * Checks where UI rectangles end up: canvas scale and anchors, projection of world-space canvases,
 * canvas draw order, row, column and grid groups, and a layout kept up to date from frame to
 * frame. The tests build a small object tree in the fixture's world, set component fields and
 * compare the result with numbers worked out by hand. The group tests read rect() right after a
 * field changes, with no frame between, while destruction and the WorldBar layout checks need
 * frame() first. Y grows upwards; rect() is in screen pixels, while laidOut() reports the canvas
 * plane.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "platform/render/camera.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/slider.h"
#include "ui_fixture.h"

namespace kelm::test {
namespace {

// Compares field by field, so a failure names the one that is off. The tolerance absorbs float
// rounding; scaled layouts pass a wider one.
void expectRect(Rect got, Rect want, float tol = 0.01f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.width, want.width, tol);
    EXPECT_NEAR(got.height, want.height, tol);
}

// ---------------------------------------------------------------- canvas scaling

struct ScaleCase {
    // Becomes part of the test's name through the lambda at the end of the instantiation, so it
    // must be unique in its list and made of letters, digits or underscores.
    const char* name;
    int width, height;
    // 0 takes the width ratio alone, 1 the height ratio alone; a value between blends the two.
    float match;
    // Expected pixels per canvas unit.
    float scale;
};

// WithParamInterface rather than TestWithParam: UiTest is already a gtest fixture, and
// TestWithParam would bring in a second ::testing::Test base.
class CanvasScaling : public UiTest, public ::testing::WithParamInterface<ScaleCase> {};

// A 1280x720 reference layout: a 200x100 button 20 units in from the bottom-right corner and
// a bar stretched along the top with 10 units margins.
TEST_P(CanvasScaling, FromTheReferenceResolution) {
    const ScaleCase& c = GetParam();
    Screen::setSize(c.width, c.height);
    SceneObject* root = w.createObject("HUD");
    auto* cv = root->addComponent<Canvas>();
    cv->referenceResolution = {1280, 720};
    cv->matchWidthOrHeight = c.match;
    // No frame has run since setSize, so the factor must follow the current Screen size and the
    // two fields set just above.
    EXPECT_NEAR(cv->scaleFactor(), c.scale, 1e-4f);

    auto* button = w.createObject("Button", root)->addComponent<RectTransform>();
    // Anchor and pivot both sit in the bottom-right corner, so the offset runs from corner to
    // corner. At 1920x1080 the scale is 1.5: the right edge is at 1920 - 30 = 1890, x = 1890 - 300
    // = 1590, y = 30, and the size is 300x150.
    button->anchorMin = button->anchorMax = {1, 0};
    button->pivot = {1, 0};
    button->anchoredPosition = {-20, 20};
    button->sizeDelta = {200, 100};
    float s = c.scale;
    expectRect(button->rect(), {c.width - 20 * s - 200 * s, 20 * s, 200 * s, 100 * s}, 0.05f);
    // size() stays in canvas units whatever the scale, unlike rect(), which is in pixels.
    EXPECT_NEAR(button->size().x, 200, 1e-3f);

    auto* bar = w.createObject("Bar", root)->addComponent<RectTransform>();
    // The anchors span the full width, so sizeDelta.x is added to the parent's width: -20 leaves
    // 10 units free at either side. Vertically the anchors coincide, and 40 is the plain height.
    // At scale 1.5 this gives x 15, y 1080 - 15 - 60 = 1005, width 1890 and height 60.
    bar->anchorMin = {0, 1};
    bar->anchorMax = {1, 1};
    bar->pivot = {0.5f, 1};
    bar->anchoredPosition = {0, -10};
    bar->sizeDelta = {-20, 40};
    expectRect(bar->rect(), {10 * s, c.height - 10 * s - 40 * s, c.width - 20 * s, 40 * s}, 0.05f);
}

// With match 0.5 the expected blend is the geometric mean of the two ratios. 2560x1080 has 2560 /
// 1280 = 2 and 1080 / 720 = 1.5, so sqrt(3), about 1.732, and not the arithmetic 1.75.
INSTANTIATE_TEST_SUITE_P(
    Screens, CanvasScaling,
    ::testing::Values(ScaleCase{"Reference1280x720", 1280, 720, 0.5f, 1.0f},
                      ScaleCase{"FullHd1920x1080", 1920, 1080, 0.5f, 1.5f},
                      ScaleCase{"FullHdMatchWidth", 1920, 1080, 0.0f, 1.5f},
                      ScaleCase{"TallerMatchWidth", 1280, 1024, 0.0f, 1.0f},
                      ScaleCase{"TallerMatchHeight", 1280, 1024, 1.0f, 1024.0f / 720},
                      ScaleCase{"UltraWideBlend", 2560, 1080, 0.5f, std::sqrt(2.0f * 1.5f)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(UiTest, ConstantPixelSizeIgnoresTheScreen) {
    Screen::setSize(1920, 1080);
    SceneObject* root = canvas();
    // Ten units at two pixels each make 20. Scaling from a 1280x720 reference would have given 15
    // on this screen.
    root->getComponent<Canvas>()->scaleFactorValue = 2;
    SceneObject* o = widget(root, "W", {0, 0, 10, 10});
    EXPECT_FLOAT_EQ(o->getComponent<RectTransform>()->rect().width, 20);
}

// ---------------------------------------------------------------- rectangles

TEST_F(UiTest, PivotScaleAndNestedAnchors) {
    SceneObject* root = canvas();
    SceneObject* panel = widget(root, "Panel", {100, 100, 400, 200});
    auto* child = w.createObject("Child", panel)->addComponent<RectTransform>();
    child->anchorMin = {0.5f, 0.5f};
    child->anchorMax = {1, 1};  // the upper-right quarter of the panel
    // The quarter is 200x100 at (300, 200). Taking 20 off both dimensions leaves 180x80, and the
    // centred pivot splits the loss evenly between opposite sides, hence (310, 210).
    child->sizeDelta = {-20, -20};
    expectRect(child->rect(), {310, 210, 180, 80});
    // The object's scale shrinks the widget and its children about the pivot.
    panel->setLocalScale({0.5f, 0.5f, 1});
    expectRect(panel->getComponent<RectTransform>()->rect(), {100, 100, 200, 100});
    // The panel's pivot is its lower-left corner (100, 100), and distances from it halve: 100 +
    // 210 / 2 = 205, 100 + 110 / 2 = 155, with the size halved to 90x40.
    expectRect(child->rect(), {205, 155, 90, 40});
}

TEST_F(UiTest, PositionAndLocalPositionMoveTheWidget) {
    SceneObject* root = canvas();
    SceneObject* panel = widget(root, "Panel", {100, 100, 400, 200});
    SceneObject* knob = widget(panel, "Knob", {150, 150, 20, 20});
    auto* rt = knob->getComponent<RectTransform>();
    EXPECT_EQ(rt->position(), (Vec2{150, 150}));      // pivot at its lower-left corner
    EXPECT_EQ(rt->localPosition(), (Vec2{50, 50}));   // from the panel's pivot
    rt->setPosition(rt->position() + Vec2{30, -10});  // a drag by (30, -10) pixels
    expectRect(rt->rect(), {180, 140, 20, 20});
    // A local position of zero puts the knob's pivot on the panel's pivot, which is the panel's
    // corner at (100, 100).
    rt->setLocalPosition({0, 0});
    expectRect(rt->rect(), {100, 100, 20, 20});
    // Resizing keeps the pivot in place, so the lower-left corner stays and the knob grows to the
    // right and upwards.
    rt->setSize({60, 30});
    expectRect(rt->rect(), {100, 100, 60, 30});
}

TEST_F(UiTest, WorldSpaceCanvasProjectsThroughTheMainCamera) {
    auto* cam = w.createObject("Camera")->addComponent<Camera>();
    cam->isMain = true;
    SceneObject* root = w.createObject("Health");
    auto* c = root->addComponent<Canvas>();
    c->renderMode = RenderMode::WorldSpace;
    auto* rt = root->addComponent<RectTransform>();
    rt->sizeDelta = {100, 20};
    root->setPosition({0, 0, 10});
    root->setLocalScale({0.01f, 0.01f, 0.01f});  // 1 x 0.2 world units
    // Pixels per world unit at depth 10 on a screen 720 pixels high, with half the vertical view
    // angle at 30 degrees: 720 / (20 * 0.577), about 62.35. The canvas is 100 * 0.01 = 1 unit
    // wide, so its width in pixels is this same number.
    float pxPerWorld = 720 / (2 * 10 * std::tan(30 * kDeg2Rad));
    Rect r = rt->rect();
    EXPECT_NEAR(r.x + r.width / 2, 640, 0.1f);
    EXPECT_NEAR(r.y + r.height / 2, 360, 0.1f);
    EXPECT_NEAR(r.width, pxPerWorld, 0.1f);
    EXPECT_NEAR(r.height, 0.2f * pxPerWorld, 0.1f);
    // A fill stretched over the left half.
    auto* fill = w.createObject("Fill", root)->addComponent<RectTransform>();
    fill->anchorMin = {0, 0};
    fill->anchorMax = {0.5f, 1};
    fill->sizeDelta = {0, 0};
    // The canvas centre projects to x = 640, so the left half must end exactly there.
    EXPECT_NEAR(fill->rect().xMax(), 640, 0.1f);
    EXPECT_NEAR(fill->rect().width, pxPerWorld / 2, 0.1f);
    root->setPosition({0, 0, -10});  // behind the camera: nowhere on screen
    // An empty rectangle stands for "not visible"; projecting a point behind the camera would
    // otherwise give mirrored coordinates that look valid.
    EXPECT_EQ(rt->rect(), Rect{});
}

// Overlays of one sortOrder draw in the order their canvases joined the world, whatever was
// hidden, disabled or destroyed since; canvases that are not shown are left out.
TEST_F(UiTest, CanvasOrderKeepsCreationOrderThroughHideAndShow) {
    std::vector<SceneObject*> cs;
    // The last canvas gets sortOrder -1, so it comes first although it was created last.
    for (int i = 0; i < 5; ++i) cs.push_back(canvas("C" + std::to_string(i), i == 4 ? -1 : 0));
    UiSystem& ui = *w.findSystem<UiSystem>();
    // Joins the names in draw order, with a space after each one; the expected strings therefore
    // end in a space.
    auto names = [&] {
        std::string out;
        for (Canvas* c : ui.canvasesInOrder(w)) out += c->gameObject().name() + " ";
        return out;
    };
    EXPECT_EQ(names(), "C4 C0 C1 C2 C3 ");
    // Two ways to hide a canvas, through its object and through its component; both must drop it
    // from the list.
    cs[1]->setActive(false);
    cs[2]->getComponent<Canvas>()->setEnabled(false);
    EXPECT_EQ(names(), "C4 C0 C3 ");
    cs[2]->getComponent<Canvas>()->setEnabled(true);  // back in its place, not at the end
    cs[1]->setActive(true);
    EXPECT_EQ(names(), "C4 C0 C1 C2 C3 ");
    // A canvas nested in another is no root; hiding the outer one shows the inner as a root.
    SceneObject* inner = w.createObject("Inner", cs[0]);
    inner->addComponent<Canvas>();
    EXPECT_EQ(names(), "C4 C0 C1 C2 C3 ");
    cs[0]->getComponent<Canvas>()->setEnabled(false);
    // Inner joined the world after C0 to C3, so as a root it goes last and does not inherit the
    // place of C0.
    EXPECT_EQ(names(), "C4 C1 C2 C3 Inner ");
    cs[0]->getComponent<Canvas>()->setEnabled(true);
    w.destroy(cs[3]);
    frame();  // destruction lands at the end of the frame
    canvas("Late");
    // Toggling C1 after Late was created shows that becoming active again does not count as
    // joining again.
    cs[1]->setActive(false);
    cs[1]->setActive(true);
    EXPECT_EQ(names(), "C4 C0 C1 C2 Late ");
}

// ---------------------------------------------------------------- layout groups

class RowTest : public UiTest {
protected:
    SceneObject* row = nullptr;
    std::vector<Ref<SceneObject>> buttons;  // handles: one of them gets destroyed
    void SetUp() override {
        UiTest::SetUp();
        SceneObject* root = canvas();
        row = widget(root, "Row", {0, 0, 800, 120});
        auto* g = row->addComponent<HorizontalLayoutGroup>();
        g->spacing = 10;
        g->childAlignment = TextAnchor::MiddleCenter;
        for (int i = 0; i < 4; ++i) {
            SceneObject* b = widget(row, std::to_string(i), {0, 0, 100, 80});
            // A position far off the row, so a group that failed to place its children could not
            // pass by chance.
            b->getComponent<RectTransform>()->anchoredPosition = {999, 999};  // the group decides
            buttons.push_back(b);
        }
    }
    // Left edges of the buttons that still exist. A destroyed button's handle tests false and is
    // skipped, but a merely hidden one is still included.
    std::vector<float> xs() {
        std::vector<float> out;
        for (auto& b : buttons)
            if (b) out.push_back(b->getComponent<RectTransform>()->rect().x);
        return out;
    }
};

TEST_F(RowTest, PacksAndCentresTheButtons) {
    // Four buttons and three gaps take 4 * 100 + 3 * 10 = 430 of the 800 units. Half of the
    // remaining 370 goes in front, so the first starts at 185 and the others follow in steps of
    // 110.
    EXPECT_EQ(xs(), (std::vector<float>{185, 295, 405, 515}));
    EXPECT_FLOAT_EQ(buttons[0]->getComponent<RectTransform>()->rect().y, 20);  // centred vertically
}

TEST_F(RowTest, RemovingAButtonClosesTheGap) {
    w.destroy(buttons[1].get());
    frame();
    // Three buttons now take 320, so the row starts at (800 - 320) / 2 = 240.
    EXPECT_EQ(xs(), (std::vector<float>{240, 350, 460}));
}

TEST_F(RowTest, HidingAButtonClosesTheGapAndShowingReopensIt) {
    buttons[2]->setActive(false);
    std::vector<float> shown;
    // xs() would also report the hidden button, whose handle is still valid, so the visible ones
    // are picked by index.
    for (int i : {0, 1, 3}) shown.push_back(buttons[i]->getComponent<RectTransform>()->rect().x);
    EXPECT_EQ(shown, (std::vector<float>{240, 350, 460}));
    buttons[2]->setActive(true);
    EXPECT_EQ(xs(), (std::vector<float>{185, 295, 405, 515}));
}

TEST_F(RowTest, PaddingAlignmentAndExpansion) {
    auto* g = row->getComponent<HorizontalLayoutGroup>();
    // The first padding value is the left one: the row starts at x = 20 and then steps by 110.
    g->padding = {20, 0, 0, 0};
    g->childAlignment = TextAnchor::UpperLeft;
    EXPECT_EQ(xs(), (std::vector<float>{20, 130, 240, 350}));
    EXPECT_FLOAT_EQ(buttons[0]->getComponent<RectTransform>()->rect().yMax(), 120);
    g->childControlWidth = g->childForceExpandWidth = true;
    g->childControlHeight = g->childForceExpandHeight = true;
    // (800 - 20 - 3 * 10) / 4 = 187.5 each, full height.
    Rect r = buttons[3]->getComponent<RectTransform>()->rect();
    // One step is 187.5 + 10 = 197.5, so the last button starts at 612.5 and ends at 800, the
    // row's right edge.
    expectRect(r, {20 + 3 * 197.5f, 0, 187.5f, 120});
}

TEST_F(UiTest, VerticalGroupRunsTopDown) {
    SceneObject* root = canvas();
    SceneObject* col = widget(root, "Column", {0, 0, 200, 300});
    auto* g = col->addComponent<VerticalLayoutGroup>();
    g->spacing = 5;
    // The third padding value is the top one. The first item's top is at 300 - 10 = 290, the next
    // at 290 - 40 - 5 = 245, and the third at 200, which puts its lower edge at 160.
    g->padding = {0, 0, 10, 0};
    std::vector<RectTransform*> items;
    for (int i = 0; i < 3; ++i)
        items.push_back(
            widget(col, "I" + std::to_string(i), {0, 0, 200, 40})->getComponent<RectTransform>());
    EXPECT_FLOAT_EQ(items[0]->rect().yMax(), 290);
    EXPECT_FLOAT_EQ(items[1]->rect().yMax(), 245);
    EXPECT_FLOAT_EQ(items[2]->rect().y, 160);
}

struct GridCase {
    const char* name;
    GridLayoutGroup::Corner corner;
    GridLayoutGroup::Axis axis;
    std::vector<Vec2> expected;  // lower-left corners of the five cells
};

class GridLayout : public UiTest, public ::testing::WithParamInterface<GridCase> {};

// Five 50x50 cells, 10 apart, two columns, in a 200x200 area at the origin.
TEST_P(GridLayout, FillsFromTheStartCorner) {
    SceneObject* root = canvas();
    SceneObject* area = widget(root, "Grid", {0, 0, 200, 200});
    auto* g = area->addComponent<GridLayoutGroup>();
    g->cellSize = {50, 50};
    g->spacing = {10, 10};
    g->constraint = GridLayoutGroup::Constraint::FixedColumnCount;
    g->constraintCount = 2;
    // The start corner decides the filling order inside the block of cells, not where the block
    // sits. Two columns take 110 of the 200 units, and even UpperRight keeps them at x = 0 and 60.
    g->startCorner = GetParam().corner;
    g->startAxis = GetParam().axis;
    std::vector<RectTransform*> cells;
    for (int i = 0; i < 5; ++i)
        cells.push_back(
            widget(area, "C" + std::to_string(i), {0, 0, 1, 1})->getComponent<RectTransform>());
    std::vector<Vec2> got;
    for (RectTransform* cell : cells) {
        Rect r = cell->rect();
        EXPECT_FLOAT_EQ(r.width, 50);
        got.push_back({r.x, r.y});
    }
    // Exact comparison works because these coordinates are whole numbers a float holds exactly.
    EXPECT_EQ(got, GetParam().expected);
}

using Corner = GridLayoutGroup::Corner;
using Axis = GridLayoutGroup::Axis;
// Five cells in two columns need three rows, with tops at 200, 140 and 80 and so lower edges at
// 150, 90 and 30. Filling by columns puts three cells in the first column and two in the second.
INSTANTIATE_TEST_SUITE_P(
    Corners, GridLayout,
    ::testing::Values(GridCase{"UpperLeftRows",
                               Corner::UpperLeft,
                               Axis::Horizontal,
                               {{0, 150}, {60, 150}, {0, 90}, {60, 90}, {0, 30}}},
                      GridCase{"UpperRightRows",
                               Corner::UpperRight,
                               Axis::Horizontal,
                               {{60, 150}, {0, 150}, {60, 90}, {0, 90}, {60, 30}}},
                      GridCase{"LowerLeftRows",
                               Corner::LowerLeft,
                               Axis::Horizontal,
                               {{0, 30}, {60, 30}, {0, 90}, {60, 90}, {0, 150}}},
                      GridCase{"UpperLeftColumns",
                               Corner::UpperLeft,
                               Axis::Vertical,
                               {{0, 150}, {0, 90}, {0, 30}, {60, 150}, {60, 90}}}),
    [](const auto& p) { return std::string(p.param.name); });


// ---------------------------------------------------------------- a unit's health bar, frame after frame

// The bar over a unit: a world-space canvas 100 x 20 units, a slider stretched over it and the
// fill it drives. Each frame's layout must show whatever changed since the frame before.
class WorldBar : public UiTest {
public:
    using UiTest::w;
    SceneObject* bar = nullptr;
    SceneObject* fill = nullptr;
    Slider* slider = nullptr;

    void SetUp() override {
        UiTest::SetUp();
        w.createObject("Camera")->addComponent<Camera>()->isMain = true;
        bar = w.createObject("Health");
        bar->addComponent<Canvas>()->renderMode = RenderMode::WorldSpace;
        bar->addComponent<RectTransform>()->sizeDelta = {100, 20};
        bar->setPosition({0, 0, 10});
        bar->setLocalScale({0.01f, 0.01f, 0.01f});
        SceneObject* s = w.createObject("Healthbar", bar);
        auto* srt = s->addComponent<RectTransform>();
        srt->anchorMin = {0, 0};
        srt->anchorMax = {1, 1};
        // Zero sizeDelta with spread anchors makes the slider exactly as large as the canvas.
        srt->sizeDelta = {0, 0};
        slider = s->addComponent<Slider>();
        fill = w.createObject("Fill", s);
        auto* frt = fill->addComponent<RectTransform>();
        frt->sizeDelta = {0, 0};
        fill->addComponent<Image>();
        slider->fillRect = frt;
        slider->setMaxValue(4);
        // 4 of 4 is a full bar, the starting state the tests measure changes against.
        slider->setValue(4);
    }
    UiSystem& ui() { return *w.findSystem<UiSystem>(); }
    // Where the last frame laid `o` out (canvas plane); none when it was not laid out.
    std::optional<Rect> laidOut(const SceneObject* o) {
        // Searches the node list left by the last layout, so a change made after frame() does not
        // show here until the next one.
        for (const WidgetNode& n : ui().nodes())
            if (n.object == o) return n.rect;
        return std::nullopt;
    }
};

struct BarChange {
    const char* name;
    // A plain function pointer: the lambdas in the list capture nothing and reach the bar through
    // the argument, which is why WorldBar makes its members and `w` public.
    void (*change)(WorldBar&);
    std::optional<Rect> fill;  // the fill's rectangle the next frame; none: not laid out
};

class WorldBarChanges : public WorldBar, public ::testing::WithParamInterface<BarChange> {};

TEST_P(WorldBarChanges, TheNextFrameLaysOutTheChange) {
    frame();
    ASSERT_TRUE(laidOut(fill));
    // The canvas plane has its origin at the centred pivot, so 100 x 20 units run from (-50, -10)
    // to (50, 10).
    expectRect(*laidOut(fill), {-50, -10, 100, 20});
    frame();  // nothing changed: the same again
    expectRect(*laidOut(fill), {-50, -10, 100, 20});
    GetParam().change(*this);
    frame();
    std::optional<Rect> got = laidOut(fill);
    // Fatal on a mismatch, so the comparison below cannot dereference an empty expected value.
    ASSERT_EQ(got.has_value(), GetParam().fill.has_value());
    if (got) expectRect(*got, *GetParam().fill);
}

// The fill starts as 100 x 20 about the origin. Value 1 of 4 leaves 25 units from the left edge at
// -50. A sizeDelta of -10 leaves 90, centred, from -45. A canvas of 200 x 40 stretches slider and
// fill along with it. A scale of 0.5 halves the width about the centre, from -25.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorldBarChanges,
    ::testing::Values(
        BarChange{"ValueDrivesTheFill", [](WorldBar& b) { b.slider->setValue(1); },
                  Rect{-50, -10, 25, 20}},
        BarChange{"FillSizeWrittenDirectly",
                  [](WorldBar& b) { b.fill->getComponent<RectTransform>()->sizeDelta = {-10, 0}; },
                  Rect{-45, -10, 90, 20}},
        BarChange{"CanvasResized",
                  [](WorldBar& b) { b.bar->getComponent<RectTransform>()->sizeDelta = {200, 40}; },
                  Rect{-100, -20, 200, 40}},
        BarChange{"FillScaled", [](WorldBar& b) { b.fill->setLocalScale({0.5f, 1, 1}); },
                  Rect{-25, -10, 50, 20}},
        // A new RectTransform in place of the old one: the layout must not keep using the old.
        BarChange{"FillRectTransformReplaced",
                  [](WorldBar& b) {
                      b.w.destroy(b.fill->getComponent<RectTransform>());
                      // The slider's fillRect was set to the old transform and is not reassigned,
                      // so the new one keeps its own anchors and shows as 10 x 10 around the
                      // centre.
                      b.fill->addComponent<RectTransform>()->sizeDelta = {10, 10};
                  },
                  Rect{-5, -5, 10, 10}},
        BarChange{"FillHidden", [](WorldBar& b) { b.fill->setActive(false); }, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// Where a bar is drawn comes from its object when painting, so a bar follows its unit even when
// nothing in its layout changed.
TEST_F(WorldBar, AMovedBarIsPaintedOverItsNewPlace) {
    // Paints into a mesh of its own and averages the vertex x positions, which gives the middle
    // because the bar is symmetric. An empty mesh yields 0 instead of a division by zero.
    auto centreX = [&] {
        UiMesh mesh;
        EXPECT_GT(ui().paint(w, mesh), 0);
        float sum = 0;
        for (const UiVertex& v : mesh.vertices) sum += v.pos.x;
        return mesh.vertices.empty() ? 0.0f : sum / static_cast<float>(mesh.vertices.size());
    };
    frame();
    float before = centreX();
    EXPECT_NEAR(before, 640, 1);
    bar->setPosition({1, 0, 10});
    frame();
    float pxPerWorld = 720 / (2 * 10 * std::tan(30 * kDeg2Rad));
    // One world unit to the right at depth 10 is about 62.35 pixels on screen.
    EXPECT_NEAR(centreX() - before, pxPerWorld, 1);
}

}  // namespace
}  // namespace kelm::test
