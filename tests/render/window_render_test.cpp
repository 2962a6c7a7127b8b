// The real window under Xvfb with Mesa: the picture the renderer draws, read back from GL.
#include <gtest/gtest.h>

#include <filesystem>

#include "castle_scene.h"
#include "platform/app/log.h"
#include "platform/app/screen.h"
#include "platform/input/input.h"
#include "platform/render/quality_settings.h"
#include "platform/window/window.h"
#include "virtual_display_env.h"

namespace kelm {
namespace {

using test::CastleScene;

class WindowRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        KELM_REQUIRE_DISPLAY();
        QualitySettings::reset();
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
    Image draw(World& w, int frames = 2, const std::string& png = {}) {
        Image img;
        for (int i = 0; i < frames; ++i) {
            Input::beginFrame();
            window->pumpEvents();
            w.step(1.0f / 60);
            window->renderFrame(w);
            if (i + 1 == frames) {
                EXPECT_TRUE(window->readPixels(img));
                std::string err;
                if (!png.empty()) EXPECT_TRUE(window->writeScreenshotPng(png, &err)) << err;
            }
            window->swap();
        }
        return img;
    }

    // The picture's pixel under a world point (image rows run top-down).
    static Color at(const Image& img, const Camera& cam, Vec3 world) {
        Vec3 s = cam.worldToScreenPoint(world);
        return img.pixel(static_cast<int>(s.x), img.height - 1 - static_cast<int>(s.y));
    }
    static Color average(const Image& img, int x0, int y0, int x1, int y1) {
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

bool blueish(Color c) { return c.b > c.r + 0.2f && c.b > c.g + 0.1f; }
bool reddish(Color c) { return c.r > c.g + 0.25f && c.r > c.b + 0.25f; }

TEST_F(WindowRenderTest, CastleSceneShowsSkyGroundAndBothSides) {
    World w;
    CastleScene s = test::buildCastleScene(w);
    ASSERT_EQ(window->pixelWidth(), 1280);
    ASSERT_EQ(Screen::width(), 1280);
    ASSERT_EQ(Screen::height(), 720);
    const std::string out = std::string(KELM_TEST_OUTPUT_DIR) + "/castle_scene.png";
    Image img = draw(w, 3, out);
    ASSERT_EQ(img.width, 1280);
    ASSERT_EQ(img.height, 720);
    std::string err;
    Image back;
    ASSERT_TRUE(readPng(out, back, &err)) << err;
    ASSERT_EQ(back.rgba, img.rgba);

    // Not blank: many different colours.
    std::vector<uint32_t> seen;
    for (int y = 0; y < img.height; y += 9)
        for (int x = 0; x < img.width; x += 9) {
            const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
            seen.push_back((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
        }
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
    EXPECT_LT(bs.x, img.width / 2.0f);
    EXPECT_GT(rs.x, img.width / 2.0f);
    EXPECT_TRUE(blueish(at(img, *s.camera, blue))) << "blue roof on the left";
    EXPECT_TRUE(reddish(at(img, *s.camera, red))) << "red roof on the right";
}

}  // namespace
}  // namespace kelm
