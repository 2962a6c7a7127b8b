// The real window under Xvfb with Mesa: the picture the renderer draws, read back from GL.
#include <gtest/gtest.h>

#include <filesystem>

#include "castle_scene.h"
#include "platform/app/log.h"
#include "platform/app/screen.h"
#include "platform/input/input.h"
#include "platform/render/light.h"
#include "platform/render/mesh_renderer.h"
#include "platform/render/quality_settings.h"
#include "platform/window/window.h"
#include "virtual_display_env.h"

namespace kelm {
namespace {

using test::CastleScene;

// Draws scenes in a real window and checks them by the pixels read back from GL and by the
// renderer's per-frame counters. Tests build a World, often with stageCamera() and addPrim(),
// change a quality or render setting, call draw() and then compare colours or statistics. Those
// settings are static and outlive a window, so they are reset around each fixture test. The ES
// test at the end stands outside the fixture and does its own setup and cleanup.
class WindowRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        KELM_REQUIRE_DISPLAY();
        QualitySettings::reset();
        // The ambient light test changes these settings, and this reset keeps its last value from
        // reaching a later test of the fixture.
        RenderSettings::reset();
        Input::reset();
        WindowConfig cfg;
        cfg.title = "Kelm render test";
        cfg.installAppBackend = false;
        std::string err;
        window = Window::create(cfg, &err);
        ASSERT_TRUE(window) << err;
    }
    void TearDown() override {
        window.reset();
        QualitySettings::reset();
        Screen::reset();
    }

    // Steps the world and draws `frames` frames; returns the last picture (also saved as a PNG
    // through the window when `png` is given).
    Picture draw(World& w, int frames = 2, const std::string& png = {}) {
        Picture img;
        for (int i = 0; i < frames; ++i) {
            Input::beginFrame();
            window->pumpEvents();
            w.step(1.0f / 60);
            window->renderFrame(w);
            // Both the read-back and the screenshot have to happen before swap(), while the frame
            // is still in the back buffer. Taking them from the same frame is what lets a test
            // compare the PNG with the picture byte for byte.
            if (i + 1 == frames) {
                EXPECT_TRUE(window->readPixels(img));
                std::string err;
                if (!png.empty()) {
                    EXPECT_TRUE(window->writeScreenshotPng(png, &err)) << err;
                }
            }
            window->swap();
        }
        return img;
    }

    // The picture's pixel under a world point (image rows run top-down).
    static Color at(const Picture& img, const Camera& cam, Vec3 world) {
        // The camera counts screen y from the bottom, hence the flip. The point has to lie inside
        // the view, or the pixel index falls outside the picture.
        Vec3 s = cam.worldToScreenPoint(world);
        return img.pixel(static_cast<int>(s.x), img.height - 1 - static_cast<int>(s.y));
    }
    // Mean colour of a rectangle in image coordinates, so y0 = 0 is the top row. x1 and y1 are
    // exclusive, and an empty rectangle would divide zero by zero and give NaN.
    static Color average(const Picture& img, int x0, int y0, int x1, int y1) {
        double r = 0, g = 0, b = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++n) {
                Color c = img.pixel(x, y);
                r += c.r, g += c.g, b += c.b;
            }
        return {float(r / n), float(g / n), float(b / n), 1};
    }

    std::unique_ptr<Window> window;
};

// Tests which channel leads and by how much, not an exact colour, since lighting changes the
// shade. For example (0.3, 0.45, 0.6) passes: 0.6 is above both 0.3 + 0.2 and 0.45 + 0.1.
bool blueish(Color c) {
    return c.b > c.r + 0.2f && c.b > c.g + 0.1f;
}
bool reddish(Color c) {
    return c.r > c.g + 0.25f && c.r > c.b + 0.25f;
}

TEST_F(WindowRenderTest, CastleSceneShowsSkyGroundAndBothSides) {
    World w;
    CastleScene s = test::buildCastleScene(w);
    ASSERT_EQ(window->pixelWidth(), 1280);
    ASSERT_EQ(Screen::width(), 1280);
    ASSERT_EQ(Screen::height(), 720);
    const std::string out = std::string(KELM_TEST_OUTPUT_DIR) + "/castle_scene.png";
    Picture img = draw(w, 3, out);
    ASSERT_EQ(img.width, 1280);
    ASSERT_EQ(img.height, 720);
    std::string err;
    Picture back;
    ASSERT_TRUE(readPng(out, back, &err)) << err;
    // PNG is lossless, so the file must give back exactly the bytes that were read from GL.
    ASSERT_EQ(back.rgba, img.rgba);

    // Not blank: many different colours.
    std::vector<uint32_t> seen;
    // Every ninth pixel in both directions gives 143 x 80 = 11440 samples of a 1280 x 720 picture.
    for (int y = 0; y < img.height; y += 9)
        for (int x = 0; x < img.width; x += 9) {
            const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
            // Keeps the top five bits of each channel and packs them into one 15-bit key, so
            // shades that differ only slightly mostly count as one colour. A red of 200 becomes
            // 25, stored from bit 10 up.
            seen.push_back((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
        }
    // std::unique only drops equal neighbours, so the keys must be sorted first.
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_GT(seen.size(), 60u);

    Color top = average(img, 0, 0, img.width, 30);
    EXPECT_GT(top.b, top.r + 0.1f) << "sky at the top";
    EXPECT_GT(top.b, 0.7f);
    Color bottom = average(img, 0, img.height - 40, img.width, img.height);
    EXPECT_GT(bottom.g, bottom.r + 0.1f) << "grass at the bottom";
    EXPECT_GT(bottom.g, bottom.b + 0.1f);

    Vec3 blue = s.blueRoof->position(), red = s.redRoof->position();
    Vec3 bs = s.camera->worldToScreenPoint(blue), rs = s.camera->worldToScreenPoint(red);
    // The roofs' screen halves are checked before their colours, so a mirrored view fails here
    // even if both colours are right.
    EXPECT_LT(bs.x, img.width / 2.0f);
    EXPECT_GT(rs.x, img.width / 2.0f);
    EXPECT_TRUE(blueish(at(img, *s.camera, blue))) << "blue roof on the left";
    EXPECT_TRUE(reddish(at(img, *s.camera, red))) << "red roof on the right";
}

// A plain stage: white flat background, a camera at the origin looking +z.
Camera* stageCamera(World& w, CameraClear clear = CameraClear::Color, Color bg = Color::white()) {
    SceneObject* o = w.createObject("cam");
    auto* c = o->addComponent<Camera>();
    c->isMain = true;
    c->clearFlags = clear;
    c->backgroundColor = bg;
    return c;
}
MeshRenderer* addPrim(World& w, const char* mesh, Vec3 pos, Vec3 size, Color c,
                      SceneObject* parent = nullptr) {
    SceneObject* o = w.createObject(mesh, parent);
    // The position is local: with a parent it is relative to that parent, which is how the fade
    // quad stays in front of its camera.
    o->setLocalPosition(pos);
    auto* m = o->addComponent<MeshRenderer>();
    m->mesh = mesh;
    m->size = size;
    m->color = c;
    return m;
}

TEST_F(WindowRenderTest, SecondCameraDrawsIntoANamedTexture) {
    World w;
    Camera* main = stageCamera(w);
    addPrim(w, "box", {0, 0, 5}, {1, 1, 1}, {0, 0.8f, 0, 1})->unlit = true;
    addPrim(w, "box", {0, -20, 0}, {4, 1, 4}, {1, 0, 0, 1})->unlit =
        true;  // only the minimap sees it
    SceneObject* mm = w.createObject("minimap cam");
    // Ten units below the main camera and ten above the red box, looking straight down on it. The
    // box is smaller than the view, so the centre pixel is red and the corner keeps the black
    // background.
    mm->setPosition({0, -10, 0});
    mm->setLocalEulerAngles({90, 0, 0});  // straight down
    auto* mc = mm->addComponent<Camera>();
    mc->orthographic = true;
    mc->orthographicSize = 4;
    mc->targetTexture = "minimap";
    mc->targetWidth = 160;
    mc->targetHeight = 120;
    mc->clearFlags = CameraClear::Color;
    mc->backgroundColor = {0, 0, 0, 1};
    mc->depth = -1;

    Picture screen = draw(w, 1);
    auto& targets = window->renderer().targetTextures();
    ASSERT_EQ(targets.count("minimap"), 1u);
    EXPECT_EQ(targets.at("minimap").width, 160);
    EXPECT_EQ(targets.at("minimap").height, 120);
    EXPECT_NE(targets.at("minimap").texture, 0u);
    Picture mini;
    ASSERT_TRUE(window->renderer().readTarget("minimap", mini));
    ASSERT_EQ(mini.width, 160);
    Color centre = mini.pixel(80, 60), corner = mini.pixel(2, 2);
    EXPECT_GT(centre.r, 0.9f);
    EXPECT_LT(centre.g, 0.1f);
    EXPECT_LT(corner.r + corner.g + corner.b, 0.05f);
    // The screen camera still draws its own view.
    Color mid = screen.pixel(640, 360);
    EXPECT_GT(mid.g, 0.7f);
    EXPECT_LT(mid.r, 0.1f);
    // Both the screen camera and the one that draws into the texture are counted.
    EXPECT_EQ(window->renderer().stats().cameras, 2u);
    (void)main;
    // A size change remakes the texture.
    mc->targetWidth = 64;
    // A single frame has to be enough for the texture to take the new width.
    draw(w, 1);
    EXPECT_EQ(window->renderer().targetTextures().at("minimap").width, 64);
}

TEST_F(WindowRenderTest, FadeOverlayCoversTheSceneByItsAlpha) {
    World w;
    Camera* cam = stageCamera(w);
    addPrim(w, "box", {0, 0, 6}, {2, 2, 2}, {1, 1, 1, 1})->unlit = true;
    // The overlay: a black quad just past the near plane, in front of everything on layer 1.
    MeshRenderer* fade =
        addPrim(w, "quad", {0, 0, 0.5f}, {4, 4, 1}, {0, 0, 0, 1}, &cam->gameObject());
    fade->layer = 1;
    fade->unlit = true;
    // Pairs of overlay alpha and expected brightness. Black over a white scene leaves 1 - alpha,
    // so 0.5 gives 0.5, and alpha 0 must leave the scene unchanged.
    const std::pair<float, float> table[] = {{1.0f, 0.0f}, {0.5f, 0.5f}, {0.0f, 1.0f}};
    for (auto [alpha, expectLevel] : table) {
        fade->setMaterialColor({0, 0, 0, alpha});
        Picture img = draw(w, 1);
        Color c = img.pixel(640, 360);
        EXPECT_NEAR(c.r, expectLevel, 0.02f) << "alpha " << alpha;
        // A pixel near the corner shows that the overlay covers the whole view. The quad reaches 2
        // units to each side at a distance of 0.5, about 76 degrees off the axis.
        Color edge = img.pixel(5, 5);
        EXPECT_NEAR(edge.g, expectLevel, 0.02f) << "alpha " << alpha;
    }
}

TEST_F(WindowRenderTest, ShadowsFollowTheCascadeSetting) {
    World w;
    SceneObject* camObj = w.createObject("cam");
    // Twelve units up and twelve back with a 45 degree tilt aims the camera exactly at the origin,
    // where the box stands.
    camObj->setPosition({0, 12, -12});
    camObj->setLocalEulerAngles({45, 0, 0});
    auto* cam = camObj->addComponent<Camera>();
    cam->isMain = true;
    addPrim(w, "plane", {0, 0, 0}, {40, 1, 40}, {0.8f, 0.8f, 0.8f, 1});
    addPrim(w, "box", {0, 2, 0}, {1, 4, 1}, {0.8f, 0.8f, 0.8f, 1});
    SceneObject* sun = w.createObject("sun");
    sun->setRotation(Quat::lookRotation({1, -1, 0}));  // shadows fall along +x
    sun->addComponent<Light>();
    // The light falls at 45 degrees, so the 4 unit high box throws a shadow 4 units long, from x =
    // 0.5 to x = 4.5 on the ground. 2.5 is its middle, and -2.5 is the mirrored point on the lit
    // side, equally far from the camera.
    const Vec3 shaded{2.5f, 0, 0}, open{-2.5f, 0, 0};

    struct Case {
        int cascades;
        ShadowProjection fit;
        bool shadow;
    };
    const Case cases[] = {{0, ShadowProjection::StableFit, false},
                          {1, ShadowProjection::StableFit, true},
                          {2, ShadowProjection::CloseFit, true},
                          {4, ShadowProjection::StableFit, true}};
    for (const Case& c : cases) {
        QualitySettings::setShadowCascades(c.cascades);
        QualitySettings::setShadowProjection(c.fit);
        Picture img = draw(w, 1);
        EXPECT_EQ(window->renderer().stats().shadowCascades, c.cascades);
        // Both points come from the same picture, so only their ratio matters and not the absolute
        // brightness of the scene.
        float dark = at(img, *cam, shaded).r, lit = at(img, *cam, open).r;
        if (c.shadow)
            EXPECT_LT(dark, lit * 0.7f) << c.cascades << " cascades";
        else
            EXPECT_NEAR(dark, lit, 0.03f) << "no shadows";
        // The plane and the box take one draw call each per cascade: 4 cascades give 8 calls, 0
        // give none.
        EXPECT_EQ(window->renderer().stats().shadowDrawCalls, c.cascades * 2u);
    }
    // Shadow distance 0 and a light without shadows draw none either.
    QualitySettings::setShadowCascades(2);
    // The cascade count is still 2 here, so only the distance can switch the shadows off.
    QualitySettings::setShadowDistance(0);
    draw(w, 1);
    EXPECT_EQ(window->renderer().stats().shadowCascades, 0);
    // The distance is restored first, so that the light's own flag is the only reason left for
    // having no shadows.
    QualitySettings::setShadowDistance(50);
    sun->getComponent<Light>()->shadows = false;
    draw(w, 1);
    EXPECT_EQ(window->renderer().stats().shadowCascades, 0);
}

TEST_F(WindowRenderTest, AntiAliasingSoftensEdgesWhenSamplesAreSet) {
    World w;
    stageCamera(w);
    SceneObject* o = w.createObject("tilted");
    o->setPosition({0, 0, 6});
    // The tilt makes the box's edges cut through pixels at an angle, which gives multisampling
    // partly covered pixels to blend.
    o->setLocalEulerAngles({0, 0, 17});
    auto* m = o->addComponent<MeshRenderer>();
    m->size = {2, 2, 2};
    m->color = {0, 0, 0, 1};
    m->unlit = true;
    // Counts pixels that are neither nearly black nor nearly white. The box is black and unlit on
    // a white background, so a grey pixel can only come from a blended edge. Reading the red byte
    // alone is enough, as the scene has no colour.
    auto greys = [](const Picture& img) {
        int n = 0;
        for (size_t i = 0; i < img.rgba.size(); i += 4)
            if (img.rgba[i] > 10 && img.rgba[i] < 245) ++n;
        return n;
    };
    QualitySettings::setAntiAliasing(0);
    Picture hard = draw(w, 1);
    EXPECT_EQ(window->renderer().stats().msaaSamples, 0);
    // With one sample a pixel belongs wholly to the box or wholly to the background, so not a
    // single grey is allowed.
    EXPECT_EQ(greys(hard), 0);
    QualitySettings::setAntiAliasing(4);
    Picture soft = draw(w, 1);
    EXPECT_EQ(window->renderer().stats().msaaSamples, 4);  // Mesa's llvmpipe allows 4
    EXPECT_GT(greys(soft), 200);
    EXPECT_NE(window->describeSettings().find("last frame: anti-aliasing 4x"), std::string::npos)
        << window->describeSettings();
}

TEST_F(WindowRenderTest, AmbientLightSetsTheShadeOfUnlitSides) {
    World w;
    stageCamera(w);
    SceneObject* sun = w.createObject("sun");
    sun->setRotation(Quat::lookRotation({0, 0, -1}));  // from behind the box: its front is dark
    sun->addComponent<Light>()->shadows = false;
    addPrim(w, "box", {0, 0, 5}, {2, 2, 2}, {1, 1, 1, 1});
    // Two levels show that the shade scales with the ambient light: 0.2 must give 0.16 and 0.6
    // must give 0.48.
    for (float v : {0.2f, 0.6f}) {
        RenderSettings::setAmbientLight({v, v, v, 1});
        Picture img = draw(w, 1);
        // A side face: ambient x (0.8 + 0.3 * n.y) with n.y = 0.
        EXPECT_NEAR(img.pixel(640, 360).r, v * 0.8f, 0.02f) << v;
    }
}

TEST_F(WindowRenderTest, DrawCallsDoNotGrowWithTheUnits) {
    World w;
    test::buildCastleScene(w);
    draw(w, 1);
    // Kept as a copy, because drawing the next frame changes the renderer's counters.
    const RenderStats few = window->renderer().stats();
    // Fills a grid of 20 columns and 10 rows by integer division: i = 57 lands at x = 17 - 10 = 7
    // and z = 2. The last argument differs for each soldier, so sharing draw calls may not depend
    // on them being equal.
    for (int i = 0; i < 200; ++i)
        test::addSoldier(w, {float(i % 20) - 10, 0, float(i / 20)}, 0, test::kBlue, "Walk",
                         i * 0.1f);
    draw(w, 1);
    const RenderStats many = window->renderer().stats();
    EXPECT_EQ(many.drawCalls, few.drawCalls);
    EXPECT_EQ(many.instances, few.instances + 200u * 8);  // eight primitives a soldier
}

TEST_F(WindowRenderTest, ScreenshotNeedsAFrameAndAWritablePath) {
    World w;
    stageCamera(w);
    std::string err;
    const std::string dir = std::string(KELM_TEST_OUTPUT_DIR);
    // Nothing has been rendered yet, so the save must fail for want of a frame, although the path
    // itself is fine.
    EXPECT_FALSE(window->writeScreenshotPng(dir + "/none.png", &err));
    EXPECT_NE(err.find("no frame"), std::string::npos) << err;
    window->renderFrame(w);
    EXPECT_FALSE(window->writeScreenshotPng(dir + "/no/such/dir/shot.png", &err));
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
    // A failed save may not leave its partial file behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/no/such/dir/shot.png.part"));
    window->swap();
    // Presenting gives the frame up: the same path that succeeds further down is refused here,
    // because keepLastFrame is not set yet.
    EXPECT_FALSE(window->writeScreenshotPng(dir + "/after_swap.png", &err));
    // With keepLastFrame the presented frame can still be saved.
    window->setKeepLastFrame(true);
    window->renderFrame(w);
    window->swap();
    ASSERT_TRUE(window->writeScreenshotPng(dir + "/after_swap.png", &err)) << err;
    Picture back;
    ASSERT_TRUE(readPng(dir + "/after_swap.png", back, &err)) << err;
    EXPECT_EQ(back.width, 1280);
    // The world holds only the camera, so its white background must fill the picture.
    EXPECT_EQ(back.pixel(10, 10), Color::white());
}

}  // namespace
}  // namespace kelm

namespace kelm {
namespace {

// The same scene on an OpenGL ES 3.0 context: the shaders differ only in their first line.
TEST(WindowGles, CastleSceneRendersOnAnEsContext) {
    // The macro returns from the test body itself here, before a setting is changed or a window
    // opened.
    KELM_REQUIRE_DISPLAY();
    QualitySettings::reset();
    QualitySettings::setAntiAliasing(4);  // GLES resolves anti-aliasing in two steps
    WindowConfig cfg;
    cfg.preferGles = true;
    cfg.drawUi = false;
    cfg.installAppBackend = false;
    std::string err;
    auto window = Window::create(cfg, &err);
    ASSERT_TRUE(window) << err;
    ASSERT_NE(window->describeSettings().find("OpenGL ES"), std::string::npos)
        << window->describeSettings();
    World w;
    test::CastleScene s = test::buildCastleScene(w);
    w.step(1.0f / 60);
    // Has to exist before renderFrame(), so that a GL error logged while drawing is caught by the
    // check below.
    log::Capture cap;
    window->renderFrame(w);
    Picture img;
    ASSERT_TRUE(window->readPixels(img));
    EXPECT_FALSE(cap.contains("GL error"));
    EXPECT_EQ(window->renderer().stats().shadowCascades, 2);
    EXPECT_EQ(window->renderer().stats().msaaSamples, 4);
    Vec3 red = s.camera->worldToScreenPoint(s.redRoof->position());
    // The same bottom-left to top-down flip as in the fixture's at(), which a plain TEST cannot
    // reach.
    Color c = img.pixel(static_cast<int>(red.x), img.height - 1 - static_cast<int>(red.y));
    EXPECT_GT(c.r, c.g + 0.25f);
    Color top = img.pixel(640, 5);
    EXPECT_GT(top.b, top.r + 0.1f);
    EXPECT_TRUE(window->writeScreenshotPng(
        std::string(KELM_TEST_OUTPUT_DIR) + "/castle_scene_gles.png", &err))
        << err;
    // Closes the window before the static settings are reset, the order the fixture's TearDown
    // uses.
    window.reset();
    QualitySettings::reset();
    Screen::reset();
}

}  // namespace
}  // namespace kelm
