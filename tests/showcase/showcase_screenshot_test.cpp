// Screenshots of the real game window under a private Xvfb with Mesa, checked the way a player
// would look at them: something is drawn, the sky is at the top, the ground below, each side's
// colour where the scene puts it, and the HUD texts stand out from their panels.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/render/picture.h"
#include "platform/window/virtual_display.h"

namespace kelm {
namespace {

namespace fs = std::filesystem;

class Screenshots : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string err;
        display_ = VirtualDisplay::start(1280, 720, &err).release();
        if (!display_) reason_ = err;
    }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(display_, nullptr) << "Xvfb did not start: " << reason_;
        dir_ = fs::temp_directory_path() / ("kelm-shots-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    Picture shoot(const std::string& args) {
        fs::path png = dir_ / "shot.png";
        std::string cmd = std::string(KELM_BIN) + " --data-dir " + (dir_ / "data").string() + " " + args +
                          " --screenshot " + png.string() + " >" + (dir_ / "log.txt").string() + " 2>&1";
        int raw = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << cmd;
        Picture p;
        std::string err;
        EXPECT_TRUE(readPng(png.string(), p, &err)) << err;
        return p;
    }

    // Share of pixels in a rectangle (top-left origin) for which `pred` holds.
    static double share(const Picture& p, int x0, int y0, int x1, int y1, const std::function<bool(Color)>& pred) {
        int hit = 0, all = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++all)
                if (pred(p.pixel(x, y))) ++hit;
        return all ? double(hit) / all : 0;
    }

    static inline VirtualDisplay* display_ = nullptr;
    static inline std::string reason_;
    fs::path dir_;
};

bool sky(Color c) { return c.b > 0.6f && c.b > c.r + 0.05f && c.g > 0.5f; }
bool grass(Color c) { return c.g > c.r + 0.08f && c.g > c.b + 0.08f; }
bool blue(Color c) { return c.b > 0.55f && c.b > c.r + 0.3f && c.b > c.g + 0.15f; }
bool red(Color c) { return c.r > 0.55f && c.r > c.g + 0.3f && c.r > c.b + 0.3f; }
bool bright(Color c) { return c.r + c.g + c.b > 2.1f; }
bool dark(Color c) { return c.r + c.g + c.b < 0.7f; }

TEST_F(Screenshots, ShowcaseShowsSkyGroundBothSidesAndAReadableHud) {
    Picture p = shoot("--scene showcase --frame-time 0.05 --frames 80");
    ASSERT_EQ(p.width, 1280);
    ASSERT_EQ(p.height, 720);
    // Not blank: the picture holds many different colours.
    EXPECT_GT(share(p, 0, 0, 1280, 720, [](Color c) { return c.r + c.g + c.b > 0.1f; }), 0.9);
    EXPECT_GT(share(p, 300, 76, 980, 96, sky), 0.6) << "sky band above the horizon";
    EXPECT_GT(share(p, 100, 430, 1180, 590, grass), 0.5) << "ground below";
    EXPECT_GT(share(p, 0, 60, 640, 600, blue), 0.002) << "the player's blue on the left";
    EXPECT_GT(share(p, 640, 250, 1280, 450, red), 0.0005) << "the enemy's red on the right";
    // HUD: the gold counter is light text on a dark panel; the unit buttons row is drawn.
    EXPECT_GT(share(p, 30, 28, 200, 56, bright), 0.03) << "gold text";
    EXPECT_GT(share(p, 30, 28, 300, 56, dark), 0.4) << "gold panel";
    EXPECT_GT(share(p, 370, 610, 910, 700, dark), 0.3) << "unit button row";
    EXPECT_GT(share(p, 340, 30, 620, 55, bright), 0.02) << "castle strength texts";
}

TEST_F(Screenshots, BattleInProgressLooksLikeTheGame) {
    Picture p = shoot("--scene GameScene --level 1 --autoplay --frame-time 0.05 --frames 240");
    ASSERT_FALSE(p.empty());
    EXPECT_GT(share(p, 100, 440, 1180, 590, grass), 0.4);
    // The default view frames the player's half closely enough to tell the units apart (the
    // castles' roofs are out of view): the player's blue units stand on the field.
    EXPECT_GT(share(p, 0, 130, 1280, 600, blue), 0.0001) << "the player's units";
    EXPECT_GT(share(p, 30, 28, 200, 56, bright), 0.03) << "gold text";
}

}  // namespace
}  // namespace kelm
