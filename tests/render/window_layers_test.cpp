// What the window draws over and beside the primitives: particles, the UI's widgets, and the
// minimap texture shown by the UI.
#include <gtest/gtest.h>

#include "platform/app/screen.h"
#include "platform/core/world.h"
#include "platform/fx/particle_system.h"
#include "platform/input/input.h"
#include "platform/render/camera.h"
#include "platform/render/mesh_renderer.h"
#include "platform/render/quality_settings.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/raw_image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/ui_system.h"
#include "platform/window/window.h"
#include "virtual_display_env.h"

namespace kelm {
namespace {

// Renders small worlds through a real window and judges them by single pixels and the renderer's
// counters. The static helpers build a white background and a canvas whose widgets are placed in
// screen pixels, so anything drawn stands out against white at a known position. draw() then runs
// whole frames (input, events, world step, render, swap) and hands back the last picture, which
// screenPixel() samples with the UI's bottom-left origin.
class WindowLayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        KELM_REQUIRE_DISPLAY();
        QualitySettings::reset();
        Input::reset();
        WindowConfig cfg;
        cfg.installAppBackend = false;
        std::string err;
        window = Window::create(cfg, &err);
        ASSERT_TRUE(window) << err;
    }
    void TearDown() override {
        window.reset();
        Screen::reset();
    }
    Picture draw(World& w, int frames) {
        Picture img;
        for (int i = 0; i < frames; ++i) {
            Input::beginFrame();
            window->pumpEvents();
            w.step(1.0f / 30);
            window->renderFrame(w);
            // The picture is taken before swap(), because the back buffer's contents are undefined
            // after it.
            if (i + 1 == frames) {
                EXPECT_TRUE(window->readPixels(img));
            }
            window->swap();
        }
        return img;
    }
    // The pixel at a screen point with the bottom-left origin.
    static Color screenPixel(const Picture& img, float x, float y) {
        // Image rows run top-down, so y is flipped: in a 720 pixel high picture, y = 20 is row
        // 699.
        return img.pixel(static_cast<int>(x), img.height - 1 - static_cast<int>(y));
    }
    static Camera* whiteStage(World& w) {
        auto* c = w.createObject("cam")->addComponent<Camera>();
        c->isMain = true;
        c->clearFlags = CameraClear::Color;
        c->backgroundColor = Color::white();
        return c;
    }
    static SceneObject* widget(World& w, SceneObject* canvas, Rect r) {
        SceneObject* o = w.createObject("widget", canvas);
        auto* rt = o->addComponent<RectTransform>();
        // With both anchors and the pivot at the canvas's lower-left corner, anchoredPosition is
        // the widget's own lower-left corner and sizeDelta its full size.
        rt->anchorMin = rt->anchorMax = {0, 0};
        rt->pivot = {0, 0};
        rt->anchoredPosition = {r.x, r.y};
        rt->sizeDelta = {r.width, r.height};
        return o;
    }
    static SceneObject* canvas(World& w) {
        SceneObject* o = w.createObject("Canvas");
        auto* c = o->addComponent<Canvas>();
        c->scaleMode = ScaleMode::ConstantPixelSize;
        o->addComponent<RectTransform>();
        return o;
    }
    std::unique_ptr<Window> window;
};

TEST_F(WindowLayersTest, ParticlesAreCameraFacingPuffsInOneDrawCall) {
    World w;
    whiteStage(w);
    SceneObject* fxObj = w.createObject("sparks");
    fxObj->setPosition({0, 0, 8});
    auto* ps = fxObj->addComponent<ParticleSystem>();
    // One burst with no steady rate gives exactly 60 particles. A lifetime of 10 s outlasts the
    // few 1/30 s steps drawn here, and zero speed keeps the puffs in place over the sampled pixel.
    ps->burst = 60;
    ps->rate = 0;
    ps->lifetime = 10;
    ps->startSpeed = 0;
    ps->startSize = ps->endSize = 1.2f;
    ps->startColor = ps->endColor = {1, 0.5f, 0, 1};
    ps->shape = ParticleShape::Sphere;
    ps->shapeSize = {0.8f, 0.8f, 0.8f};
    ps->play();
    draw(w, 2);
    // This copy is taken while the particles are alive. After clear() the count must be exactly
    // one lower, which shows that all 60 puffs shared a single draw call.
    const RenderStats without = window->renderer().stats();
    Picture img = draw(w, 1);
    EXPECT_EQ(window->renderer().stats().particles, 60u);
    Color c = screenPixel(img, 640, 360);
    EXPECT_GT(c.r, 0.9f);
    EXPECT_NEAR(c.g, 0.5f, 0.15f);
    EXPECT_LT(c.b, 0.2f);
    EXPECT_EQ(screenPixel(img, 20, 20), Color::white());  // far from the puff
    ps->clear();
    draw(w, 1);
    EXPECT_EQ(window->renderer().stats().particles, 0u);
    EXPECT_EQ(window->renderer().stats().drawCalls + 1, without.drawCalls);
}

TEST_F(WindowLayersTest, UiWidgetsAreDrawnOverTheScene) {
    World w;
    installUiSystems(w);
    whiteStage(w);
    SceneObject* cv = canvas(w);
    // The rect covers x 100 to 300 and y 100 to 250. The samples below are its centre (200, 175),
    // a point 100 pixels to its right and one 50 pixels above it.
    widget(w, cv, {100, 100, 200, 150})->addComponent<Image>()->color = {1, 0, 0, 1};
    Picture img = draw(w, 2);
    Color inside = screenPixel(img, 200, 175);
    EXPECT_GT(inside.r, 0.95f);
    EXPECT_LT(inside.g, 0.05f);
    EXPECT_EQ(screenPixel(img, 400, 175), Color::white());
    EXPECT_EQ(screenPixel(img, 200, 300), Color::white());
}

TEST_F(WindowLayersTest, MinimapTextureShowsInARawImage) {
    World w;
    installUiSystems(w);
    whiteStage(w);
    SceneObject* box = w.createObject("box");
    box->setPosition({0, -50, 0});  // far below the main view: only the minimap sees it
    auto* m = box->addComponent<MeshRenderer>();
    m->size = {20, 1, 20};
    m->color = {0, 0.3f, 1, 1};
    // Unlit keeps lighting out of the result, so the sampled pixel can be compared with this
    // colour directly.
    m->unlit = true;
    SceneObject* mm = w.createObject("minimap cam");
    mm->setPosition({0, -40, 0});
    mm->setLocalEulerAngles({90, 0, 0});
    auto* mc = mm->addComponent<Camera>();
    mc->orthographic = true;
    // The box is 20 units wide and overfills this view, so the whole minimap takes the box's
    // colour.
    mc->orthographicSize = 5;
    mc->targetTexture = "minimap";
    mc->targetWidth = mc->targetHeight = 128;
    SceneObject* cv = canvas(w);
    widget(w, cv, {900, 400, 256, 256})->addComponent<RawImage>()->texture = "minimap";
    Picture img = draw(w, 3);
    ASSERT_NE(UiTextures::find("minimap"), nullptr);
    // The centre of the widget: 900 + 128 and 400 + 128.
    Color shown = screenPixel(img, 1028, 528);
    EXPECT_LT(shown.r, 0.05f);
    EXPECT_NEAR(shown.g, 0.3f, 0.05f);
    EXPECT_GT(shown.b, 0.95f);
    EXPECT_EQ(screenPixel(img, 640, 360), Color::white());
    window.reset();
    EXPECT_EQ(UiTextures::find("minimap"), nullptr);  // the texture is gone with its context
}

}  // namespace
}  // namespace kelm
