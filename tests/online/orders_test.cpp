// Selection, move orders, the bomb and the touch controls of the online battle: code-built
// castles and units for what needs no network, and a world acting as master in a room of a real
// kelm-server on 127.0.0.1, with a bare session as the client, for the calls and their refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>

#include "battle/register.h"
#include "command/cam_controller.h"
#include "command/register.h"
#include "online/battle/box_select_units.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/mobile_multiplayer.h"
#include "online/battle/register.h"
#include "online/battle/unit.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"
#include "platform/input/input.h"
#include "platform/input/key_code.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/render/camera.h"
#include "platform/scene/content_library.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_types.h"
#include "server_process.h"
#include "test_peer.h"

namespace kelm {
namespace {

// The fixtures call this from SetUp, which runs before every test; the static flag makes the
// registrations happen once per process and turns later calls into no-ops.
void registerAll() {
    static bool done = false;
    if (done) return;
    done = true;
    registerPhysicsTypes();
    registerUiTypes();
    registerNetTypes();
    registerBattleTypes();
    registerCommandTypes();
    registerOnlineBattleTypes();
}

// ======================================================================== no network

class OfflineOrders : public ::testing::Test {
protected:
    // The world owns the objects and components the pointers below refer to. gtest builds a new
    // fixture for each test, so no unit, marker or charge carries over from one test to the next.
    World w;
    GameUI* ui = nullptr;
    CastleMultiplayer* c = nullptr;
    BoxSelectUnits* box = nullptr;
    SceneObject* marker = nullptr;  // move-order marker
    SceneObject* aim = nullptr;     // bomb aim marker
    Image* bar = nullptr;
    Image* selButton = nullptr;

    // Wires a castle of the master's side by hand: HUD pieces first, then the castle with its box
    // selection on the same object, then a frame, then the fields that take no part in that frame.
    // Fixtures that override this call it first and build on its objects.
    void SetUp() override {
        registerAll();
        // The castle and touch-control fields reset here are static, so they outlive a test's
        // world. Without the reset a test would start in the mode, or with the castle pointer,
        // that the one before it left.
        CastleMultiplayer::LocalCastle = nullptr;
        MobileMultiplayer::deployMode = false;
        MobileMultiplayer::camEnabled = true;
        MobileMultiplayer::selectionModeMove = false;
        SceneObject* hud = w.createObject("HUD");
        ui = hud->addComponent<GameUI>();
        marker = w.createObject("target");
        aim = w.createObject("aim");
        // Whether this marker is active is what the tests read as "the player is aiming", so it
        // has to start hidden.
        aim->setActive(false);
        bar = w.createObject("bar")->addComponent<Image>();
        selButton = w.createObject("selection button")->addComponent<Image>();
        ui->boxSelectTarget = marker;
        ui->bombRange = aim;
        ui->bombLoadingBar = bar;
        ui->selectionButton = selButton;
        SceneObject* o = w.createObject("castle");
        o->setPosition({30, 0, 0});
        box = o->addComponent<BoxSelectUnits>();
        c = o->addComponent<CastleMultiplayer>();
        // These tags tell the sides apart: "CU" and "CC" are the client's units and castle, "MU"
        // and "MC" the master's. With master set below, the castle's own units are those tagged
        // "MU".
        c->clientUnit = "CU";
        c->masterClientUnit = "MU";
        c->clientCastle = "CC";
        c->masterClientCastle = "MC";
        // A frame of zero seconds steps the new components without letting any time pass, so
        // nothing charges and no timer moves.
        w.step(0);
        c->master = true;
        c->gameUI = ui;
    }
    // TouchControls points this static at a castle that dies with the world, so it is cleared
    // before the world goes.
    void TearDown() override { CastleMultiplayer::LocalCastle = nullptr; }

    // Makes a unit that no network knows: it has a position, a tag and the component, no more. The
    // tag decides whose unit it is; callers run a zero-length frame before they use it.
    Unit* unit(Vec3 at, const std::string& tag) {
        SceneObject* o = w.createObject("unit");
        o->setPosition(at);
        o->setTag(tag);
        return o->addComponent<Unit>();
    }
};

// Drives the charge through PlaceBomb, ChargeBomb and CastleUpdate directly, with no frames in
// between. 0.99 is still too little to aim; 1 is enough.
TEST_F(OfflineOrders, TheBombNeedsAFullChargeAndTheBarStaysFullAndCyanWhileAiming) {
    struct Case {
        float progress;
        bool aims;
    } cases[] = {{0, false}, {0.99f, false}, {1, true}};
    const Color cyan{0, 1, 1, 1}, red{1, 0, 0, 1};
    for (auto& k : cases) {
        // The marker is hidden again for each case, so an aim left over from an earlier one cannot
        // pass for this one's.
        aim->setActive(false);
        c->bombProgress = k.progress;
        c->PlaceBomb();
        EXPECT_EQ(aim->activeSelf(), k.aims) << k.progress;
    }
    // Aiming: the charge step pauses, so the bar keeps what the last charge frame showed.
    aim->setActive(false);
    // One step of 0.1 s at 1 per second takes 0.999 to 1.099, past full. The bar is still red
    // after that step and turns cyan with the next one, which is why two calls are made.
    c->bombProgress = 0.999f;
    c->bombLoadingSpeed = 1;
    c->ChargeBomb(0.1f);
    EXPECT_TRUE(bar->color == red);
    c->ChargeBomb(0.1f);
    // Compared exactly, not nearly: the charge has to stop at 1 and not keep the 0.099 that went
    // over, or add the second step's 0.1.
    EXPECT_EQ(c->bombProgress, 1.0f) << "exactly full";
    EXPECT_TRUE(bar->color == cyan);
    c->PlaceBomb();
    ASSERT_TRUE(aim->activeSelf());
    // Ten updates with the marker showing: if aiming did not hold the charge step back, the
    // charge, the fill or the colour could change here.
    for (int i = 0; i < 10; ++i) c->CastleUpdate();
    EXPECT_EQ(c->bombProgress, 1.0f);
    EXPECT_EQ(bar->fillAmount, 1.0f);
    EXPECT_TRUE(bar->color == cyan);
    // The drop empties the charge and hides the marker.
    c->SpawnBombMaster({0, 0, 0});
    EXPECT_EQ(c->bombProgress, 0.0f);
    EXPECT_FALSE(aim->activeSelf());
    // Charging starts over from empty: 0 + 0.1 s at 1 per second gives a fill of 0.1, and the bar
    // is red again.
    c->ChargeBomb(0.1f);
    EXPECT_TRUE(bar->color == red);
    EXPECT_NEAR(bar->fillAmount, 0.1f, 1e-6);
}

// ChangeSelectionMode is a toggle: the first call switches the box component on and tints the
// button red, the second undoes both and also drops what was selected meanwhile.
TEST_F(OfflineOrders, SelectionModeTintsTheButtonAndLeavingItClearsTheSelectionAndHidesTheMarker) {
    Unit* a = unit({0, 0, 0}, "MU");
    Unit* b = unit({1, 0, 0}, "MU");
    w.step(0);
    c->ChangeSelectionMode();
    EXPECT_TRUE(c->selectionMode);
    EXPECT_TRUE(box->enabled());
    EXPECT_TRUE(selButton->color == (Color{1, 0, 0, 1}));
    // The flags are set by hand in place of a drawn box. SelectedUnits goes by these flags, so it
    // finds both units now and none once leaving the mode has cleared them.
    a->selected = b->selected = true;
    marker->setActive(true);
    EXPECT_EQ(c->SelectedUnits().size(), 2u);
    c->ChangeSelectionMode();
    EXPECT_FALSE(c->selectionMode);
    EXPECT_FALSE(box->enabled());
    EXPECT_TRUE(selButton->color == (Color{1, 1, 1, 1}));
    EXPECT_FALSE(a->selected);
    EXPECT_FALSE(b->selected);
    EXPECT_FALSE(marker->activeSelf());
    EXPECT_TRUE(c->SelectedUnits().empty());
}

// A clicked position of zero stands for "no order". The same call is made twice, first with an
// empty selection and then with the unit selected, so the first result cannot come from an order
// that would not have worked anyway.
TEST_F(OfflineOrders, AnOrderWithNothingSelectedChangesNothing) {
    Unit* a = unit({0, 0, 0}, "MU");
    w.step(0);
    c->MoveSelected({5, 0, 5}, c->SelectedUnits());
    EXPECT_EQ(a->clickedPosition, Vec3::zero());
    EXPECT_EQ(c->moveOrdersApplied, 0);
    a->selected = true;
    c->MoveSelected({5, 0, 5}, c->SelectedUnits());
    EXPECT_EQ(a->clickedPosition, (Vec3{5, 0, 5}));
}

// An order holds at most 256 ids per call, and the rest go into further calls: 600 ids become 256,
// 256 and 88. Exactly 256 still fit in one call, and an empty list gives one call with no ids, not
// zero calls.
TEST_F(OfflineOrders, AnOrderIsCutAtTheWiresArrayLimit) {
    struct Case {
        int ids;
        std::vector<size_t> calls;
    } cases[] = {{0, {0}}, {1, {1}}, {256, {256}}, {257, {256, 1}}, {300, {256, 44}}, {600, {256, 256, 88}}};
    for (auto& k : cases) {
        std::vector<int> ids;
        // Ids count up from 1000, so a lost, repeated or swapped one shows when the pieces are
        // joined again and compared with the list that went in.
        for (int i = 0; i < k.ids; ++i) ids.push_back(1000 + i);
        auto calls = CastleMultiplayer::moveOrderCalls(ids);
        ASSERT_EQ(calls.size(), k.calls.size()) << k.ids;
        std::vector<int> joined;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].size(), k.calls[i]) << k.ids;
            joined.insert(joined.end(), calls[i].begin(), calls[i].end());
        }
        EXPECT_EQ(joined, ids) << "every id once, in order";
    }
}

// The ground and the units of both sides count as something to point at; a castle's tag, an empty
// tag and an unknown one do not. MousePositionInWorld draws the same line for the blocks in
// PointerOnField.
TEST_F(OfflineOrders, CompareTagKnowsTheGroundAndBothUnitTags) {
    struct Case {
        const char* tag;
        bool ok;
    } cases[] = {{"Battle ground", true}, {"CU", true}, {"MU", true}, {"CC", false}, {"", false}, {"Flag", false}};
    for (auto& k : cases) EXPECT_EQ(c->CompareTag(k.tag), k.ok) << k.tag;
}

class BoxSelection : public OfflineOrders {
protected:
    // The camera stands at z = -20 and looks along +z, so units at z = 0 are in front of it and a
    // unit at z = -40 is behind it.
    Camera* cam = nullptr;
    void SetUp() override {
        OfflineOrders::SetUp();
        SceneObject* co = w.createObject("camera");
        co->setPosition({0, 0, -20});
        cam = co->addComponent<Camera>();
        cam->isMain = true;
        // Set by hand because Initialize, which would work the tag out from the castle, is not
        // called in this fixture.
        box->targetTag = "MU";
        w.step(0);
    }
    // Projects a world point onto the screen and drops the depth. Tests can so give boxes and
    // pointer positions as world points, with no numbers that depend on the size of the screen.
    Vec2 screen(Vec3 p) {
        Vec3 s = cam->worldToScreenPoint(p);
        return {s.x, s.y};
    }
};

// The first box covers x from -2 to 2 and y from -1 to 1 at z = 0. Each unit stands for one rule:
// on a corner, inside, of the other side, beside the box, or behind the camera.
TEST_F(BoxSelection, OnlyTheLocalPlayersUnitsInsideTheBoxEdgesIncludedAreSelectedAndBoxesAdd) {
    Unit* corner = unit({-2, -1, 0}, "MU");
    Unit* far = unit({2, 1, 0}, "MU");
    Unit* inside = unit({0, 0, 0}, "MU");
    Unit* enemy = unit({0.5f, 0, 0}, "CU");
    Unit* outside = unit({3, 0, 0}, "MU");
    // On the camera's axis, so its x and y alone would project to the middle of the screen, inside
    // the box. Only a check of the depth can leave it out.
    Unit* behind = unit({0, 0, -40}, "MU");
    w.step(0);
    // The corners are the projections of the two corner units' own positions, so those units lie
    // exactly on the edges and show that the edges count as inside.
    const Vec2 a = screen({-2, -1, 0}), b = screen({2, 1, 0});
    box->SelectInBox(b, a, *cam);  // dragged either way
    EXPECT_TRUE(corner->selected);
    EXPECT_TRUE(far->selected);
    EXPECT_TRUE(inside->selected);
    EXPECT_FALSE(enemy->selected) << "the other side's unit";
    EXPECT_FALSE(outside->selected);
    EXPECT_FALSE(behind->selected) << "behind the camera";
    // A second box over another unit keeps the first ones.
    box->SelectInBox(screen({2.9f, -0.1f, 0}), screen({3.1f, 0.1f, 0}), *cam);
    EXPECT_TRUE(outside->selected);
    EXPECT_TRUE(corner->selected);
    EXPECT_TRUE(inside->selected);
}

// The side is read from the tag of a castle part: "MC" gives "MU", "CC" gives "CU". The castle's
// master flag stays true in both cases, so the answer cannot come from there.
TEST_F(BoxSelection, InitializeTakesTheUnitTagOfTheOwnSide) {
    SceneObject* part = w.createObject("part");
    c->castleParts.push_back({part, {}, 10, false});
    struct Case {
        const char* partTag;
        const char* unitTag;
    } cases[] = {{"MC", "MU"}, {"CC", "CU"}};
    for (auto& k : cases) {
        part->setTag(k.partTag);
        box->Initialize(ui, c);
        EXPECT_EQ(box->targetTag, k.unitTag) << k.partTag;
    }
}

// The pointer on the field, the drag box and the selection-mode label, driven by input events.
class PointerOnField : public BoxSelection {
protected:
    SceneObject* label = nullptr;
    Image* drawn = nullptr;
    // Sets up four targets, the label and the drag box, then hands them to the box selection. The
    // label starts hidden, since the tests read a visible one as the result of a tap.
    void SetUp() override {
        BoxSelection::SetUp();
        // In front of the camera: the ground in the middle, a unit of each side and a castle
        // part to the sides; above them nothing.
        block({0, 0, 10}, "Battle ground");
        block({6, 0, 10}, "MU");
        block({-6, 0, 10}, "CU");
        block({0, -6, 10}, "CC");
        label = w.createObject("selection label");
        label->setActive(false);
        ui->selectionModeLabel = label;
        SceneObject* b = w.createObject("selection box");
        b->addComponent<RectTransform>();
        drawn = b->addComponent<Image>();
        ui->selectionBox = drawn;
        box->Initialize(ui, c);
        // Initialize writes this tag itself, so the test's value has to come after it.
        box->targetTag = "MU";
        w.step(0);
    }
    // A block is 4 wide, 4 high and 1 deep, centred on the given point: one at z = 10 has its
    // front face at 9.5, where the pointer's ray meets it. With centres 6 apart, neighbours leave
    // a gap of 2.
    void block(Vec3 at, const std::string& tag) {
        SceneObject* o = w.createObject(tag + " block");
        o->setPosition(at);
        o->setTag(tag);
        o->addComponent<BoxCollider>()->size = {4, 4, 1};
    }
    // Runs one frame with the given input. The order matters: beginFrame opens the frame's input,
    // the events go into it, and the step then sees them as this frame's. An empty list passes
    // time while a button pressed earlier stays down.
    void frame(std::initializer_list<InputEvent> events, float dt = 1.0f / 60) {
        Input::beginFrame();
        for (auto& e : events) Input::pushEvent(e);
        w.step(dt);
    }
    void pointAt(Vec3 p) { frame({InputEvent::mouseMove(screen(p))}); }
};

// The zero vector means "no point", so callers must check for it before they use the result. With
// groundOnly set, a unit that would otherwise give a point gives none.
TEST_F(PointerOnField, MousePositionInWorldGivesTheZeroVectorForNoPoint) {
    struct Case {
        const char* what;
        Vec3 at;
        bool groundOnly;
        bool point;
    } cases[] = {{"ground", {0, 0, 10}, false, true},      {"ground, ground only", {0, 0, 10}, true, true},
                 {"own unit", {6, 0, 10}, false, true},    {"enemy unit", {-6, 0, 10}, false, true},
                 {"unit, ground only", {6, 0, 10}, true, false}, {"castle part", {0, -6, 10}, false, false},
                 {"nothing", {0, 8, 10}, false, false}};
    for (auto& k : cases) {
        pointAt(k.at);
        const Vec3 p = c->MousePositionInWorld(k.groundOnly);
        EXPECT_EQ(p != Vec3::zero(), k.point) << k.what;
        if (k.point) {
            EXPECT_NEAR(p.z, 9.5f, 1e-3) << k.what << ": the front face";
        }
    }
}

TEST_F(PointerOnField, NoPointMovesNoMarkerAndSendsNoOrder) {
    Unit* u = unit({0, 0, 30}, "MU");
    w.step(0);
    u->selected = true;
    // PlaceBomb shows the aim marker only at a full charge, and without the aim UpdateBombRange
    // would have nothing to show here.
    c->bombProgress = 1;
    c->PlaceBomb();
    pointAt({0, 0, 10});
    c->UpdateBombRange();
    EXPECT_NEAR(aim->position().y, 75, 1e-4) << "the aim marker floats at 75";
    EXPECT_NEAR(aim->position().z, 9.5f, 1e-3);
    c->MoveOrder();
    EXPECT_EQ(c->moveOrdersSent, 1);
    EXPECT_NEAR(u->clickedPosition.z, 9.5f, 1e-3);
    // Keeps where both markers stand, then clears the order and hides the move marker. What is
    // seen after the second round is then that round's doing and not a leftover of the first.
    const Vec3 aimAt = aim->position(), markerAt = marker->position();
    u->clickedPosition = Vec3::zero();
    marker->setActive(false);
    // Off the field: both markers stay, the marker still shows, nothing is ordered.
    pointAt({0, 8, 10});
    c->UpdateBombRange();
    c->MoveOrder();
    EXPECT_EQ(aim->position(), aimAt);
    EXPECT_EQ(marker->position(), markerAt);
    EXPECT_TRUE(marker->activeSelf());
    EXPECT_EQ(c->moveOrdersSent, 1);
    EXPECT_EQ(u->clickedPosition, Vec3::zero());
}

// Plays one drag in three frames, press, move and release, and then the same start point with a
// finger, once in each touch mode.
TEST_F(PointerOnField, TheDragBoxShowsWhileDraggingAndSelectsWhatItCovers) {
    Unit* in = unit({0, 0, 0}, "MU");
    Unit* out = unit({5, 0, 0}, "MU");
    w.step(0);
    c->ChangeSelectionMode();
    ASSERT_TRUE(box->enabled());
    const Vec2 a = screen({-1, -1, 0}), b = screen({1, 1, 0});
    // The pointer moves to the corner before the press, so the box starts there. Start and end are
    // the same point in this frame, and the unit in the middle is not yet covered.
    frame({InputEvent::mouseMove(a), InputEvent::mouseDown(0, a)});
    EXPECT_TRUE(box->isSelecting);
    EXPECT_TRUE(drawn->gameObject().activeSelf());
    EXPECT_FALSE(in->selected) << "a box of no size covers nothing yet";
    // The box now spans x and y from -1 to 1: the unit at 0 is inside, the one at x = 5 is not.
    // Units are selected while the button is still down, not on release.
    frame({InputEvent::mouseMove(b)});
    EXPECT_TRUE(in->selected);
    EXPECT_FALSE(out->selected);
    frame({InputEvent::mouseUp(0, b)});
    EXPECT_FALSE(box->isSelecting);
    EXPECT_FALSE(drawn->gameObject().activeSelf());
    EXPECT_TRUE(in->selected) << "the selection outlives the box";
    // Touch controls in move mode: a tap is an order, never a box.
    w.createObject("Mobile multiplayer")->addComponent<MobileMultiplayer>();
    MobileMultiplayer::selectionModeMove = true;
    w.step(0);
    frame({InputEvent::touchBegin(1, a)});
    EXPECT_FALSE(box->isSelecting);
    EXPECT_FALSE(drawn->gameObject().activeSelf());
    frame({InputEvent::touchEnd(1, a)});
    // Switched after the finger has lifted, so the next touch begins in select mode and is not the
    // tail of one begun in move mode.
    MobileMultiplayer::selectionModeMove = false;
    frame({InputEvent::touchBegin(1, a)});
    EXPECT_TRUE(box->isSelecting) << "in select mode the finger draws a box";
    frame({InputEvent::touchEnd(1, a)});
}

// A tap of 5 frames (0.25 s) shows the label and one of 7 (0.35 s) does not, so the limit lies
// between them. Each frame is followed by one CheckSelectionModeLabel, which thus sees the press,
// the hold and the release one after another.
TEST_F(PointerOnField, OnlyAShortTapShowsTheSelectionModeLabelForOneSecond) {
    struct Case {
        int heldFrames;  // of 0.05 s
        bool shows;
    } cases[] = {{1, true}, {5, true}, {7, false}, {20, false}};
    // Above all the blocks, so the tap meets neither ground nor unit.
    const Vec2 p = screen({0, 8, 10});
    for (auto& k : cases) {
        // A toggle, so it is paired with the call at the end of the case; otherwise every second
        // case would run with the mode off.
        c->ChangeSelectionMode();  // on
        label->setActive(false);
        c->clickTime = 0;
        frame({InputEvent::mouseMove(p), InputEvent::mouseDown(0, p)}, 0.05f);
        c->CheckSelectionModeLabel();
        // The frame with the press is the first one held, so the loop adds heldFrames - 1 more:
        // for 5 it runs 4 times.
        for (int i = 1; i < k.heldFrames; ++i) {
            frame({}, 0.05f);
            c->CheckSelectionModeLabel();
        }
        frame({InputEvent::mouseUp(0, p)}, 0.05f);
        c->CheckSelectionModeLabel();
        frame({}, 0.05f);
        EXPECT_EQ(label->activeSelf(), k.shows) << k.heldFrames * 0.05f << " s";
        if (k.shows) {
            // One frame has passed since the release; 16 more make 0.85 s, and the 6 after that
            // 1.15 s. The two checks so lie on either side of the one second.
            for (int i = 0; i < 16; ++i) frame({}, 0.05f);
            EXPECT_TRUE(label->activeSelf()) << "still shown after 0.8 s";
            for (int i = 0; i < 6; ++i) frame({}, 0.05f);
            EXPECT_FALSE(label->activeSelf()) << "gone after 1 s";
        }
        c->ChangeSelectionMode();  // off
    }
    // Outside selection mode a tap shows nothing.
    frame({InputEvent::mouseDown(0, p)}, 0.05f);
    c->CheckSelectionModeLabel();
    frame({InputEvent::mouseUp(0, p)}, 0.05f);
    c->CheckSelectionModeLabel();
    frame({}, 0.05f);
    EXPECT_FALSE(label->activeSelf());
}

// The shipped content carries what the battle code reaches for by name: a networked explosion
// template, the two selection keys, and the HUD pieces and touch controls of the battle scene.
TEST(ShippedOnlineContent, TheCastleAndTheBattleSceneHaveTheSelectionAndBombPieces) {
    // Reads the real content folder, not files written by the test, so a renamed template or
    // object shows up here before a battle needs it.
    ContentLibrary lib;
    lib.addRoot(KELM_CONTENT_DIR);
    const json castle = lib.readJson("templates", "Online castle");
    const json* cm = nullptr;
    // The pointer leads into the castle document, which has to stay in scope for as long as cm is
    // used.
    for (const json& c : castle["components"])
        if (c.value("type", "") == "CastleMultiplayer") cm = &c;
    ASSERT_NE(cm, nullptr);
    const std::string explosion = cm->value("bombExplosion", "");
    ASSERT_TRUE(lib.has("templates", explosion)) << "bombExplosion '" << explosion << "'";
    bool networked = false;
    const json puff = lib.readJson("templates", explosion);
    for (const json& c : puff["components"]) networked |= c.value("type", "") == "NetView";
    EXPECT_TRUE(networked) << explosion << " is made through the network and needs a NetView";
    // An unknown or missing key name gives no value. A name that stands for no key does give one,
    // KeyCode::None, so that is ruled out separately below.
    const auto toggle = keyCodeFromName(cm->value("toggleSelectionMode", ""));
    const auto clear = keyCodeFromName(cm->value("clearSelection", ""));
    ASSERT_TRUE(toggle && clear);
    EXPECT_NE(*toggle, KeyCode::None);
    EXPECT_NE(*clear, KeyCode::None);
    EXPECT_NE(*toggle, *clear);
    // A missing field reads as 0 and fails the check just like a wrong one.
    EXPECT_GT(cm->value("bombRange", 0.0), 0);
    EXPECT_GT(cm->value("bombLoadingSpeed", 0.0), 0);

    // Every object of the scene by its path ("HUD/Game panel/Selection button").
    const json scene = lib.readJson("scenes", "Online Battle");
    // listOf returns a reference, so its answer for a missing list must outlive the call; hence
    // the static empty array. It asks contains first because a const json object may not be
    // indexed with a key it lacks.
    static const json none = json::array();
    auto listOf = [](const json& o, const char* key) -> const json& { return o.contains(key) ? o[key] : none; };
    std::map<std::string, const json*> byPath;
    // The walk calls itself for the children, and a lambda can do that only through a named
    // std::function. Each entry points into the scene document; of two objects with the same path,
    // the later one stays in the map.
    std::function<void(const json&, const std::string&)> walk = [&](const json& o, const std::string& at) {
        const std::string path = at.empty() ? o.value("name", "") : at + "/" + o.value("name", "");
        byPath[path] = &o;
        for (const json& ch : listOf(o, "children")) walk(ch, path);
    };
    for (const json& o : scene["objects"]) walk(o, "");
    // Gives the path and the component of the first object, in path order, that has this type.
    // Without a match the pointer is null, so callers check it before going on.
    auto component = [&](const std::string& type) -> std::pair<std::string, const json*> {
        for (auto& [path, o] : byPath)
            for (const json& c : listOf(*o, "components"))
                if (c.value("type", "") == type) return {path, &c};
        return {"", nullptr};
    };
    auto [hud, ui] = component("GameUI");
    ASSERT_NE(ui, nullptr);
    // These fields hold scene paths as plain text. A path that no longer matches an object is
    // found here, by looking it up among the paths collected above.
    for (const char* field : {"selectionModeLabel", "selectionBox", "selectionCanvas", "selectionButton", "boxSelectTarget",
                              "bombLoadingBar", "bombButton", "bombRange"}) {
        const std::string ref = ui->value(field, "");
        EXPECT_TRUE(byPath.count(ref)) << "GameUI." << field << " '" << ref << "' is no object of the scene";
    }
    auto [mobile, mm] = component("MobileMultiplayer");
    ASSERT_NE(mm, nullptr);
    // Indexing the map with an unknown path would insert a null pointer. The check on mm just
    // above makes sure the path came from a real entry.
    EXPECT_EQ(byPath[mobile]->value("name", ""), "Mobile multiplayer") << "the castle finds the touch controls by this name";
    bool touchOnly = false;
    for (const json& c : listOf(*byPath[mobile], "components")) touchOnly |= c.value("type", "") == "TouchOnly";
    EXPECT_TRUE(touchOnly) << "the touch controls show only on touch screens";
    // Looked for by their own name anywhere in the scene, not by path, so moving one under another
    // parent does not fail the test.
    for (const char* name : {"Deploy units button", "Switch selection mode button", "Buttons"}) {
        bool found = false;
        for (auto& [path, o] : byPath) found |= o->value("name", "") == name;
        EXPECT_TRUE(found) << name;
    }
}

// ------------------------------------------------------------------ touch controls

class TouchControls : public OfflineOrders {
protected:
    MobileMultiplayer* mm = nullptr;
    Image* deployButton = nullptr;
    // Adds the touch controls and their button under the names the shipped scene uses. The local
    // castle is set before the zero-length frame, so it is already there when the touch controls
    // are first stepped.
    void SetUp() override {
        OfflineOrders::SetUp();
        SceneObject* m = w.createObject("Mobile multiplayer");
        mm = m->addComponent<MobileMultiplayer>();
        deployButton = w.createObject("Deploy units button")->addComponent<Image>();
        CastleMultiplayer::LocalCastle = &c->gameObject();
        w.step(0);
    }
};

// At a speed of 10, a step of 0.1 s pans by 1 for each held direction: up and right give (1, 1),
// not shortened for the diagonal, while left and right give 0. An unknown direction adds nothing.
TEST_F(TouchControls, HeldArrowsAddUpAndOppositeOnesCancel) {
    CamController::movespeed = 10;
    struct Case {
        std::vector<const char*> held;
        Vec2 pan;
    } cases[] = {{{"right"}, {1, 0}},         {{"left"}, {-1, 0}},         {{"up", "right"}, {1, 1}},
                 {{"left", "right"}, {0, 0}}, {{"down", "left"}, {-1, -1}}, {{"sideways"}, {0, 0}}};
    for (auto& k : cases) {
        for (const char* d : k.held) mm->MoveCameraButtonDown(d);
        const Vec2 p = mm->panStep(0.1f);
        EXPECT_NEAR(p.x, k.pan.x, 1e-6) << k.held[0];
        EXPECT_NEAR(p.y, k.pan.y, 1e-6) << k.held[0];
        // Releasing what was held has to bring the pan back to zero; a direction left down would
        // also leak into the next case.
        for (const char* d : k.held) mm->MoveCameraButtonUp(d);
        EXPECT_EQ(mm->panStep(0.1f).x, 0.0f);
    }
}

// Walks through the modes in turn: none, deploy, selection, deploy, none. Going straight from one
// mode to the other keeps the camera arrows off; they come back only when the last mode is left.
TEST_F(TouchControls, DeployModeAndSelectionModeExcludeEachOtherAndTheArrowsPanOnlyOutsideBoth) {
    EXPECT_FALSE(c->CanSpawn(40)) << "a first match starts with deploy mode off";
    mm->ToggleDeployMode();
    EXPECT_TRUE(MobileMultiplayer::deployMode);
    EXPECT_FALSE(MobileMultiplayer::camEnabled);
    EXPECT_TRUE(deployButton->color == (Color{1, 0, 0, 1}));
    EXPECT_TRUE(c->CanSpawn(40));
    // Selection mode leaves deploy mode.
    c->ChangeSelectionMode();
    EXPECT_TRUE(c->selectionMode);
    EXPECT_FALSE(MobileMultiplayer::deployMode);
    EXPECT_TRUE(deployButton->color == (Color{1, 1, 1, 1}));
    EXPECT_FALSE(MobileMultiplayer::camEnabled);
    // Deploy mode leaves selection mode.
    mm->ToggleDeployMode();
    EXPECT_FALSE(c->selectionMode);
    EXPECT_TRUE(MobileMultiplayer::deployMode);
    EXPECT_FALSE(MobileMultiplayer::camEnabled);
    mm->ToggleDeployMode();
    EXPECT_TRUE(MobileMultiplayer::camEnabled) << "neither mode on";
}

// ======================================================================== master and client

class MasterOrders : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the server process is still there while the world and
    // the peer's session are taken down.
    test::ServerProcess server;
    std::filesystem::path root;
    ContentLibrary lib;
    World w;
    test::TestPeer peer{"Client"};
    CastleMultiplayer* own = nullptr;
    // The master's object for the castle the client made. theirId is its network id, by which the
    // peer finds its own view of the same castle.
    CastleMultiplayer* theirs = nullptr;
    int theirId = 0;

    // The folder has to exist already, since opening a file for writing does not create one.
    void write(const std::string& rel, const std::string& text) { std::ofstream(root / rel) << text; }

    // The order is fixed by what each step needs: content before the scene, the room before the
    // master's castle, that castle before the client's, whose spawn data is copied from it, and
    // both castles before Initialize. At the end, own belongs to the master and theirs to the
    // client.
    void SetUp() override {
        registerAll();
        CastleMultiplayer::LocalCastle = nullptr;
        // The process id keeps test processes that run side by side out of each other's folder;
        // TearDown removes it for the next test of this process.
        root = std::filesystem::temp_directory_path() / ("kelm_online_orders_" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "templates");
        std::filesystem::create_directories(root / "scenes");
        // Shared by the castle and soldier templates, so both agree on the tags that tell the
        // sides apart.
        const std::string tags =
            R"("clientUnit": "CU", "masterClientUnit": "MU", "clientCastle": "CC", "masterClientCastle": "MC")";
        // A bombRange of 10 makes a blast of radius 5, and a loading speed of 1 a charge of one
        // second. The limits on units and client requests are set to 1000, far above the 300 units
        // and few calls of the tests, so that they do not interfere.
        write("templates/T castle.json", R"({"name": "T castle", "position": [40, 0, 0], "components": [
            {"type": "NetView", "observed": "CastleMultiplayer"},
            {"type": "CastleMultiplayer",
             "troops": [{"deployableTroops": "T soldier", "troopCosts": 1}],
             "spawnEffect": "", "maxGold": 1000, "goldDelay": 1, "goldAmount": 1000, "maxUnitsPerSide": 1000,
             "bombRange": 10, "bombLoadingSpeed": 1, "bombExplosion": "T puff", "maxClientRequestsPerSecond": 1000,
             "castleParts": [{"castlePart": "Wall", "strength": 50}], )" + tags + R"(}],
            "children": [{"name": "Wall", "position": [0, 1, 0]}]})");
        // Damage 0 lets units of both sides stand close together without killing each other, so a
        // death in these tests is the bomb's.
        write("templates/T soldier.json", R"({"name": "T soldier", "components": [{"type": "NetView", "observed": "Unit"},
            {"type": "Unit", "health": 100, "damage": 0, "unitType": "soldier", )" + tags + R"(}]})");
        write("templates/T puff.json", R"({"name": "T puff", "components": [{"type": "NetView"}]})");
        // The ground reaches from -100 to 100 in x and from -50 to 50 in z, with its top at y =
        // 0.5. The tests place units at y = 0.75, just above it, and take points beyond these
        // edges as outside the field.
        write("scenes/Field.json", R"({"objects": [{"name": "Battle ground", "tag": "Battle ground", "position": [0, 0, 0],
            "components": [{"type": "BoxCollider", "size": [200, 1, 100]}]}]})");
        lib.addRoot(root);
        ContentLibrary::setCurrent(&lib);
        ASSERT_NE(server.port(), 0);
        NetworkSystem::connectSettings() = test::local(server.port());
        SceneManager::loadSceneNow(w, "Field");
        auto& ns = NetworkSystem::of(w);
        auto& s = ns.session();
        s.setNickname("Master");
        // The peer connects with the same version "1"; with another one it would not be matched
        // into this room.
        ASSERT_TRUE(ns.connect("1"));
        ASSERT_TRUE(run([&] { return s.isConnected(); }));
        ASSERT_TRUE(s.createRoom());
        ASSERT_TRUE(run([&] { return s.inRoom(); }));
        SceneObject* mine = ns.instantiate("T castle", {40, 0, 0}, Quat::identity());
        ASSERT_NE(mine, nullptr);
        own = mine->getComponent<CastleMultiplayer>();
        // Set before connect, so the hook is in place when the connection comes up and the peer
        // goes straight on to join the master's room.
        peer.session.hooks.onConnectedToMaster = [this] { peer.session.joinRandomRoom(); };
        ASSERT_TRUE(peer.session.connect(test::local(server.port()), "1"));
        ASSERT_TRUE(run([&] { return peer.session.inRoom() && s.playerCount() == 2; }));
        // The data the master's castle was spawned with, as it reached the peer. The loop waits
        // until it has arrived, because the client's castle below is made with the same data.
        std::vector<net::Value> digest;
        ASSERT_TRUE(run([&] {
            for (auto& sp : peer.spawned)
                if (sp.templateName == "T castle") digest = sp.data;
            return !digest.empty();
        }));
        // The peer is a bare session without a world, so it makes a network view but no game
        // object. The castle object appears in the master's world once the message gets there,
        // which the wait below is for.
        net::NetView* v = peer.session.instantiate("T castle", {40, 0, 0}, {0, 0, 0, 1}, 0, digest);
        ASSERT_NE(v, nullptr);
        theirId = v->id();
        ASSERT_TRUE(run([&] { return ns.objectOf(theirId) != nullptr; }));
        theirs = ns.objectOf(theirId)->getComponent<CastleMultiplayer>();
        w.createObject("HUD")->addComponent<GameUI>();
        // Called by hand for both castles; the client's bomb charge, as the master reckons it,
        // counts from here.
        for (CastleMultiplayer* c : w.findObjectsOfType<CastleMultiplayer>()) c->Initialize();
        w.step(1.0f / 60);
    }
    // The library and the castle are reached through statics, and both die with this fixture, so
    // the statics are cleared first.
    void TearDown() override {
        CastleMultiplayer::LocalCastle = nullptr;
        ContentLibrary::setCurrent(nullptr);
        std::filesystem::remove_all(root);
    }
    // Steps the world and serves the peer in turns until done holds or the real-time limit is
    // reached. World time moves 1/60 s per round however long the round takes, so waits on the
    // game clock can pass faster than real ones.
    bool run(const std::function<bool()>& done, double seconds = 5) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            w.step(1.0f / 60);
            peer.session.service();
            peer.session.flush();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // How often a call was refused for this reason. It uses find, not indexing, so asking about a
    // call that was never refused gives 0 and leaves the record as it was.
    int refused(const std::string& what, const std::string& reason) {
        auto& r = NetworkSystem::of(w).refusals();
        auto a = r.find(what);
        if (a == r.end()) return 0;
        auto b = a->second.find(reason);
        return b == a->second.end() ? 0 : b->second;
    }
    // Lets a test call a handler directly as if the peer had sent it, with no trip through the
    // server. The sender's actor number is real, so the handler's checks see the client.
    NetMessageInfo fromClient(const char* method) const {
        NetMessageInfo mi;
        mi.method = method;
        mi.senderActor = peer.session.localActor();
        return mi;
    }
    // A unit of one side standing at `at` (it stays: no ground to walk on).
    Unit* make(bool mastersSide, Vec3 at) {
        // The castle of the unit's own side spawns it. The position is set again after the frame,
        // since the tests measure distances from it to the hundredth.
        SceneObject* o = (mastersSide ? own : theirs)->SpawnUnit(at, mastersSide, 0);
        EXPECT_NE(o, nullptr);
        w.step(1.0f / 60);
        o->setPosition(at);
        return o->getComponent<Unit>();
    }
    static int idOf(Unit* u) { return u->gameObject().getComponent<NetViewComponent>()->id(); }
    // A castle has a network id too, which lets a test slip one into a list of units.
    static int idOf(CastleMultiplayer* c) { return c->gameObject().getComponent<NetViewComponent>()->id(); }
    // The reference is asked first: it tells whether the object still exists, and only then is the
    // plain pointer followed.
    bool alive(Unit* u, const Ref<SceneObject>& r) { return r && !r->isDestroyed() && u && !u->dead(); }
};

// With a range of 10 the blast reaches 5: units at exactly 5 die, those at 5.01 live. The master's
// own unit, 1 away, is spared but counted. Of the six, three die: the two on the edge and the one
// at the centre.
TEST_F(MasterOrders, ABombKillsTheOtherSideWithinHalfItsRangeExactly) {
    const Vec3 at{-20, 0.75f, 0};
    struct Case {
        Vec3 offset;
        bool clientsUnit;
        bool dies;
    } cases[] = {{{5, 0, 0}, true, true},     {{0, 0, -5}, true, true},  {{5.01f, 0, 0}, true, false},
                 {{0, 0, 5.01f}, true, false}, {{1, 0, 0}, false, false}, {{0, 0, 0}, true, true}};
    // Each pointer is kept with a reference to its object, because the units that die may be gone
    // when the results are read.
    std::vector<std::pair<Unit*, Ref<SceneObject>>> us;
    for (auto& k : cases) {
        Unit* u = make(!k.clientsUnit, at + k.offset);
        us.emplace_back(u, Ref<SceneObject>(&u->gameObject()));
    }
    // Kills and feed lines are compared as differences, so only what this bomb adds counts.
    const int killsBefore = own->masterKills, feedBefore = own->killFeedShown;
    own->SpawnBombMaster(at);
    w.step(1.0f / 60);
    int died = 0;
    for (size_t i = 0; i < us.size(); ++i) {
        // The order protects the last test: the unit's pointer is followed only if its object is
        // still there.
        const bool gone = !us[i].second || us[i].second->isDestroyed() || us[i].first->dead();
        EXPECT_EQ(gone, cases[i].dies) << i;
        died += gone;
    }
    EXPECT_EQ(own->masterKills - killsBefore, died) << "one kill per bomb death";
    EXPECT_EQ(own->killFeedShown - feedBefore, died) << "one feed line per bomb death";
    EXPECT_EQ(own->bombKills, died);
    EXPECT_EQ(own->bombOwnInBlast, 1) << "the master's own unit stood in the blast";
    EXPECT_EQ(own->bombWrongSideKills, 0);
}

// Calls the handler with good and bad ids mixed. A bad id costs only itself: the last unit in the
// list still moves after five ids that were turned down.
TEST_F(MasterOrders, AClientOrderMovesOnlyItsOwnLivingUnitsAndTheRestIsCounted) {
    Unit* a = make(false, {-20, 0.75f, 0});
    Unit* b = make(false, {-21, 0.75f, 0});
    Unit* m = make(true, {20, 0.75f, 0});
    const Vec3 p{-10, 0.5f, 5};
    // Seven ids: the client's unit, a master's unit, both castles, an id nobody has, the first
    // unit again, and the client's second unit. That makes two units moved and five refusals under
    // four reasons.
    theirs->MoveSelectedRPC(p, {idOf(a), idOf(m), idOf(own), idOf(theirs), 987654, idOf(a), idOf(b)},
                            fromClient("MoveSelectedRPC"));
    EXPECT_EQ(a->clickedPosition, p);
    EXPECT_EQ(b->clickedPosition, p);
    EXPECT_EQ(m->clickedPosition, Vec3::zero()) << "no master unit moves";
    EXPECT_EQ(refused("MoveSelectedRPC", "not the client's unit"), 1);
    EXPECT_EQ(refused("MoveSelectedRPC", "not a unit"), 2) << "both castles";
    EXPECT_EQ(refused("MoveSelectedRPC", "unknown id"), 1);
    EXPECT_EQ(refused("MoveSelectedRPC", "duplicate id"), 1);
    // An empty order and a non-point change nothing.
    a->clickedPosition = Vec3::zero();
    theirs->MoveSelectedRPC(p, {}, fromClient("MoveSelectedRPC"));
    // The zero vector is the mark for "no point", so it is refused as a position even though the
    // unit named is the client's own.
    theirs->MoveSelectedRPC(Vec3::zero(), {idOf(a)}, fromClient("MoveSelectedRPC"));
    EXPECT_EQ(a->clickedPosition, Vec3::zero());
    EXPECT_EQ(refused("MoveSelectedRPC", "not a position"), 1);
    // A unit that died while the order travelled is skipped without blame.
    const int gone = idOf(b);
    // The id was taken beforehand, while the unit still had it. The total of refusals is compared,
    // so a refusal under any reason would show.
    b->Die();
    w.step(1.0f / 60);
    const int before = NetworkSystem::of(w).refusedTotal();
    theirs->MoveSelectedRPC(p, {gone}, fromClient("MoveSelectedRPC"));
    EXPECT_EQ(NetworkSystem::of(w).refusedTotal(), before);
}

// The room's destruction of a unit arrives in the network step and unbinds its view at once;
// the object itself goes at the end of the frame. An order given in that frame must not name the
// unbound view (id 0): the master has no object for it and would count the honest client as a
// forger.
TEST_F(MasterOrders, AnOrderInTheFrameAUnitsDestructionArrivedDoesNotNameIt) {
    Unit* a = make(false, {-20, 0.75f, 0});
    Unit* b = make(false, {-21, 0.75f, 0});
    a->selected = b->selected = true;
    // Read before the destruction, since afterwards the view answers 0 and the last check could no
    // longer ask for the object.
    const int goneId = idOf(b);
    ASSERT_TRUE(NetworkSystem::of(w).destroy(&b->gameObject()));
    const std::vector<Unit*> selected = theirs->SelectedUnits();
    ASSERT_EQ(selected.size(), 2u) << "the object stays until the end of the frame";
    ASSERT_EQ(idOf(b), 0) << "its view is unbound already";
    // SelectedUnits still lists both units; orderIds is the step that leaves out the one whose
    // view has no id any more.
    const std::vector<int> ids = CastleMultiplayer::orderIds(selected);
    EXPECT_EQ(ids, std::vector<int>{idOf(a)});
    const int before = NetworkSystem::of(w).refusedTotal();
    const Vec3 p{-10, 0.5f, 5};
    theirs->MoveSelectedRPC(p, ids, fromClient("MoveSelectedRPC"));
    EXPECT_EQ(NetworkSystem::of(w).refusedTotal(), before);
    EXPECT_EQ(a->clickedPosition, p);
    // What the order named before: id 0, which no object has, refused as unknown.
    theirs->MoveSelectedRPC(p, {idOf(a), 0}, fromClient("MoveSelectedRPC"));
    EXPECT_EQ(refused("MoveSelectedRPC", "unknown id"), 1);
    w.step(1.0f / 60);
    EXPECT_EQ(NetworkSystem::of(w).objectOf(goneId), nullptr);
}

TEST_F(MasterOrders, ThreeHundredSelectedUnitsAllMoveOverTheWire) {
    std::vector<Unit*> us;
    std::vector<int> ids;
    for (int i = 0; i < 300; ++i) {
        // Spawned directly, since make would run a frame for each of the 300. They stand in 10
        // rows of 30: number 31 is at x = -21, z = 1.
        SceneObject* o = theirs->SpawnUnit({-20.0f - static_cast<float>(i % 30), 0.75f, static_cast<float>(i / 30)}, false, 0);
        ASSERT_NE(o, nullptr) << i;
        us.push_back(o->getComponent<Unit>());
    }
    w.step(1.0f / 60);
    for (Unit* u : us) ids.push_back(idOf(u));
    net::NetView* v = peer.session.view(theirId);
    ASSERT_NE(v, nullptr);
    const Vec3 p{-5, 0.5f, 2};
    // 300 ids go out as two calls, 256 and 44, with the same target point in both.
    for (const auto& part : CastleMultiplayer::moveOrderCalls(ids))
        ASSERT_TRUE(v->rpc("MoveSelectedRPC", net::RpcTarget::MasterClient, net::Vec3{p.x, p.y, p.z}, part));
    // The units have no ground to walk on, so they drop an order in their next step: the
    // master's count of ordered units shows that every one was reached.
    ASSERT_TRUE(run([&] { return theirs->unitsOrdered == 300; }));
    EXPECT_EQ(theirs->moveOrdersApplied, 2) << "two calls";
    EXPECT_EQ(NetworkSystem::of(w).refusedTotal(), 0);
}

// Goes through the checks on a client's bomb one after another; the counts under "not charged" add
// up over the test, 1 from the early try and 2 after the double drop.
TEST_F(MasterOrders, ClientBombsAreCheckedAgainstTheShadowCharge) {
    Unit* m = make(true, {-20, 0.75f, 0});
    Ref<SceneObject> mref(&m->gameObject());
    Unit* cu = make(false, {-21, 0.75f, 0});
    Ref<SceneObject> cref(&cu->gameObject());
    const Vec3 at{-20, 0.75f, 0};
    // Charging at 1 per second from the castle's Initialize: too early at once.
    theirs->BombRPC(at, fromClient("BombRPC"));
    EXPECT_EQ(refused("BombRPC", "not charged"), 1);
    EXPECT_TRUE(alive(m, mref));
    ASSERT_TRUE(run([&] { return theirs->shadowBombProgress() >= 1; }));
    // Each point leaves the field another way: past the edge at z = 50, past the one at x = 100,
    // and far below the ground. These refusals do not use up the charge, as the bomb after them
    // still goes off.
    theirs->BombRPC({0, 0.75f, 80}, fromClient("BombRPC"));
    theirs->BombRPC({500, 0.75f, 0}, fromClient("BombRPC"));
    theirs->BombRPC({-20, -200, 0}, fromClient("BombRPC"));
    EXPECT_EQ(refused("BombRPC", "outside the field"), 3);
    // Over the wire, from the castle's owner: the master's unit dies, the client's own does not.
    net::NetView* v = peer.session.view(theirId);
    ASSERT_NE(v, nullptr);
    // Two calls in a row on one charge: the first drops the bomb and empties it, the second finds
    // nothing left and is refused.
    v->rpc("BombRPC", net::RpcTarget::MasterClient, net::Vec3{at.x, at.y, at.z});
    v->rpc("BombRPC", net::RpcTarget::MasterClient, net::Vec3{at.x, at.y, at.z});
    ASSERT_TRUE(run([&] { return !alive(m, mref); }));
    ASSERT_TRUE(run([&] { return refused("BombRPC", "not charged") == 2; })) << "twice in a row";
    EXPECT_TRUE(alive(cu, cref)) << "the client's bomb spares its own units";
    EXPECT_EQ(theirs->bombsDropped, 1);
    // The client's kill is read from the master's own castle, although the bomb came through the
    // client's.
    EXPECT_EQ(own->clientKills, 1);
    // The bomb on the master's own castle is not the client's to drop.
    net::NetView* mv = peer.session.view(idOf(own));
    ASSERT_NE(mv, nullptr);
    mv->rpc("BombRPC", net::RpcTarget::MasterClient, net::Vec3{at.x, at.y, at.z});
    ASSERT_TRUE(run([&] { return refused("BombRPC", "not the owner of the castle") == 1; }));
    // After the result a bomb (or an order) that crossed it is dropped and counted as late.
    Unit* m2 = make(true, at);
    Ref<SceneObject> m2ref(&m2->gameObject());
    // Ended on both castles, as a battle's result concerns both. The late calls go to the client's
    // castle, but the master's own castle holds their count.
    for (CastleMultiplayer* c : w.findObjectsOfType<CastleMultiplayer>()) c->battleEnded = true;
    const int refusedBefore = NetworkSystem::of(w).refusedTotal();
    theirs->BombRPC(at, fromClient("BombRPC"));
    theirs->MoveSelectedRPC(at, {idOf(cu)}, fromClient("MoveSelectedRPC"));
    EXPECT_TRUE(alive(m2, m2ref));
    EXPECT_EQ(cu->clickedPosition, Vec3::zero());
    EXPECT_EQ(own->lateClientRequests, 2);
    EXPECT_EQ(NetworkSystem::of(w).refusedTotal(), refusedBefore);
}

TEST_F(MasterOrders, AnHonestClientsBombsAreNeverRefused) {
    // The client starts 0.3 s after the master, charges frame by frame and drops when full; its
    // calls arrive later, in order (a reliable channel holds a call back until the one before
    // it is through). The master's frames run at another rate. A lost packet makes one call
    // late by a resend or two, and the next one then comes on time.
    struct Case {
        const char* name;
        std::vector<float> delays;  // per bomb, the last one repeats
    };
    const Case cases[] = {
        {"steady latency", {0.15f}},
        {"the first call resent", {1.2f, 0.15f}},
        {"every other call resent", {0.15f, 0.9f}},
        {"one call resent twice", {0.15f, 0.15f, 1.8f, 0.15f}},
        {"one call resent three times behind another", {0.15f, 0.15f, 3.1f, 0.15f}},
    };
    // A charge of 4 s: a late call may take back up to 2.8 s of it.
    theirs->bombLoadingSpeed = 0.25f;
    // The client runs at 90 frames a second and the master at 50, so one or two client frames fall
    // into each frame of the master and the two charges do not advance in step.
    const float clientStart = 0.3f, clientDt = 1.0f / 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The master's shadow is ahead of a client that starts charging now.
        const int refusedBefore = NetworkSystem::of(w).refusedTotal();
        const int droppedBefore = theirs->bombsDropped;
        float clientCharge = 0, t = 0, lastArrival = 0;
        std::vector<float> arrivals;
        float nextClientFrame = clientStart;
        size_t sent = 0;
        // Charges fill about 4.3, 8.3, 12.3, 16.3, 20.3 and 24.3 s in, so 27 s hold the six bombs
        // asked for below, with time for the last call to arrive.
        while (t < 27) {
            w.step(1.0f / 50);
            t += 1.0f / 50;
            while (nextClientFrame <= t) {
                nextClientFrame += clientDt;
                clientCharge = std::min(1.0f, clientCharge + clientDt * theirs->bombLoadingSpeed);
                if (clientCharge >= 1) {
                    clientCharge = 0;
                    // Picks the delay by the number of calls sent so far and stays on the last
                    // entry once the list is used up.
                    const float delay = c.delays[std::min(sent, c.delays.size() - 1)];
                    // A call cannot arrive before the one sent ahead of it. The hardest case is a
                    // delay of 3.1 s followed by 0.15 s: sent 4 s apart, the two calls arrive only
                    // about 1.05 s apart, and both must be accepted.
                    lastArrival = std::max(lastArrival, nextClientFrame + delay);
                    arrivals.push_back(lastArrival);
                    ++sent;
                }
            }
            while (!arrivals.empty() && arrivals.front() <= t) {
                theirs->BombRPC({-30, 0.75f, 0}, fromClient("BombRPC"));
                arrivals.erase(arrivals.begin());
            }
        }
        EXPECT_GE(sent, 6u);
        EXPECT_EQ(NetworkSystem::of(w).refusedTotal(), refusedBefore);
        // Calls still on their way when the loop ends are taken off, so the number of drops has to
        // match the calls that arrived.
        EXPECT_EQ(theirs->bombsDropped - droppedBefore, static_cast<int>(sent - arrivals.size()));
    }
}

TEST_F(MasterOrders, AClientThatWaitedCannotDropTwoBombsInARow) {
    // A charge of 4 s; three charges' worth of waiting buys one bomb, not three.
    theirs->bombLoadingSpeed = 0.25f;
    // The shadow charge counts on past 1 here, up to 3. That takes 12 s of world time, or 720
    // frames, which run makes faster than real time.
    ASSERT_TRUE(run([&] { return theirs->shadowBombProgress() >= 3; }));
    theirs->BombRPC({-30, 0.75f, 0}, fromClient("BombRPC"));
    theirs->BombRPC({-30, 0.75f, 0}, fromClient("BombRPC"));
    EXPECT_EQ(theirs->bombsDropped, 1);
    EXPECT_EQ(refused("BombRPC", "not charged"), 1);
    // What a late call may take back (2.8 s) plus the slack (0.5 s) is the most it gains: the
    // next bomb needs 0.7 s more.
    const double at = w.time().time;
    // 0.55 s is short of the 0.7 s (4 - 2.8 - 0.5), so this try is refused; at 0.8 s the next one
    // passes. The refused try in between does not push that moment back.
    ASSERT_TRUE(run([&] { return w.time().time - at >= 0.55; }));
    theirs->BombRPC({-30, 0.75f, 0}, fromClient("BombRPC"));
    EXPECT_EQ(refused("BombRPC", "not charged"), 2);
    ASSERT_TRUE(run([&] { return w.time().time - at >= 0.8; }));
    theirs->BombRPC({-30, 0.75f, 0}, fromClient("BombRPC"));
    EXPECT_EQ(theirs->bombsDropped, 2);
}

}  // namespace
}  // namespace kelm
