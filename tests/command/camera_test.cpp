// The camera rig's border and quarter turns, the arrow buttons, and the widget helpers.
#include <gtest/gtest.h>

#include "command/cam_controller.h"
#include "command/camera_border_restrict.h"
#include "command/camrotate.h"
#include "command/drag_ui.h"
#include "command/fix_button_position.h"
#include "command_fixture.h"

namespace kelm::test {
namespace {

// Places a camera rig between four border markers, hangs the main camera from it, and checks the
// rig by stepping the world and reading positions back. SetUp builds the scene, and each test adds
// the touch controls, buttons or widgets it needs. Input goes in through direct calls such as
// moveCameraButtonDown, and its effect on the rig shows after the next steps. Speed, victory,
// touch support, screen size and the stored preferences are global, so a test that changes them
// touches state outside its own scene. AspectFix needs no scene and checks a plain calculation
// against a table.
class CameraTest : public BattleTest {
protected:
    SceneObject* rig = nullptr;
    SceneObject* cam = nullptr;
    CameraBorderRestrict* border = nullptr;
    void SetUp() override {
        BattleTest::SetUp();
        // Static, so a value from an earlier test would survive. Zero stands for "no setting",
        // which lets the rig's own default of 10 take over.
        CamController::movespeed = 0;
        rig = w.createObject("Camera rig");
        rig->addComponent<CamController>()->defaultMovespeed = 10;
        border = rig->addComponent<CameraBorderRestrict>();
        auto marker = [&](const char* n, Vec3 p) {
            SceneObject* o = w.createObject(n);
            o->setPosition(p);
            return o;
        };
        // The limits are read from these objects: x from -40 to 40, z from -30 to 10. The uneven z
        // range would expose swapped ends or axes.
        border->X1 = marker("X1", {-40, 0, 0});
        border->X2 = marker("X2", {40, 0, 0});
        border->Z1 = marker("Z1", {0, 0, -30});
        border->Z2 = marker("Z2", {0, 0, 10});
        // A child of the rig, so moving or turning the rig carries the camera along while its own
        // tilt of 50 degrees stays.
        cam = w.createObject("Main Camera", rig);
        cam->setLocalPosition({0, 30, -25});
        cam->setLocalEulerAngles({50, 0, 0});
        cam->addComponent<Camera>()->isMain = true;
    }
};

TEST_F(CameraTest, BorderPutsTheRigBackOnTheLineAndNeverTouchesHeight) {
    // Outside on both axes at once: 55 is cut to 40 and -31 to -30 in a single step, while the
    // height of 7 stays.
    rig->setPosition({55, 7, -31});
    step();
    EXPECT_EQ(rig->position(), Vec3(40, 7, -30));
    rig->setPosition({-41, 3, 12});
    step();
    EXPECT_EQ(rig->position(), Vec3(-40, 3, 10));
    // One unit inside both limits, so nothing may be corrected.
    rig->setPosition({39, 3, 9});
    step();
    EXPECT_EQ(rig->position(), Vec3(39, 3, 9));
}

TEST_F(CameraTest, FourQuarterTurnsComeBackAndTheParityFollows) {
    SceneObject* button = w.createObject("Rotate");
    auto* r = button->addComponent<camrotate>();
    step();
    // Start-up leaves the stored parity at 1, which is why the four turns below read 0, 1, 0, 1.
    EXPECT_EQ(PrefsStore::current().getInt("camera"), 1);
    const Quat start = rig->rotation();
    const Vec3 lookStart = cam->forward();
    std::vector<int> parity;
    for (int i = 0; i < 4; ++i) {
        r->camrotation();
        parity.push_back(PrefsStore::current().getInt("camera"));
        if (i == 0) {
            // A quarter turn to the right: the view swings from +z to +x and stays as steep.
            EXPECT_NEAR(cam->forward().x, lookStart.z, 1e-4);
            EXPECT_NEAR(cam->forward().y, lookStart.y, 1e-4);
        }
    }
    EXPECT_EQ(parity, (std::vector<int>{0, 1, 0, 1}));
    // Compared by angle, because after a full turn a quaternion may return with its sign flipped
    // and still mean the same rotation.
    EXPECT_NEAR(angle(rig->rotation(), start), 0, 1e-2);
}

TEST_F(CameraTest, ArrowButtonsPanAndCancelOut) {
    auto* mob = makeMobile();
    SceneObject* mobObj = w.find("Mobile");
    (void)mobObj;
    step(0.1f);
    EXPECT_EQ(CamController::movespeed, 10);  // no setting yet: the rig's default
    mob->moveCameraButtonDown("left");
    mob->moveCameraButtonDown("right");
    // Both directions are held, so they must sum to zero; if the later press won, the rig would
    // have moved 5 units.
    step(0.1f, 5);
    EXPECT_NEAR(rig->position().x, 0, 1e-5);
    mob->moveCameraButtonUp("left");
    mob->moveCameraButtonDown("sideways");  // not a direction: nothing
    // Right is still held: 10 units per second for 5 steps of 0.1 s gives x = 5, well inside the
    // border.
    step(0.1f, 5);
    EXPECT_NEAR(rig->position().x, 5, 1e-4);
    EXPECT_NEAR(rig->position().y, 0, 1e-5);
    mob->moveCameraButtonUp("right");
    mob->moveCameraButtonDown("up");
    step(0.1f, 4);
    EXPECT_NEAR(rig->position().z, 4, 1e-4);  // forward on the ground, height unchanged
    EXPECT_NEAR(rig->position().y, 0, 1e-5);
}

TEST_F(CameraTest, ControlsDisappearOnceTheBattleIsDecided) {
    makeMobile();
    SceneObject* mobObj = w.find("Mobile");
    (void)mobObj;
    SceneObject* buttons = w.createObject("Buttons", mobObj);
    step();
    EXPECT_TRUE(buttons->activeSelf());
    // The flag alone must hide the controls, with no other call on them.
    Manager::victory = true;
    step();
    EXPECT_FALSE(buttons->activeSelf());
}

TEST_F(CameraTest, TouchControlsStayAwayFromDesktops) {
    Input::setTouchSupported(false);
    w.createObject("Mobile")->addComponent<Mobile>();
    step();
    // Without touch support the object removes itself from view of the search within one step.
    EXPECT_EQ(w.find("Mobile"), nullptr);
    Mobile* onTouch = makeMobile();
    step();
    EXPECT_EQ(w.find("Mobile"), onTouch->owner());
}

TEST_F(CameraTest, SwitchShowsTheModePicture) {
    auto* mob = makeMobile();
    SceneObject* mobObj = w.find("Mobile");
    (void)mobObj;
    SceneObject* sw = w.createObject("Switch selection mode button", mobObj);
    auto* img = sw->addComponent<Image>();
    // The pictures are told apart by name alone, so no real image is needed.
    mob->moveUnits.name = "move";
    mob->selectUnits.name = "select";
    step();
    mob->switchSelectionMode();
    EXPECT_TRUE(Mobile::selectionModeMove);
    EXPECT_EQ(img->sprite.name, "move");
    mob->switchSelectionMode();
    EXPECT_EQ(img->sprite.name, "select");
}

struct AspectCase {
    float aspect, initial, contentFix, expected;
};

// No world is built here: fixFor is static and depends on its three arguments.
class AspectFix : public ::testing::TestWithParam<AspectCase> {};

TEST_P(AspectFix, Table) {
    const auto& c = GetParam();
    EXPECT_NEAR(fixButtonPositionOnAllResolutions::fixFor(c.aspect, c.initial, c.contentFix),
                c.expected, 1e-4);
}

// The sign of the start position picks the side. At 1.6 the shift is 0.07 * 3.0 = 0.21, so 100
// moves by -0.21 and -100 by +0.21, both towards the centre. A start of 0 counts as the positive
// side.
INSTANTIATE_TEST_SUITE_P(
    Camera, AspectFix,
    ::testing::Values(AspectCase{1.6f, 100, 9,
                                 -(1.67f - 1.6f) * 3.0f},  // exactly 1.6: the 3.0 factor, inwards
                      AspectCase{1.6f, -100, 9, (1.67f - 1.6f) * 3.0f},
                      AspectCase{1.67f, 100, 9, 0},                       // no shift
                      AspectCase{1.78f, 100, 9, (1.78f - 1.67f) * 3.4f},  // outwards
                      AspectCase{1.78f, -100, 9, -(1.78f - 1.67f) * 3.4f},
                      AspectCase{1.4f, 0, 9, -(1.67f - 1.4f) * 5.2f},
                      AspectCase{1.8f, 100, 9, 9},  // outside the table: the content's value
                      AspectCase{1.2f, 100, 9, 9}));

TEST_F(CameraTest, AspectFixMovesTheWidgetOnce) {
    Screen::setSize(1280, 800);  // 1.6
    SceneObject* c = w.createObject("Canvas");
    c->addComponent<Canvas>()->scaleMode = ScaleMode::ConstantPixelSize;
    c->addComponent<RectTransform>();
    SceneObject* b = w.createObject("Edge button", c);
    auto* rt = b->addComponent<RectTransform>();
    rt->anchoredPosition = {300, 10};
    b->addComponent<fixButtonPositionOnAllResolutions>();
    step();
    EXPECT_NEAR(rt->localPosition().x, 300 - (1.67f - 1.6f) * 3.0f, 1e-3);
    EXPECT_NEAR(rt->localPosition().y, 10, 1e-4);
    // The screen size is global and other tests press on the centre of 1280 x 720, so it is put
    // back. The checks above are EXPECTs, so a failure still reaches this line.
    Screen::setSize(1280, 720);
}

TEST_F(CameraTest, DragMovesTheChosenWidgetByThePointerDelta) {
    SceneObject* c = w.createObject("Canvas");
    c->addComponent<Canvas>()->scaleMode = ScaleMode::ConstantPixelSize;
    c->addComponent<RectTransform>();
    SceneObject* panel = w.createObject("Panel", c);
    auto* prt = panel->addComponent<RectTransform>();
    SceneObject* handle = w.createObject("Handle", panel);
    handle->addComponent<RectTransform>();
    auto* d = handle->addComponent<dragUI>();
    // The handle takes the drag but its parent panel moves. The step resolves this choice into
    // dragTransform, so it must be set first.
    d->dragObject = DragObject::parentObject;
    step();
    ASSERT_EQ(d->dragTransform.get(), prt);
    Vec2 before = prt->position();
    d->dragBy({15, -4});
    EXPECT_NEAR(prt->position().x, before.x + 15, 1e-3);
    EXPECT_NEAR(prt->position().y, before.y - 4, 1e-3);
}

}  // namespace
}  // namespace kelm::test
