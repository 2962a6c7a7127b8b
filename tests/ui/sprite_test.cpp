/*
 * Checks the sprite pipeline from JSON text to triangles: parsing documents, painting them into a
 * mesh, and finding sprites by name. Malformed documents must raise an error that carries a JSON
 * pointer and a reason, while good ones are painted and judged by mesh area, bounds and vertex
 * colours. The library tests work on static state, the loaded sprites and the asset resolver, so
 * their fixture clears both around each test. Lookup by name needs a directory loaded first, and
 * lookup through an asset reference also needs the library installed as resolver.
 */
#include "platform/ui/sprite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/image.h"

namespace kelm::test {
namespace {

// One row of the error table. The fields are bare pointers that own nothing, so rows should be
// built from string literals, which outlive the test run.
struct BadSprite {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // hold only characters that gtest accepts there, meaning no spaces or dashes.
    const char* name;
    const char* doc;
    const char* path;    // JSON pointer the error must name
    const char* reason;  // part of the message
};

class SpriteErrors : public ::testing::TestWithParam<BadSprite> {};

// The path is compared exactly but the reason only as a substring, so messages can be reworded as
// long as they keep the key phrase.
TEST_P(SpriteErrors, NameThePathAndTheReason) {
    const BadSprite& c = GetParam();
    try {
        Sprite::parse(json::parse(c.doc), "bad");
        // Reached only if parsing succeeded. An exception of another type passes the handler below
        // and gtest reports it as a failure too.
        FAIL() << "accepted: " << c.doc;
    } catch (const SpriteError& e) {
        EXPECT_EQ(e.path, c.path) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
}

// The pointer goes as deep as the fault can be pinned down. A missing key is blamed on the shape
// that lacks it (/shapes/0), a wrong value on its own key, and a bad element on its index: in
// BadPoint the second point is [1], hence /polygon/1. In SelfIntersecting the edges (0,0)-(1,1)
// and (1,0)-(0,1) meet at (0.5, 0.5). In NotFinite, 1e39 is a valid double but beyond the range of
// a float, which ends near 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Documents, SpriteErrors,
    ::testing::Values(
        BadSprite{"NotAnObject", R"([1, 2])", "", "JSON object"},
        BadSprite{"NoShapes", R"({"box": [1, 1]})", "/shapes", "needs \"shapes\""},
        BadSprite{"UnknownTopKey", R"({"shapes": [], "colour": 1})", "/colour", "unknown key"},
        BadSprite{"BadBox", R"({"box": [0, 1], "shapes": []})", "/box", "positive"},
        BadSprite{"ShapeWithoutKind", R"({"shapes": [{"fill": "#fff"}]})", "/shapes/0",
                  "needs one of"},
        BadSprite{"TwoKinds",
                  R"({"shapes": [{"rect": [0,0,1,1], "circle": [0,0,1], "fill": "#fff"}]})",
                  "/shapes/0", "has one of"},
        BadSprite{"ShortRect", R"({"shapes": [{"rect": [0, 0, 1], "fill": "#fff"}]})",
                  "/shapes/0/rect", "4 numbers"},
        BadSprite{"NegativeRadius", R"({"shapes": [{"circle": [0, 0, -1], "fill": "#fff"}]})",
                  "/shapes/0/circle", "negative"},
        BadSprite{"NoPaint", R"({"shapes": [{"circle": [0, 0, 1]}]})", "/shapes/0",
                  "\"fill\", \"stroke\""},
        BadSprite{"BadColour", R"({"shapes": [{"circle": [0, 0, 1], "fill": "#ggg"}]})",
                  "/shapes/0/fill", ""},
        BadSprite{"TypoInKey", R"({"shapes": [{"circle": [0, 0, 1], "fill": "#fff", "widht": 2}]})",
                  "/shapes/0/widht", "unknown key"},
        BadSprite{"RadiusOnCircle",
                  R"({"shapes": [{"circle": [0, 0, 1], "fill": "#fff", "radius": 2}]})",
                  "/shapes/0/radius", "unknown key"},
        BadSprite{"ZeroWidth",
                  R"({"shapes": [{"polyline": [[0,0],[1,1]], "stroke": "#fff", "width": 0}]})",
                  "/shapes/0/width", "above 0"},
        BadSprite{"FilledPolyline", R"({"shapes": [{"polyline": [[0,0],[1,1]], "fill": "#fff"}]})",
                  "/shapes/0/fill", "polygon"},
        BadSprite{"TwoPointPolygon", R"({"shapes": [{"polygon": [[0,0],[1,1]], "fill": "#fff"}]})",
                  "/shapes/0/polygon", "at least 3"},
        BadSprite{"BadPoint", R"({"shapes": [{"polygon": [[0,0],[1],[1,1]], "fill": "#fff"}]})",
                  "/shapes/0/polygon/1", "[x, y]"},
        BadSprite{"SelfIntersecting",
                  R"({"shapes": [{"polygon": [[0,0],[1,1],[1,0],[0,1]], "fill": "#fff"}]})",
                  "/shapes/0/polygon", "cross"},
        BadSprite{"FlatPolygon",
                  R"({"shapes": [{"polygon": [[0,0],[1,1],[2,2]], "fill": "#fff"}]})",
                  "/shapes/0/polygon", "no area"},
        BadSprite{"LongArc", R"({"shapes": [{"arc": [0,0,1,0,400], "stroke": "#fff"}]})",
                  "/shapes/0/arc", "360"},
        BadSprite{"TextWithoutFill", R"({"shapes": [{"text": "A", "size": 1}]})", "/shapes/0",
                  "fill"},
        BadSprite{"BadAlign", R"({"shapes": [{"text": "A", "fill": "#fff", "align": "middle"}]})",
                  "/shapes/0/align", "center"},
        BadSprite{"NotFinite", R"({"shapes": [{"circle": [0, 0, 1e39], "fill": "#fff"}]})",
                  "/shapes/0/circle/2", "finite"},
        BadSprite{"SideShadeTooBright",
                  R"({"shapes": [{"circle": [0, 0, 1], "fill": "#fff", "sideFill": 3}]})",
                  "/shapes/0/sideFill", "0..2"},
        BadSprite{"SideShadeNotANumber",
                  R"({"shapes": [{"circle": [0, 0, 1], "stroke": "#fff", "sideStroke": true}]})",
                  "/shapes/0/sideStroke", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A fan of triangles from an arbitrary corner could spill into the notch of a concave outline, so
// the area check shows whether the triangulation stays inside it.
TEST(SpriteParse, ConcavePolygonFillsExactlyItsArea) {
    // An L: 3x3 square minus the 2x2 upper-right corner = area 5.
    Sprite s = Sprite::parse(json::parse(R"({"box": [3, 3], "shapes": [
        {"polygon": [[0,0],[3,0],[3,1],[1,1],[1,3],[0,3]], "fill": "#ff0000"}]})"),
                             "l");
    ASSERT_EQ(s.shapes.size(), 1u);
    // A simple polygon with n corners splits into n - 2 triangles, here 6 - 2 = 4, and the list
    // stores three entries for each.
    EXPECT_EQ(s.shapes[0].triangles.size(), 4u * 3u);
    UiMesh mesh;
    paintSprite(mesh, s, {0, 0, 300, 300}, {1, 1, 1, 1});
    // Three units across 300 pixels give 100 pixels per unit, so 5 square units are 50000 square
    // pixels. The outline is 12 units or 1200 pixels long, and half a pixel along it is 600, which
    // is the tolerance.
    EXPECT_NEAR(mesh.area(), 5 * 100 * 100, 300 * 2.0f);  // the fringe insets by half a pixel
    Rect b = mesh.triangleBounds();
    EXPECT_NEAR(b.width, 300, 1);
    // Colours multiply with the tint.
    UiMesh tinted;
    // Painting goes into a fresh mesh, so vertex 0 belongs to the tinted sprite. Red 1 times tint
    // 0.5 gives 0.5, and green stays 0.
    paintSprite(tinted, s, {0, 0, 30, 30}, {0.5f, 1, 1, 1});
    Color c = unpackColor(tinted.vertices[0].col);
    EXPECT_NEAR(c.r, 0.5f, 0.01f);
    EXPECT_NEAR(c.g, 0, 0.01f);
}

TEST(SpriteParse, SideColouredShapesTakeTheSideColourTimesTheirShade) {
    // A tunic (side fill, darker side stroke) and a face that keeps its colour.
    Sprite s = Sprite::parse(json::parse(R"({"box": [10, 10], "shapes": [
        {"rect": [0, 0, 10, 10], "fill": "#2f6fd880", "sideFill": 1},
        {"rect": [0, 0, 10, 10], "stroke": "#1f4a94", "width": 1, "sideStroke": 0.5},
        {"rect": [0, 0, 10, 10], "fill": "#f1c9a0"}]})"),
                             "tunic");
    // Returns one colour per shape, taken from the first vertex that shape adds. Each shape is
    // painted alone through a copy of the sprite, which keeps the box and so the scale.
    auto coloursOf = [&](const Color* side) {
        UiMesh mesh;
        std::vector<Color> out;
        uint32_t from = 0;
        for (size_t i = 0; i < s.shapes.size(); ++i) {
            Sprite one = s;
            one.shapes = {s.shapes[i]};
            paintSprite(mesh, one, {0, 0, 100, 100}, {1, 1, 1, 1}, 1, 1, side);
            out.push_back(unpackColor(mesh.vertices[from].col));
            // The mesh is not emptied between shapes, so the next shape's vertices begin at the
            // current end.
            from = static_cast<uint32_t>(mesh.vertices.size());
        }
        return out;
    };
    const Color red{0.84f, 0.25f, 0.18f, 1};
    // A null side leaves the document's colours in place, which gives the baseline for comparison.
    std::vector<Color> own = coloursOf(nullptr), redSide = coloursOf(&red);
    EXPECT_NEAR(own[0].b, 0xd8 / 255.0f, 0.01f);
    EXPECT_NEAR(redSide[0].r, 0.84f, 0.01f);
    EXPECT_NEAR(redSide[0].b, 0.18f, 0.01f);
    EXPECT_NEAR(redSide[0].a, 0x80 / 255.0f, 0.01f) << "the shape keeps its alpha";
    // The shade scales the side colour: 0.84 * 0.5 = 0.42. The fill above has shade 1 and takes
    // the 0.84 unchanged.
    EXPECT_NEAR(redSide[1].r, 0.42f, 0.01f) << "the stroke's shade";
    EXPECT_NEAR(redSide[2].r, own[2].r, 0.001f) << "the face is no side colour";
    EXPECT_NEAR(redSide[2].g, own[2].g, 0.001f);
}

// The largest rectangle of the given width-to-height ratio is centred in the area. At ratio 1,
// 200x100 leaves 100x100 with (200 - 100) / 2 = 50 on each side; at ratio 2, 100x200 leaves 100x50
// with 75 below and above.
TEST(SpriteParse, PreserveAspectFitsTheBox) {
    EXPECT_EQ(fitAspect({0, 0, 200, 100}, 1.0f), (Rect{50, 0, 100, 100}));
    EXPECT_EQ(fitAspect({0, 0, 100, 200}, 2.0f), (Rect{0, 75, 100, 50}));
}

// The resolver is a static pointer, so unless it is reset here it would stay set for later tests
// in the same process.
class SpriteLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { SpriteLibrary::clear(); }
    void TearDown() override {
        SpriteLibrary::clear();
        AssetCatalog<Sprite>::resolver = nullptr;
    }
};

TEST_F(SpriteLibraryTest, TheGameSpritesAllLoad) {
    std::vector<std::string> errors;
    size_t n = SpriteLibrary::loadDirectory(std::string(KELM_CONTENT_DIR) + "/sprites", &errors);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    const char* needed[] = {
        "swordsman", "spearman",      "archer",       "knight",     "wizard",     "brute",
        "giant",     "skeleton",      "padlock",      "star",       "gem",        "coin",
        "bomb",      "arrow_left",    "arrow_right",  "arrow_up",   "arrow_down", "rotate",
        "select",    "deploy",        "select_units", "move_units", "cursor",     "cursor_select",
        "gear",      "pause",         "home",         "replay",     "next",       "share",
        "close",     "minimap_frame", "spinner",      "panel",      "button"};
    // A lower bound, so sprites can be added to the directory without touching this list.
    EXPECT_GE(n, std::size(needed));
    for (const char* name : needed) {
        auto sp = SpriteLibrary::find(name);
        ASSERT_TRUE(sp) << name;
        UiMesh mesh;
        paintSprite(mesh, *sp, {0, 0, 64, 64}, {1, 1, 1, 1});
        // The target has 4096 square pixels, so this asks for more than 1/64 of it to be covered.
        // The bounds below allow one pixel of overhang on the left and right.
        EXPECT_GT(mesh.area(), 64.0f) << name << " draws almost nothing";
        Rect b = mesh.triangleBounds();
        EXPECT_GE(b.x, -1.0f) << name;
        EXPECT_LE(b.xMax(), 65.0f) << name;
    }
}

TEST_F(SpriteLibraryTest, ResolverFindsNamesAndLoadsLazily) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("kelm_sprites_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the directory is read.
    std::ofstream(dir / "dot.json")
        << R"({"shapes": [{"circle": [0.5, 0.5, 0.5], "fill": "#fff"}]})";
    // A circle takes three numbers and this one has two. The bad file must be reported by file
    // name and JSON path without stopping dot.json from loading, hence a count of 1.
    std::ofstream(dir / "broken.json") << R"({"shapes": [{"circle": [0.5, 0.5], "fill": "#fff"}]})";
    std::vector<std::string> errors;
    EXPECT_EQ(SpriteLibrary::loadDirectory(dir.string(), &errors), 1u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("broken.json"), std::string::npos);
    EXPECT_NE(errors[0].find("/shapes/0/circle"), std::string::npos);
    SpriteLibrary::install();
    // A file added after loading is found on first use.
    std::ofstream(dir / "late.json") << R"({"shapes": [{"rect": [0, 0, 1, 1], "fill": "#000"}]})";
    // Reading an asset needs a load context, but a sprite name refers to no scene objects, so
    // these overrides do nothing.
    struct NoRefs : LoadContext {
        void deferObjectRef(const std::string&, std::function<void(SceneObject*)>) override {}
        SceneObject* templateRoot(const std::string&) override { return nullptr; }
    } ctx;
    Asset<Sprite> a;
    Codec<Asset<Sprite>>::read("late", a, ctx);
    EXPECT_TRUE(a);
    Codec<Asset<Sprite>>::read("dot", a, ctx);
    EXPECT_EQ(a->shapes.size(), 1u);
    // A name with no loaded sprite and no file must surface as a field error, not as an empty
    // asset.
    EXPECT_THROW(Codec<Asset<Sprite>>::read("missing", a, ctx), FieldError);
    // Names that would leave the directory are never looked up.
    std::ofstream(dir.parent_path() / "outside.json") << R"({"shapes": []})";
    EXPECT_FALSE(SpriteLibrary::find("../outside"));
    EXPECT_FALSE(SpriteLibrary::get("../outside"));
    fs::remove(dir.parent_path() / "outside.json");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelm::test
