/*
 * Checks what the UI draws, mostly by painting into a UiMesh and measuring its triangles, and
 * otherwise through the ImGui draw data a headless frame leaves behind. Filled and rounded images
 * and text layout are tried without a scene; outline, mask, raw image, immediate-mode box and
 * cursor run in the fixture's world, where layout() comes before paint(). Fonts, named textures,
 * sprites and the cursor are reached through static calls and outlive a test, so tests that
 * replace a font, texture or cursor put things back at the end.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "platform/app/log.h"
#include "platform/ui/cursor.h"
#include "platform/ui/gui.h"
#include "platform/ui/mask.h"
#include "platform/ui/outline.h"
#include "platform/ui/raw_image.h"
#include "platform/ui/text_layout.h"
#include "platform/ui/ui_context.h"
#include "ui_fixture.h"

namespace kelm::test {
namespace {

// Wider default tolerance than a pure layout check needs, since the bounds come from generated
// triangles.
void expectRect(Rect got, Rect want, float tol = 0.05f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.width, want.width, tol);
    EXPECT_NEAR(got.height, want.height, tol);
}

// ---------------------------------------------------------------- filled images

struct FillCase {
    const char* name;
    FillMethod method;
    // Which side the fill starts from; the meaning depends on the method. Horizontal uses 0 for
    // left and 1 for right, Vertical 0 for bottom and 1 for top, and Radial360 0 for bottom and 2
    // for top.
    int origin;
    bool clockwise;
    float amount;
    Rect bounds;  // of the drawn triangles; empty = nothing drawn
    // Bounds alone cannot tell a triangle from the rectangle around it; the area can.
    float area;
};

class FillGeometry : public ::testing::TestWithParam<FillCase> {};

// A 200 x 100 plain image at (100, 100); its centre is (200, 150).
TEST_P(FillGeometry, BoundsAndArea) {
    const FillCase& c = GetParam();
    Image img;
    img.type = ImageType::Filled;
    img.fillMethod = c.method;
    img.fillOrigin = c.origin;
    img.fillClockwise = c.clockwise;
    img.fillAmount = c.amount;
    UiMesh mesh;
    // The context carries the target rectangle, so an Image on the stack can be painted with no
    // object, canvas or frame.
    PaintContext ctx{mesh, {100, 100, 200, 100}};
    img.paint(ctx);
    expectRect(mesh.triangleBounds(), c.bounds);
    EXPECT_NEAR(mesh.area(), c.area, 1.0f);
}

// The whole image covers 200 * 100 = 20000, and the expected areas are shares of it. A quarter
// turn from the bottom sweeps one 100 x 50 quadrant, 5000. Three quarters touch enough quadrants
// for the bounds to be the full rectangle again, so there the 15000 is the telling number. For the
// eighth, the triangle with legs of 50 has 50 * 50 / 2 = 1250.
INSTANTIATE_TEST_SUITE_P(
    Methods, FillGeometry,
    ::testing::Values(
        FillCase{"Full", FillMethod::Horizontal, 0, true, 1, {100, 100, 200, 100}, 20000},
        FillCase{"HorizontalHalfFromLeft",
                 FillMethod::Horizontal,
                 0,
                 true,
                 0.5f,
                 {100, 100, 100, 100},
                 10000},
        FillCase{"HorizontalQuarterFromRight",
                 FillMethod::Horizontal,
                 1,
                 true,
                 0.25f,
                 {250, 100, 50, 100},
                 5000},
        FillCase{"VerticalQuarterFromBottom",
                 FillMethod::Vertical,
                 0,
                 true,
                 0.25f,
                 {100, 100, 200, 25},
                 5000},
        FillCase{
            "VerticalHalfFromTop", FillMethod::Vertical, 1, true, 0.5f, {100, 150, 200, 50}, 10000},
        FillCase{"Empty", FillMethod::Horizontal, 0, true, 0, {}, 0},
        FillCase{
            "AmountAboveOneIsFull", FillMethod::Vertical, 0, true, 3, {100, 100, 200, 100}, 20000},
        // Clockwise from the bottom: the bottom-left quarter first.
        FillCase{"RadialQuarterClockwise",
                 FillMethod::Radial360,
                 0,
                 true,
                 0.25f,
                 {100, 100, 100, 50},
                 5000},
        FillCase{"RadialQuarterCounterClockwise",
                 FillMethod::Radial360,
                 0,
                 false,
                 0.25f,
                 {200, 100, 100, 50},
                 5000},
        // 45 degrees from straight down: a triangle reaching (150, 100).
        FillCase{"RadialEighth", FillMethod::Radial360, 0, true, 0.125f, {150, 100, 50, 50}, 1250},
        FillCase{
            "RadialHalfFromTop", FillMethod::Radial360, 2, true, 0.5f, {200, 100, 100, 100}, 10000},
        FillCase{"RadialThreeQuarters",
                 FillMethod::Radial360,
                 0,
                 true,
                 0.75f,
                 {100, 100, 200, 100},
                 15000}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ImagePaint, RoundedPanelWithEdgeStaysInsideItsRectangle) {
    Image img;
    img.cornerRadius = 12;
    // Half-transparent black, so the fill's packed colour differs from that of the border measured
    // further down.
    img.color = {0, 0, 0, 0.5f};
    img.borderColor = {1, 0.8f, 0, 1};
    UiMesh mesh;
    mesh.aaFringe = 0.001f;  // measure the shape itself, not its anti-aliasing
    PaintContext ctx{mesh, {10, 10, 300, 120}};
    img.paint(ctx);
    expectRect(mesh.triangleBounds(), {10, 10, 300, 120}, 0.01f);
    // The corners take a little of the area: four times (r^2 - quarter circle), about.
    EXPECT_NEAR(mesh.area(), 300 * 120 - 4 * 144 * (1 - kPi / 4), 8.0f);

    img.borderWidth = 2;
    UiMesh edged;
    edged.aaFringe = 0.001f;
    PaintContext ectx{edged, {10, 10, 300, 120}};
    img.paint(ectx);
    // The bounds do not grow with the border: the edge is drawn inwards from the rectangle.
    expectRect(edged.triangleBounds(), {10, 10, 300, 120}, 0.01f);
    // The edge is a 2-pixel band in the border colour, on top of the fill.
    float band = 0;
    uint32_t gold = packColor(img.borderColor);
    for (size_t t = 0; t + 2 < edged.indices.size(); t += 3) {
        const UiVertex& a = edged.vertices[edged.indices[t]];
        const UiVertex& b = edged.vertices[edged.indices[t + 1]];
        const UiVertex& c = edged.vertices[edged.indices[t + 2]];
        // Keeps the triangles that are wholly in the border colour; the fill and anything blending
        // into another colour are left out.
        if (a.col != gold || b.col != gold || c.col != gold) continue;
        // Half the absolute cross product of two sides is the triangle's area; fabs makes the
        // winding irrelevant.
        band += std::fabs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) -
                          (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) /
                2;
    }
    auto roundedArea = [](float w, float h, float r) { return w * h - 4 * r * r * (1 - kPi / 4); };
    // The inner outline is 2 pixels in on all sides, so 296 x 116 with radius 12 - 2 = 10. The
    // difference of the two areas is about 35876 - 34250 = 1626.
    EXPECT_NEAR(band, roundedArea(300, 120, 12) - roundedArea(296, 116, 10), 8.0f);
}

// ---------------------------------------------------------------- text

struct AlignCase {
    const char* name;
    TextAnchor anchor;
};

class TextAlignment : public ::testing::TestWithParam<AlignCase> {};

// Wrapped inside a 300 x 200 rectangle at (100, 100), 20 px DejaVu Sans.
TEST_P(TextAlignment, LinesFitAndSitWhereTheAnchorSays) {
    const std::string text = "The quick brown fox jumps over the lazy dog near the river bank";
    TextSettings s;
    s.pixelSize = 20;
    s.alignment = GetParam().anchor;
    const Rect r{100, 100, 300, 200};
    TextLayout l = layoutText(text, s, r);
    // At least two lines, or the checks on breaks and baselines below would have nothing to
    // compare.
    ASSERT_GE(l.lines.size(), 2u);
    std::string joined;
    for (size_t i = 0; i < l.lines.size(); ++i) {
        const TextLine& line = l.lines[i];
        // The range [begin, end) leaves out the space at the break, so the width measured for the
        // part must equal the line's own width.
        std::string part = text.substr(line.begin, line.end - line.begin);
        EXPECT_LE(line.width, r.width + 0.01f) << part;
        EXPECT_NEAR(line.width, measureText(part, 20), 0.01f);
        // Greedy: the next word would not have fitted on this line.
        if (i + 1 < l.lines.size()) {
            const TextLine& next = l.lines[i + 1];
            // For the text's last word find() returns npos; the count is then far too large, and
            // substr cuts it off at the end of the string.
            std::string nextWord = text.substr(next.begin, text.find(' ', next.begin) - next.begin);
            EXPECT_GT(measureText(part + " " + nextWord, 20), r.width) << part;
        }
        joined += (joined.empty() ? "" : " ") + part;
        // Negative is left, zero centre, positive right.
        int col = anchorColumn(s.alignment);
        if (col < 0) {
            EXPECT_FLOAT_EQ(line.x, r.x);
        }
        if (col == 0) {
            EXPECT_NEAR(line.x + line.width / 2, r.x + r.width / 2, 0.01f);
        }
        if (col > 0) {
            EXPECT_NEAR(line.x + line.width, r.xMax(), 0.01f);
        }
    }
    // Joining with single spaces gives back the input, so a break swallows exactly one space and
    // no letter.
    EXPECT_EQ(joined, text);  // nothing lost at the breaks
    float blockH = l.lineHeight * l.lines.size();
    // Positive is the upper row. Y grows upwards here, so an upper anchor aligns yMax and a lower
    // one y.
    int row = anchorRow(s.alignment);
    if (row > 0) {
        EXPECT_FLOAT_EQ(l.bounds.yMax(), r.yMax());
    }
    if (row == 0) {
        EXPECT_NEAR(l.bounds.y + blockH / 2, r.y + r.height / 2, 0.01f);
    }
    if (row < 0) {
        EXPECT_FLOAT_EQ(l.bounds.y, r.y);
    }
    // Baselines step down by the line height.
    for (size_t i = 1; i < l.lines.size(); ++i)
        EXPECT_NEAR(l.lines[i - 1].baseline - l.lines[i].baseline, l.lineHeight, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Anchors, TextAlignment,
                         ::testing::Values(AlignCase{"UpperLeft", TextAnchor::UpperLeft},
                                           AlignCase{"UpperRight", TextAnchor::UpperRight},
                                           AlignCase{"MiddleCenter", TextAnchor::MiddleCenter},
                                           AlignCase{"MiddleLeft", TextAnchor::MiddleLeft},
                                           AlignCase{"LowerCenter", TextAnchor::LowerCenter},
                                           AlignCase{"LowerRight", TextAnchor::LowerRight}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TextLayoutTest, RealMetricsBreaksAndOverflow) {
    // The argument selects the bold face; false asks for the regular one. Fatal, because the
    // widths below are meant to be those of the real font.
    ASSERT_TRUE(UiContext::fontLoaded(false)) << "DejaVu Sans should be installed";
    // Tabular digits: every digit has the same advance.
    float zero = measureText("0", 24);
    EXPECT_GT(zero, 5);
    EXPECT_NEAR(measureText("0123456789", 24), 10 * zero, 0.01f);
    EXPECT_GT(measureText("WWW", 24), measureText("iii", 24));
    EXPECT_GT(measureText("Bold", 24, true), measureText("Bold", 24, false));

    TextSettings s;
    s.pixelSize = 20;
    // Line breaks, a word longer than the width, and overflow.
    TextLayout l = layoutText("one\ntwo", s, {0, 0, 500, 100});
    ASSERT_EQ(l.lines.size(), 2u);
    TextLayout longWord = layoutText("Supercalifragilistic", s, {0, 0, 60, 300});
    // With no space to break at, the word is split inside, and its pieces must still respect the
    // 60-pixel width.
    EXPECT_GT(longWord.lines.size(), 2u);
    for (auto& line : longWord.lines) EXPECT_LE(line.width, 60.01f);
    s.wrap = false;
    TextLayout over = layoutText("The quick brown fox jumps over", s, {0, 0, 60, 100});
    // Without wrapping the text stays on one line and may run past the rectangle.
    ASSERT_EQ(over.lines.size(), 1u);
    EXPECT_GT(over.lines[0].width, 60);
    // Truncate keeps the lines that fit the height.
    s.wrap = true;
    s.clipVertical = true;
    TextLayout cut = layoutText("a b c d e f g h", s, {0, 0, 10, 45});
    // Lines are as high as the pixel size, here 20: two take 40 of the 45 pixels, and a third
    // would need 60.
    EXPECT_EQ(cut.lines.size(), 2u);
    // Bad UTF-8 still lays out (as replacement characters).
    TextLayout bad = layoutText("ok\xff\xfe", s, {0, 0, 500, 100});
    // The bytes 0xff and 0xfe never occur in valid UTF-8. They must neither end the text nor
    // vanish, so the line comes out wider than "ok" alone.
    EXPECT_EQ(bad.lines.size(), 1u);
    EXPECT_GT(bad.lines[0].width, measureText("ok", 20));
}

TEST(TextLayoutTest, BestFitShrinksToFit) {
    TextSettings s;
    s.pixelSize = 40;
    Rect r{0, 0, 120, 30};
    // The last two arguments are the smallest and largest size allowed. At 40 one line is already
    // taller than the 30-pixel rectangle, so the result has to be smaller.
    float px = bestFitSize("Victory achieved", s, r, 8, 40);
    EXPECT_LT(px, 40);
    EXPECT_GE(px, 8);
    s.pixelSize = px;
    // Lays the text out again at the size found, to confirm that the wrapped block really fits the
    // height.
    TextLayout l = layoutText("Victory achieved", s, r);
    EXPECT_LE(l.bounds.height, r.height + 0.01f);
}

TEST_F(UiTest, TextWidgetUsesTheCanvasScale) {
    Screen::setSize(1920, 1080);
    SceneObject* root = w.createObject("HUD");
    root->addComponent<Canvas>();  // 1280x720 reference: 1.5 pixels per unit here
    SceneObject* o = w.createObject("Gold", root);
    auto* rt = o->addComponent<RectTransform>();
    rt->sizeDelta = {200, 50};
    auto* t = o->addComponent<Text>();
    t->text = "1234";
    t->fontSize = 20;
    t->alignment = TextAnchor::MiddleRight;
    // layout() works on request, with no frame run. Font size 20 at 1.5 pixels per unit becomes
    // 30, so line height and glyph widths are those of 30-pixel text.
    TextLayout l = t->layout();
    ASSERT_EQ(l.lines.size(), 1u);
    EXPECT_NEAR(l.lineHeight, 30, 0.01f);
    EXPECT_NEAR(l.lines[0].x + l.lines[0].width, rt->rect().xMax(), 0.01f);
    EXPECT_NEAR(l.lines[0].width, measureText("1234", 30), 0.01f);
}

// ---------------------------------------------------------------- the frame, headless

TEST_F(UiTest, HeadlessFrameProducesDrawData) {
    SceneObject* root = canvas();
    SceneObject* panel = widget(root, "Panel", {100, 100, 400, 200});
    panel->getComponent<Image>()->cornerRadius = 10;
    auto* label = placed(w, panel, "Label", {120, 120, 300, 40})->addComponent<Text>();
    label->text = "Gold: 120";
    frame();
    ImDrawData* dd = UiContext::drawData();
    ASSERT_NE(dd, nullptr);
    EXPECT_GE(dd->CmdListsCount, 1);
    // Copied into an int because ImGui's draw data is valid only until the next frame begins.
    int withText = dd->TotalVtxCount;
    EXPECT_GT(withText, 4 + 9 * 4);  // a panel and nine glyphs at least
    // The panel's image and the label; the canvas itself does not count.
    EXPECT_EQ(w.system<UiSystem>().lastPaintedCount(), 2);
    label->text = "";
    frame();
    EXPECT_LT(UiContext::drawData()->TotalVtxCount, withText);
    root->getComponent<Canvas>()->setEnabled(false);
    frame();
    // Draw data still exists when nothing is shown, with no vertices in it.
    EXPECT_EQ(UiContext::drawData()->TotalVtxCount, 0);
    EXPECT_FALSE(UiContext::inFrame());
}

TEST_F(UiTest, OutlineDrawsOnlyWhileEnabled) {
    SceneObject* root = canvas();
    SceneObject* b = widget(root, "Button", {100, 100, 100, 100});
    auto* ol = b->addComponent<Outline>();
    ol->effectColor = {1, 0.8f, 0, 1};
    // The signs do not matter to the result: (4, -4) reaches 4 pixels out on all four sides.
    ol->effectDistance = {4, -4};
    ol->setEnabled(false);
    UiSystem& ui = w.system<UiSystem>();
    UiMesh plain, outlined;
    // Layout and paint are called directly, so the two meshes can be compared without ImGui.
    ui.layout(w);
    ui.paint(w, plain);
    ol->setEnabled(true);
    ui.layout(w);
    ui.paint(w, outlined);
    expectRect(plain.triangleBounds(), {100, 100, 100, 100}, 0.01f);
    // The frame reaches 4 pixels out (its opaque part stops half a pixel short, the fringe
    // half a pixel beyond).
    expectRect(outlined.triangleBounds(), {96.5f, 96.5f, 107, 107}, 0.01f);
    // These arguments make the bounds include the faded fringe: 100 - 4 - 0.5 = 95.5, and 100 + 2
    // * 4.5 = 109 wide.
    expectRect(outlined.triangleBounds(0, -1), {95.5f, 95.5f, 109, 109}, 0.01f);
}

TEST_F(UiTest, MaskClipsChildrenAndTheirHits) {
    SceneObject* root = canvas();
    SceneObject* view = widget(root, "View", {100, 100, 200, 100});
    view->addComponent<Mask>();
    // Covers (250, 150) to (450, 350), while the mask ends at (300, 200); a 50 x 50 corner stays
    // visible.
    widget(view, "Item", {250, 150, 200, 200});  // sticks out to the upper right
    UiSystem& ui = w.system<UiSystem>();
    ui.layout(w);
    UiMesh mesh;
    ui.paint(w, mesh);
    int clippedBatches = 0;
    for (auto& b : mesh.batches)
        if (b.indexCount > 0 && b.clip.width > 0) {
            ++clippedBatches;
            expectRect(b.clip, {100, 100, 200, 100});
        }
    // The item's batch alone is clipped: a mask restricts its children, not its own image.
    EXPECT_EQ(clippedBatches, 1);
    auto inside = EventSystem::raycastAll({260, 160});
    ASSERT_EQ(inside.size(), 2u);
    // Hits come front to back, so the child is listed before the view behind it.
    EXPECT_EQ(inside[0].object->name(), "Item");
    // The point lies within the item's rectangle, so a hit test that ignored the mask would report
    // it.
    auto outside = EventSystem::raycastAll({350, 250});  // the item's part outside the mask
    EXPECT_TRUE(outside.empty());
}

TEST_F(UiTest, RawImageUsesTheNamedTexture) {
    SceneObject* root = canvas();
    auto* raw = placed(w, root, "Minimap", {10, 10, 256, 256})->addComponent<RawImage>();
    raw->texture = "minimap";
    UiSystem& ui = w.system<UiSystem>();
    ui.layout(w);
    UiMesh before;
    ui.paint(w, before);
    for (auto& b : before.batches) EXPECT_EQ(b.texture, nullptr);  // headless stand-in
    UiTextures::set("minimap", reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7)), 256, 256);
    UiMesh after;
    // Painted again without a new layout: the texture name is looked up at paint time, so a
    // texture registered later is picked up.
    ui.paint(w, after);
    bool found = false;
    for (auto& b : after.batches)
        found |= b.texture == reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
    EXPECT_TRUE(found);
    // The registry is shared, so the entry is removed again to keep it from later tests.
    UiTextures::remove("minimap");
}

// ---------------------------------------------------------------- immediate mode and pointer

TEST_F(UiTest, GuiBoxDrawsOnlyInTheImmediateModePass) {
    struct Selection : Behaviour {
        Rect box{100, 50, 200, 80};  // top-left origin
        // An empty label, so the box alone determines the extents measured below.
        void onGui() override { Gui::box(box, "", GuiStyle{}); }
    };
    log::Capture capture(false);
    // Called outside the pass on purpose: it must log a message rather than draw.
    Gui::box({0, 0, 10, 10}, "outside", {});
    EXPECT_TRUE(capture.contains("immediate-mode pass"));
    w.createObject("Manager")->addComponent<Selection>();
    frame();  // starts the behaviour
    frame();
    // Counts the second frame alone; the first one merely started the behaviour.
    EXPECT_EQ(Gui::boxCountThisFrame(), 1);
    ImDrawData* dd = UiContext::drawData();
    ASSERT_NE(dd, nullptr);
    // The box is in the foreground list, in ImGui's top-left coordinates.
    float minY = 1e9f, maxY = -1e9f, minX = 1e9f;
    for (int i = 0; i < dd->CmdListsCount; ++i)
        for (auto& v : dd->CmdLists[i]->VtxBuffer) {
            // The top byte of an ImGui colour is its alpha. Fully transparent vertices belong to
            // the soft edge and would push the extents outwards.
            if ((v.col >> 24) == 0) continue;
            minY = std::min(minY, v.pos.y), maxY = std::max(maxY, v.pos.y),
            minX = std::min(minX, v.pos.x);
        }
    EXPECT_NEAR(minX, 100, 0.01f);
    EXPECT_NEAR(minY, 50, 0.01f);
    // Top 50 plus height 80. Y is not flipped, since the box and ImGui both count from the top
    // left.
    EXPECT_NEAR(maxY, 130, 0.01f);
}

TEST_F(UiTest, CursorImageHangsFromItsHotSpot) {
    SpriteLibrary::add("test-arrow",
                       json::parse(R"({"box":[1,2],"shapes":[{"rect":[0,0,1,2],"fill":"#fff"}]})"));
    // The hot spot is measured from the image's top-left corner, in pixels.
    Cursor::set(SpriteLibrary::get("test-arrow"), {4, 6});
    EXPECT_TRUE(Cursor::isCustom());
    EXPECT_EQ(Input::cursor().sprite, "test-arrow");
    // Sets the height; the 1 x 2 sprite box makes the width half of it, 20.
    Cursor::setSize(40);
    Rect r = Cursor::imageRect({500, 300});
    // x = 500 - 4 = 496. With y upwards the top edge is at 300 + 6 = 306, so the lower edge is at
    // 306 - 40 = 266.
    expectRect(r, {496, 266, 20, 40}, 0.01f);  // top edge 6 px above the pointer
    moveTo({500, 300});
    ImDrawData* dd = UiContext::drawData();
    ASSERT_NE(dd, nullptr);
    EXPECT_GT(dd->TotalVtxCount, 0);
    // Sprite and size are shared state and are reset separately: reset() for the image, setSize()
    // for the size.
    Cursor::reset();
    Cursor::setSize(Cursor::kDefaultSize);
    EXPECT_FALSE(Cursor::isCustom());
    EXPECT_EQ(Input::cursor().sprite, "");
}

TEST(UiFonts, MissingFontFallsBackWithOneLogLine) {
    log::Capture capture(false);
    // Just the regular path is bad. The bold face must still load, and the failure must be
    // reported once, naming the file.
    UiContext::loadFonts("/nonexistent/Regular.ttf", UiContext::kBoldFont);
    EXPECT_FALSE(UiContext::fontLoaded(false));
    EXPECT_TRUE(UiContext::fontLoaded(true));
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.contains("Regular.ttf"));
    // Measuring keeps working with the fallback font instead of returning zero widths.
    EXPECT_GT(measureText("still measured", 18), 0);
    // Loads the real fonts again, because other tests measure with them and require the regular
    // face.
    UiContext::loadFonts(UiContext::kRegularFont, UiContext::kBoldFont);
    EXPECT_TRUE(UiContext::fontLoaded(false));
}

}  // namespace
}  // namespace kelm::test
