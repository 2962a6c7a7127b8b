// The online battle in one process: small castles and units built in code for the rules that
// need no network (gold, band, parts, tally, the client's display, follow mode, arrows, the
// feed, target choice), and a world acting as master in a room of a real kelm-server on
// 127.0.0.1, with a bare session as the client, for what goes through the binding (deployment
// and its refusals, summons, deaths).
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <filesystem>
#include <fstream>
#include <limits>

#include "battle/register.h"
#include "battle/target_index.h"
#include "command/register.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/online_archer.h"
#include "online/battle/register.h"
#include "online/battle/unit.h"
#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/nav/nav_agent.h"
#include "platform/nav/nav_mesh_surface.h"
#include "platform/nav/nav_system.h"
#include "platform/netbind/network_system.h"
#include "platform/physics/physics.h"
#include "platform/render/camera.h"
#include "platform/scene/content_library.h"
#include "platform/scene/loader.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"
#include "server_process.h"
#include "test_peer.h"

namespace kelm {
namespace {

// Both fixtures call this from SetUp, once per test, while the type registry outlives a test. The
// static flag makes the second and later calls return at once, so the six register functions run a
// single time per process.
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

// A reading stream over values written in order, as a stream update from actor 2.
struct Update {
    // Holds the encoded values. reader() hands out a stream over this buffer, so keep the Update
    // alive, and leave bytes alone, for as long as a stream made from it is being read.
    std::vector<uint8_t> bytes;
    wire::Limits lim;
    template <class... V>
    explicit Update(const V&... v) {
        // The fold over the comma operator runs left to right, so the values land in the stream in
        // the order of the constructor's arguments. That order is the contract with
        // SerializeState: Update(m, 500.0f) is read back as m first, then 500.
        net::StateStream w = net::StateStream::writer(bytes, lim);
        (w.sendValue(toWire(v)), ...);
    }
    net::StateStream reader() { return net::StateStream::reader(bytes.data(), bytes.size(), lim, 2); }
};

// ======================================================================== no network

class OfflineBattle : public ::testing::Test {
protected:
    World w;
    // LocalCastle is static and so shared by the tests of one process, while the World belongs to
    // a single test. It is cleared before and after, so that no test starts with a castle out of a
    // world that is gone.
    void SetUp() override {
        registerAll();
        CastleMultiplayer::LocalCastle = nullptr;
    }
    void TearDown() override { CastleMultiplayer::LocalCastle = nullptr; }

    // Builds a castle with one child object per entry of parts, the entry being that part's
    // strength; an empty list gives a castle without parts. The tags are the four names that tell
    // the two sides apart.
    CastleMultiplayer* castle(Vec3 at, std::vector<float> parts, bool masterPeer) {
        SceneObject* o = w.createObject("castle");
        o->setPosition(at);
        auto* c = o->addComponent<CastleMultiplayer>();
        c->clientUnit = "Client Unit";
        c->masterClientUnit = "Master Unit";
        c->clientCastle = "Client Castle";
        c->masterClientCastle = "Master Castle";
        for (float s : parts) {
            SceneObject* p = w.createObject("part");
            p->setParent(o, false);
            c->castleParts.push_back({p, {}, s, false});
        }
        // A step of zero length lets the new castle go through its first frame without time
        // passing. The master flag is written after it, so the caller's choice is what stands when
        // the test begins, whatever that frame set.
        w.step(0);
        c->master = masterPeer;
        return c;
    }
    void frames(int n, float dt) {
        for (int i = 0; i < n; ++i) w.step(dt);
    }
};

TEST_F(OfflineBattle, DurationText) {
    // Seconds are cut, not rounded: 59.9 gives 00:59 and 9.5 gives 00:09. Minutes do not roll over
    // into hours, so 3600 reads 60:00.
    struct Case {
        float seconds;
        const char* text;
    } cases[] = {{59.9f, "00:59"}, {75.4f, "01:15"}, {600, "10:00"}, {9.5f, "00:09"}, {3600, "60:00"}, {0, "00:00"}};
    for (auto& c : cases) EXPECT_EQ(CastleMultiplayer::formatDuration(c.seconds), c.text) << c.seconds;
}

TEST_F(OfflineBattle, GoldStopsAtTheCapAndAFullTickLeavesTheButtonsAlone) {
    CastleMultiplayer* c = castle({30, 0, 0}, {}, true);
    c->maxGold = 100;
    c->goldAmount = 2;
    // 99.5 plus a tick of 2 would be 101.5, so the tick must be cut to the cap of 100. That is
    // also the exact price of the troop, which turns the button affordable in this very tick.
    c->gold = 99.5f;
    SceneObject* b = w.createObject("button");
    auto* img = b->addComponent<Image>();
    c->troops.push_back({});
    c->troops[0].troopCosts = 100;
    c->troops[0].button = b;
    img->color = Color{0, 1, 0, 1};
    c->AddGold();
    EXPECT_EQ(c->gold, 100.0f);
    EXPECT_EQ(img->color.r, 1.0f) << "affordable: white";
    // The button is painted green again as a marker. At the cap the second tick adds nothing, and
    // the colour staying green shows that it returned before refreshing the buttons; a refresh
    // would have turned red back to 1.
    img->color = Color{0, 1, 0, 1};
    c->AddGold();
    EXPECT_EQ(c->gold, 100.0f);
    EXPECT_EQ(img->color.g, 1.0f);
    EXPECT_EQ(img->color.r, 0.0f) << "a tick at the cap does not touch the buttons";
}

TEST_F(OfflineBattle, DeploymentBand) {
    // The castle's side is the sign of its x, and a point must lie at least 2 inside that half.
    // For a castle at -30, x = -2 passes and -1.9 fails; for one at 30 the same holds mirrored. A
    // castle at exactly 0 has no side, so -1, 0 and 1 pass.
    struct Case {
        float x, cx;
        bool wrong;
    } cases[] = {{-2, -30, false},  {-1.9f, -30, true}, {-50, -30, false}, {10, -30, true},
                 {2, 30, false},    {1.9f, 30, true},   {-10, 30, true},   {0, 0, false},
                 {-1, 0, false},    {1, 0, false}};
    for (auto& c : cases) EXPECT_EQ(CastleMultiplayer::onWrongHalf(c.x, c.cx), c.wrong) << c.x << " for " << c.cx;
}

TEST_F(OfflineBattle, WrongHalfShowsTheWarningOfTheCastlesSide) {
    CastleMultiplayer* c = castle({-30, 0, 0}, {}, true);
    SceneObject* ui = w.createObject("HUD");
    SceneObject* w0 = w.createObject("warning 0");
    SceneObject* w1 = w.createObject("warning 1");
    w0->setActive(false);
    w1->setActive(false);
    auto* g = ui->addComponent<GameUI>();
    // The index into the warnings follows the castle's side: for this castle at x = -30 a refused
    // point lights entry 1 and leaves entry 0 dark. Swapping the list would show the player the
    // wrong half.
    g->wrongSideWarnings = {w0, w1};
    w.step(0);
    c->gameUI = g;
    EXPECT_FALSE(c->CanSpawn(-1.9f));
    EXPECT_TRUE(w1->activeSelf());
    EXPECT_FALSE(w0->activeSelf());
    // Twelve frames of 0.1 come to 1.2 seconds, enough to pass the warning's one second of
    // display.
    frames(12, 0.1f);
    EXPECT_FALSE(w1->activeSelf()) << "hidden after a second";
    EXPECT_TRUE(c->CanSpawn(-2));
    // With ownHalfOnly off the band is not applied, so even x = 25, deep in the other half, is
    // accepted for a castle at -30.
    c->ownHalfOnly = false;
    EXPECT_TRUE(c->CanSpawn(25));
}

TEST_F(OfflineBattle, ButtonTextHasThreeLines) {
    SceneObject* proto = w.createObject("proto");
    auto* u = proto->addComponent<Unit>();
    // A fraction is chosen on purpose: 12.5 keeps its decimal while the whole numbers 25 and 100
    // print without one. The second and third lines begin with a space, which belongs to the
    // expected text. Damage and health are read from the troop's template, the price from the
    // troop itself.
    u->damage = 12.5f;
    u->health = 100;
    Troop t;
    t.deployableTroops.root = proto;
    t.troopCosts = 25;
    EXPECT_EQ(CastleMultiplayer::buttonText(t), "Price: 25\n Damage: 12.5\n Health: 100");
}

TEST_F(OfflineBattle, APartUnderDamageEndsAtZeroAndBreaksOnce) {
    CastleMultiplayer* c = castle({30, 0, 0}, {5, 20}, true);
    SceneObject* part = c->castleParts[0].castlePart.get();
    int breaks = 0;
    // The six attacks are enough to wear down a part of 5. Each is preceded by a step, so that
    // time passes between them as it does in a battle.
    for (int i = 0; i < 6; ++i) {
        w.step(0.1f);
        c->AttackCastle(part, 10);
        if (c->castleParts[0].destroyed && breaks == 0) breaks = 1;
    }
    EXPECT_EQ(c->castleParts[0].strength, 0.0f) << "not below 0";
    EXPECT_TRUE(c->castleParts[0].destroyed);
    EXPECT_EQ(c->castleParts[1].strength, 20.0f);
    // Asking again breaks nothing more.
    c->DestroyCastlePart(0);
    // With two parts the valid indices are 0 and 1. Both 7 and -1 must be ignored without touching
    // the list, since the index also reaches this method as the argument of a network call.
    c->DestroyCastlePart(7);
    c->DestroyCastlePart(-1);
    w.step(0.1f);
    // The broken part counts for 0 and the untouched one for its 20, so the repeated and
    // out-of-range calls took nothing from the rest of the castle.
    EXPECT_EQ(c->TotalStrength(), 20.0f);
}

TEST_F(OfflineBattle, TheFracturedCopyIsMadeOnce) {
    CastleMultiplayer* c = castle({30, 0, 0}, {5}, true);
    SceneObject* rubble = w.createObject("rubble proto");
    rubble->setActive(false);
    c->castleParts[0].fractured.root = rubble;
    c->castleParts[0].fractured.name = "rubble";
    // A handle, not a pointer: the broken part is freed while the loop goes on.
    Ref<SceneObject> part = c->castleParts[0].castlePart;
    // Three routes to the same break run in each round: damage, the check of the strength, and the
    // direct order. After the first one has broken the part, the others must find it marked as
    // destroyed and add no second copy.
    for (int i = 0; i < 6; ++i) {
        w.step(0.1f);
        if (SceneObject* p = part.get(); p && !p->isDestroyed()) c->AttackCastle(p, 10);
        c->CheckCastle(0);
        c->DestroyCastlePart(0);
    }
    int copies = 0;
    // Copies are recognised by the start of their name. The prototype is called "rubble proto" and
    // shares that prefix, so it has to be left out by identity or the count would be one too high.
    for (SceneObject* o : w.rootObjects())
        if (o != rubble && o->name().rfind("rubble", 0) == 0) ++copies;
    EXPECT_EQ(copies, 1);
}

TEST_F(OfflineBattle, TallyEndsTheBattle) {
    // masters and clients are the part strengths of the two castles. An empty list sums to 0 and
    // so loses, just as parts worn down to 0 do. When both sums are 0 the master wins, because the
    // client's castle is judged later and its verdict stands.
    struct Case {
        const char* name;
        std::vector<float> masters, clients;
        bool ends, masterWon;
    } cases[] = {
        {"no parts on the client's castle", {30, 0, 20}, {}, true, true},
        {"master's castle at 0", {0, 0}, {10}, true, false},
        {"both at 0: the later in the tally", {0}, {0}, true, true},
        {"both standing", {30, 0, 20}, {1}, false, false},
    };
    for (auto& tc : cases) {
        // The tally looks at the castles in the world, so those of the previous case have to go
        // first. The zero step completes their removal before the next pair is built.
        for (CastleMultiplayer* old : w.findObjectsOfType<CastleMultiplayer>()) w.destroy(&old->gameObject());
        w.step(0);
        CastleMultiplayer* own = castle({30, 0, 0}, tc.masters, true);
        CastleMultiplayer* other = castle({-30, 0, 0}, tc.clients, true);
        // One call on one castle tallies both and must end the battle on both copies, which is why
        // battleEnded is checked on own and on other.
        own->CollectCastleStrengths(true);
        EXPECT_EQ(own->battleEnded, tc.ends) << tc.name;
        EXPECT_EQ(other->battleEnded, tc.ends) << tc.name;
        if (!tc.ends) continue;
        EXPECT_EQ(own->masterWon, tc.masterWon) << tc.name;
        EXPECT_EQ(own->result, tc.masterWon ? "VICTORY" : "DEFEAT") << tc.name;
        // The end is one-way: a later tally changes nothing.
        own->EndBattle(!tc.masterWon);
        EXPECT_EQ(own->masterWon, tc.masterWon) << tc.name;
    }
}

TEST_F(OfflineBattle, TheTotalIsTheSumOfTheParts) {
    CastleMultiplayer* c = castle({30, 0, 0}, {30, 0, 20}, true);
    EXPECT_EQ(c->TotalStrength(), 50.0f);
}

TEST_F(OfflineBattle, ClientEstimateMovesOnlyAtTheEstimatedRate) {
    // The client's copy of the master's castle: neither owned here nor on the master.
    CastleMultiplayer* c = castle({30, 0, 0}, {}, false);
    // Feeds one update with the two strengths in stream order, the master's castle first and then
    // the client's. The second stays at 500, so what changes below comes from the first.
    auto feed = [&](float m) {
        Update u(m, 500.0f);
        auto r = u.reader();
        c->SerializeState(r, {});
    };
    // The first update sets both the starting strength and the displayed one. From then on an
    // update changes just the rate: the drop since the last update divided by the time between
    // them. The drop from 100 to 90 in a third of a second gives 30 per second.
    w.step(0.5f);
    feed(100);
    EXPECT_EQ(c->masterCastleStrengthStart, 100.0f);
    EXPECT_EQ(c->masterCastleStrength, 100.0f);
    w.step(1.0f / 3);
    feed(100);
    EXPECT_FLOAT_EQ(c->strengthbarSpeedMaster, 0);
    w.step(1.0f / 3);
    feed(90);
    EXPECT_NEAR(c->strengthbarSpeedMaster, 30, 1e-3);
    EXPECT_EQ(c->masterCastleStrength, 100.0f) << "the display never copies the streamed value";
    // Ten frames of a thirtieth at 30 per second take off 1 each, so the display glides from 100
    // to 90 and meets the streamed value there.
    for (int i = 0; i < 10; ++i) {
        w.step(1.0f / 30);
        c->UIUpdate();
    }
    EXPECT_NEAR(c->masterCastleStrength, 90, 1e-3);
    // Updates that stop leave the rate running; the display never goes below 0.
    for (int i = 0; i < 200; ++i) {
        w.step(1.0f / 30);
        c->UIUpdate();
    }
    EXPECT_EQ(c->masterCastleStrength, 0.0f);
}

TEST_F(OfflineBattle, ZeroUpdatesBeforeTheStartCountAsFirstUpdates) {
    CastleMultiplayer* c = castle({30, 0, 0}, {}, false);
    // Zeros that arrive before the castle has a strength must not become the start. If one did,
    // the 80 would look like a rise of 80 within a third of a second and give a rate, where it
    // should be a first reading with rate 0.
    for (float m : {0.0f, 0.0f, 80.0f}) {
        w.step(1.0f / 3);
        Update u(m, 60.0f);
        auto r = u.reader();
        c->SerializeState(r, {});
    }
    EXPECT_EQ(c->masterCastleStrengthStart, 80.0f);
    EXPECT_EQ(c->strengthbarSpeedMaster, 0.0f);
}

TEST_F(OfflineBattle, TheLoserShowsZeroAtTheEnd) {
    CastleMultiplayer* c = castle({30, 0, 0}, {}, false);
    c->masterCastleStrength = 40;
    c->clientCastleStrength = 7.5f;  // the estimate lags behind the master's 0
    // The arguments after the duration are the master's victory flag, the client units lost and
    // the master units killed. Seen from the client, 4 is therefore the enemies and 3 the allies.
    // The losing castle is set to 0 outright, while the winner's display keeps its estimate of 40.
    c->EndBattleClient(61, true, 3, 4);
    EXPECT_EQ(c->clientCastleStrength, 0.0f);
    EXPECT_EQ(c->masterCastleStrength, 40.0f);
    EXPECT_EQ(c->result, "DEFEAT") << "the client's side lost";
    EXPECT_EQ(c->panelKilledEnemies, 4);
    EXPECT_EQ(c->panelKilledAllies, 3);
}

class OfflineUnit : public OfflineBattle {
protected:
    // Returns a unit that has been through its first frame, so that a test writes its fields after
    // the unit's own start and not before it.
    Unit* unit(Vec3 at) {
        SceneObject* o = w.createObject("unit");
        o->setPosition(at);
        auto* u = o->addComponent<Unit>();
        w.step(0);
        return u;
    }
};

TEST_F(OfflineUnit, FollowModeReachesTheStreamedPointAtTheEstimatedSpeedAndStops) {
    Unit* u = unit({0, 0, 0});
    ASSERT_FALSE(u->master);
    w.step(0.2f);
    // The values are health, position, rotation and a flag, the order in which a unit that is no
    // archer streams itself. The two updates lie a third of a second and one unit apart, which
    // yields the speed of 3.
    Update a(100.0f, Vec3{0, 0, 0}, Quat::identity(), false);
    auto ra = a.reader();
    u->SerializeState(ra, {});
    w.step(1.0f / 3);
    Update b(100.0f, Vec3{1, 0, 0}, Quat::identity(), false);
    auto rb = b.reader();
    u->SerializeState(rb, {});
    EXPECT_NEAR(u->clientSpeed, 3, 1e-3);
    // Set by hand so that following begins now. Thirty frames of a sixtieth at speed 3 would cover
    // 1.5, more than the 1 there is to walk, so the loop also proves that the unit stops at the
    // point and does not overshoot.
    u->clientStarted = true;
    float lastX = 0;
    for (int i = 0; i < 30; ++i) {
        w.step(1.0f / 60);
        const float x = u->gameObject().position().x;
        EXPECT_LE(x, 1.0f) << "never past the streamed point";
        EXPECT_GE(x, lastX);
        EXPECT_LE(x - lastX, 3.0f / 60 + 1e-4f);
        lastX = x;
    }
    EXPECT_FLOAT_EQ(lastX, 1.0f) << "covers the unit within a third of a second and stops";
    // A unit standing still on the master stands still here after the next update.
    w.step(1.0f / 3);
    // The same point as before: a distance of 0 over a third of a second gives speed 0. Without a
    // fresh estimate the old 3 would still be stored and would carry the unit off at the next
    // change.
    Update c(100.0f, Vec3{1, 0, 0}, Quat::identity(), false);
    auto rc = c.reader();
    u->SerializeState(rc, {});
    EXPECT_EQ(u->clientSpeed, 0.0f);
}

TEST_F(OfflineUnit, AJumpIsCaughtUpAtTheEstimatedSpeed) {
    Unit* u = unit({0, 0, 0});
    u->clientStarted = true;
    u->clientSpeed = 2;
    // The streamed point is 50 away, yet the unit is not placed there at once. Five frames of 0.1
    // at speed 2 bring it to x = 1, so a large gap is closed at walking pace.
    u->position = {50, 0, 0};
    for (int i = 0; i < 5; ++i) w.step(0.1f);
    EXPECT_NEAR(u->gameObject().position().x, 1, 1e-4);
}

TEST_F(OfflineUnit, AMistypedValueEndsTheUpdateAndKeepsWhatCameBefore) {
    Unit* u = unit({0, 0, 0});
    u->health = 100;
    // Values are read in order and the first of the wrong type ends the reading: health has
    // already become 42 by then, while position and what follows keep their old values.
    Update bad(42.0f, 7, Quat::identity(), true);  // an int where the position goes
    auto r = bad.reader();
    u->SerializeState(r, {});
    EXPECT_EQ(u->health, 42.0f);
    EXPECT_EQ(u->position.x, 0.0f);
    // Not-a-number has the right type but is no usable value, so health stays at 42. Let through,
    // it would make later comparisons such as health below 0 false for good.
    Update nan(std::numeric_limits<float>::quiet_NaN());
    auto rn = nan.reader();
    u->SerializeState(rn, {});
    EXPECT_EQ(u->health, 42.0f);
}

TEST_F(OfflineUnit, ArcherForce) {
    Unit* u = unit({0, 0, 0});
    // The force depends on how far the target is, not on its bearing: 10 away along x and 10 away
    // along -z give the same result, with x at 0. The z part is 55 per unit of distance, 550 at 10
    // and 110 at 2, and the last case shows that height counts in that distance.
    struct Case {
        Vec3 target, force;
    } cases[] = {{{10, 0, 0}, {0, 120, 550}}, {{0, 0, -10}, {0, 120, 550}}, {{0, 2, 0}, {0, 114, 110}}};
    for (auto& c : cases) {
        u->UpdateArrowForce(c.target);
        EXPECT_NEAR(u->arrowForce.x, c.force.x, 1e-3);
        EXPECT_NEAR(u->arrowForce.y, c.force.y, 1e-3);
        EXPECT_NEAR(u->arrowForce.z, c.force.z, 1e-3);
    }
}

TEST_F(OfflineUnit, OnTheClientTheFirstSecondDealsNoDamage) {
    // A client copy in its first second runs the decision step: it may turn and animate, but
    // the master alone deals damage and wears castles down.
    CastleMultiplayer* c = castle({30, 0, 0}, {40}, false);
    SceneObject* part = c->castleParts[0].castlePart.get();
    part->setTag("MC");
    Unit* attacker = unit({0, 0, 0});
    // The victim stands 0.05 away, well within striking distance, so health that stays at 100 is
    // down to the client's role and not to the range.
    Unit* victim = unit({0.05f, 0, 0});
    attacker->clientUnit = victim->clientUnit = "CU";
    attacker->masterClientUnit = victim->masterClientUnit = "MU";
    attacker->masterClientCastle = "MC";
    attacker->minAttackDistance = 10;
    attacker->SetLocalState(true);  // the client's own unit, attacking "MU"
    // The victim is the other side's unit on this client, so it gets the tag "MU", which is the
    // one the attacker looks for.
    victim->SetLocalState(false);
    ASSERT_EQ(attacker->attackTag, "MU");
    w.step(0.1f);
    EXPECT_EQ(victim->health, 100.0f);
    // With no enemy near, the castle: chosen, then approached, never damaged.
    w.destroy(&victim->gameObject());
    // Lets the removal of the victim take effect before the attacker is moved next to the castle.
    // With an enemy still around, the unit would have no reason to turn to the castle.
    w.step(0.1f);
    attacker->gameObject().setPosition({29, 0, 0});
    // By the end of this loop the attacker has lived for 0.7 seconds, so it is still within its
    // first second, the time in which a client copy runs the decision step itself.
    for (int i = 0; i < 5; ++i) w.step(0.1f);
    EXPECT_EQ(attacker->enemyCastle.get(), part);
    EXPECT_EQ(c->castleParts[0].strength, 40.0f);
    // The same unit on the master does both.
    attacker->master = true;
    attacker->local = false;
    attacker->SetTags();
    attacker->castleAttackTag = "MC";
    for (int i = 0; i < 5; ++i) w.step(0.1f);
    EXPECT_LT(c->castleParts[0].strength, 40.0f);
}

TEST_F(OfflineUnit, TheSideDecidesTagsAndTargets) {
    Unit* u = unit({0, 0, 0});
    u->clientUnit = "CU";
    u->masterClientUnit = "MU";
    u->clientCastle = "CC";
    u->masterClientCastle = "MC";
    // On the client, "SetLocalState" true: the client's own unit.
    u->SetLocalState(true);
    EXPECT_EQ(u->gameObject().tag(), "CU");
    EXPECT_EQ(u->attackTag, "MU");
    EXPECT_EQ(u->castleAttackTag, "MC");
    u->SetLocalState(false);
    EXPECT_EQ(u->gameObject().tag(), "MU");
    EXPECT_EQ(u->attackTag, "CU");
}

// A move order into a crowd that does not give way: the unit walks while its path shrinks, gives
// the order up once it stops shrinking and fights the nearest enemy; a long walk that keeps
// shrinking is no stall, and an open point is reached as before.
TEST_F(OfflineUnit, AMoveOrderBlockedByACrowdIsGivenUpAndTheUnitFightsAgain) {
    SceneObject* ground = w.createObject("ground");
    // The surface spans x from -40 to 40 and z from -20 to 20, which holds the crowd and the three
    // walks. It is built before the agents exist, so that they find a mesh to stand on.
    ground->addComponent<NavMeshSurface>()->size = {80, 0, 40};
    ASSERT_TRUE(w.system<NavSystem>().build(w)) << w.system<NavSystem>().lastBuild().error;
    // A master's unit with an agent (the client's side, attacking "MU").
    auto fighter = [&](Vec3 at, float speed) {
        SceneObject* o = w.createObject("unit");
        o->setPosition(at);
        auto* ag = o->addComponent<NavAgent>();
        ag->speed = speed;
        ag->acceleration = 20;
        // The fighter's own stopping distance. An order replaces it with the shorter reach needed
        // for a point on the ground, and 1.5 must be back once the order ends, however it ends.
        ag->stoppingDistance = 1.5f;
        auto* u = o->addComponent<Unit>();
        u->master = true;
        u->local = false;
        u->clientUnit = "CU";
        u->masterClientUnit = "MU";
        u->damage = 10;
        u->minAttackDistance = 10;
        return u;
    };
    // Enemies that stand where they are, packed 1 apart around (10, 0, 0).
    std::vector<Unit*> crowd;
    // Seven by seven makes 49 blockers, covering x from 7 to 13 and z from -3 to 3. The ordered
    // point (10, 0, 0) is the place of the middle one, so it cannot be reached.
    for (int ix = -3; ix <= 3; ++ix)
        for (int iz = -3; iz <= 3; ++iz) {
            SceneObject* o = w.createObject("blocker");
            o->setPosition({10.0f + static_cast<float>(ix), 0, static_cast<float>(iz)});
            o->addComponent<NavAgent>()->setIsStopped(true);
            // The master's own side: it keeps its agent (a client copy would hand it to the
            // stream) and has no enemy tag, so it stands.
            auto* b = o->addComponent<Unit>();
            b->master = b->local = true;
            b->masterClientUnit = "MU";
            crowd.push_back(b);
        }
    // The sum over the whole crowd, since it does not matter which blocker the unit picks: a
    // change in the total means that somebody was hit.
    auto crowdHealth = [&] {
        float h = 0;
        for (Unit* c : crowd) h += c->health;
        return h;
    };
    struct Case {
        const char* name;
        Vec3 from, to;
        float speed;
        float seconds;     // run this long
        bool reaches;      // ends within reach of the point
        bool fights;       // hurts the crowd afterwards
    } cases[] = {
        {"into the crowd", {-2, 0, 0}, {10, 0, 0}, 3.5f, 12, false, true},
        {"a long slow walk", {-38, 0, 15}, {-10, 0, 15}, 1.2f, 30, true, false},
        {"an open point", {-20, 0, -15}, {-12, 0, -15}, 3.5f, 6, true, false},
    };
    for (const Case& c : cases) {
        Unit* u = fighter(c.from, c.speed);
        // The first step gives the unit its tags. The order is placed after it, so that the unit
        // starts out as a fighter with a target tag.
        w.step(1.0f / 60);
        ASSERT_EQ(u->attackTag, "MU") << c.name;
        const float before = crowdHealth();
        u->clickedPosition = c.to;
        bool gaveUpEarly = false;
        float orderedFor = 0;
        for (int i = 0; i < static_cast<int>(c.seconds * 60); ++i) {
            w.step(1.0f / 60);
            // A clickedPosition of zero means that there is no order. The unit clears it itself,
            // both on arrival and on giving up, so this one field tells when the order has ended
            // and orderGivenUp() tells which of the two it was.
            if (u->clickedPosition != Vec3::zero()) {
                orderedFor += 1.0f / 60;
                EXPECT_EQ(crowdHealth(), before) << c.name << ": a unit under orders does not fight";
            } else if (c.reaches && distance(u->gameObject().position(), c.to) > Unit::kOrderStoppingDistance + 0.1f) {
                gaveUpEarly = true;
            }
        }
        EXPECT_EQ(u->clickedPosition, Vec3::zero()) << c.name << ": the order ended";
        EXPECT_EQ(u->orderGivenUp(), !c.reaches) << c.name;
        EXPECT_FALSE(gaveUpEarly) << c.name << ": gave up a walk that was getting there";
        EXPECT_FLOAT_EQ(u->agent->stoppingDistance, 1.5f) << c.name << ": the fighter's reach again";
        if (c.reaches) EXPECT_LT(distance(u->gameObject().position(), c.to), Unit::kOrderStoppingDistance + 0.1f) << c.name;
        else EXPECT_GT(distance(u->gameObject().position(), c.to), Unit::kOrderStoppingDistance + 0.1f) << c.name;
        if (c.fights) {
            // The edge of the crowd is 9 units from the start, about 2.6 seconds at speed 3.5. The
            // limit of 8 therefore leaves the unit some 5 seconds of standing before it has to
            // give the order up.
            EXPECT_LT(orderedFor, 8.0f) << c.name << ": gave up within a few seconds of standing";
            EXPECT_LT(crowdHealth(), before) << c.name << ": fights the crowd it stood in";
        }
        // The fighter is removed before the next case, otherwise it would go on hurting the crowd
        // while the next case compares the crowd's health.
        w.destroy(&u->gameObject());
        w.step(1.0f / 60);
    }
}

// A routine that runs `f` in the routines' phase of the frame.
Routine runLater(std::function<void()> f) {
    // The function is a parameter by value, so the coroutine keeps its own copy. The body may
    // start long after the caller's temporary lambda is gone.
    f();
    co_return;
}

// A master's unit that found every enemy far away skips the query while it can prove they still
// are; whatever brings an enemy into reach between two frames (a walk, a jump, a new unit, its
// own move) must show in the very next decision step: here a hit, at 0.05 apart.
TEST_F(OfflineUnit, AFarUnitStillSeesEveryEnemyThatComesIntoReach) {
    auto make = [&](Vec3 at, bool enemy) {
        SceneObject* o = w.createObject(enemy ? "enemy" : "unit");
        o->setPosition(at);
        auto* u = o->addComponent<Unit>();
        u->master = true;
        u->local = enemy;  // enemies: the master's side, tag "MU", no foe of their own
        u->clientUnit = enemy ? "" : "CU";
        u->masterClientUnit = "MU";
        u->damage = 60;
        u->minAttackDistance = 10;
        return u;
    };
    Unit* u = make({0, 0, 0}, false);
    Unit* e = make({40, 0, 0}, true);
    for (int i = 0; i < 5; ++i) w.step(1.0f / 60);
    ASSERT_EQ(u->attackTag, "MU");
    // Steps until the victim loses health and returns the index of that frame, or -1 if it stays
    // unhurt. The change made by before(i) comes ahead of the step, so 0 means that the very next
    // decision already saw it.
    auto hitIn = [&](Unit* victim, int frames, const std::function<void(int)>& before) {
        for (int i = 0; i < frames; ++i) {
            const float h = victim->health;
            before(i);
            w.step(1.0f / 60);
            if (victim->health < h) return i;
        }
        return -1;
    };
    // A walk of 0.3 a frame from 20 away ends 0.05 away at frame 66: hit at once there.
    EXPECT_EQ(hitIn(e, 80, [&](int i) { e->gameObject().setPosition({0.05f + 0.3f * static_cast<float>(std::max(0, 66 - i)), 0, 0}); }), 66);
    // The enemy goes back to 40 away, and five frames give the unit time to find it far off again.
    // Without them the next change would meet a unit that is still looking closely, and the
    // skipped query would go untested.
    e->gameObject().setPosition({40, 0, 0});
    for (int i = 0; i < 5; ++i) w.step(1.0f / 60);
    // A jump from 40 away.
    EXPECT_EQ(hitIn(e, 3, [&](int) { e->gameObject().setPosition({0, 0, 0.05f}); }), 0);
    e->gameObject().setPosition({40, 0, 0});
    for (int i = 0; i < 5; ++i) w.step(1.0f / 60);
    // The unit's own move.
    EXPECT_EQ(hitIn(e, 3, [&](int) { u->gameObject().setPosition({39.95f, 0, 0}); }), 0);
    u->gameObject().setPosition({0, 0, 0});
    for (int i = 0; i < 5; ++i) w.step(1.0f / 60);
    // A new enemy beside it, made between frames and in the middle of one (by a routine, as a
    // wizard's skeleton).
    Unit* f = nullptr;
    // The call watches the distant enemy just to have the newcomer made right before a step, hence
    // the expected -1. The newcomer needs its first frame to get its tag, so its health is
    // compared from the step after that.
    EXPECT_EQ(hitIn(e, 1, [&](int) { f = make({0.05f, 0, 0}, true); }), -1);
    w.step(1.0f / 60);  // its start: tags
    const float fh = f->health;
    w.step(1.0f / 60);
    EXPECT_LT(f->health, fh) << "the newcomer is fought";
    w.destroy(&f->gameObject());
    for (int i = 0; i < 5; ++i) w.step(1.0f / 60);
    Unit* g = nullptr;
    // The routine creates the unit while the step is running, after the frame has begun, unlike
    // the one above that was made between two frames. Again one further step gives it its tag
    // before the hit is expected.
    u->startRoutine(runLater([&] { g = make({0, 0, -0.05f}, true); }));
    w.step(1.0f / 60);
    ASSERT_NE(g, nullptr);
    w.step(1.0f / 60);
    const float gh = g->health;
    w.step(1.0f / 60);
    EXPECT_LT(g->health, gh) << "the summoned one is fought";
    w.destroy(&g->gameObject());
    for (int i = 0; i < 5; ++i) w.step(1.0f / 60);
    // A tagged object that is no unit, made between frames: the unit turns to it to strike.
    u->gameObject().setRotation(Quat::identity());
    SceneObject* post = w.createObject("post");
    post->setTag("MU");
    post->setPosition({0.05f, 0, 0});
    w.step(1.0f / 60);
    EXPECT_GT(u->gameObject().forward().x, 0.99f) << "faces the post";
}

// Behaviour that runs `f` once in its update.
struct OnceInUpdate : Behaviour {
    std::function<void()> f;
    void update() override {
        // The function is moved out before it is called, which empties the slot first. A
        // std::function that was moved from is left in an unspecified state, so the slot is set to
        // null afterwards to make sure that the next update finds nothing to run.
        if (auto g = std::move(f)) g();
        f = nullptr;
    }
};

TEST_F(OfflineUnit, AUnitMadeInTheMiddleOfAFrameIsSeenByTheUnitsThatDecideAfterIt) {
    auto make = [&](Vec3 at, bool enemy) {
        SceneObject* o = w.createObject(enemy ? "enemy" : "unit");
        o->setPosition(at);
        if (enemy) o->setTag("MU");  // tagged from the start, as a template may be
        auto* u = o->addComponent<Unit>();
        u->master = true;
        u->local = enemy;
        u->clientUnit = enemy ? "" : "CU";
        u->masterClientUnit = "MU";
        u->damage = 60;
        u->minAttackDistance = 10;
        return u;
    };
    // The order of creation matters here: this unit, then the maker, then the second unit. The
    // first decides before the newcomer exists, the second after it, so anything remembered from
    // the first one's query in the same frame must not hide the newcomer from the second.
    Unit* first = make({0, 0, 0}, false);  // decides before the newcomer appears
    auto* maker = w.createObject("maker")->addComponent<OnceInUpdate>();
    Unit* second = make({-40, 0, 0}, false);  // after it
    // A distant enemy gives the tag "MU" a member that neither unit can reach, at 40 and 80 away.
    // Both thus settle into knowing their enemies to be far off before the newcomer appears.
    make({40, 0, 0}, true);
    for (int i = 0; i < 5; ++i) w.step(1.0f / 60);
    ASSERT_EQ(second->attackTag, "MU");
    Unit* n = nullptr;
    // Placed 0.05 from the second unit. Since the newcomer is tagged on creation it can be found
    // before its own start, so the hit is due in this same frame.
    maker->f = [&] { n = make({-40.05f, 0, 0}, true); };
    w.step(1.0f / 60);
    ASSERT_NE(n, nullptr);
    EXPECT_LT(n->health, 100.0f) << "hit in the frame it appeared";
    EXPECT_EQ(first->attackTag, "MU");
}

// The bar's canvas faces the camera as SceneObject::lookAt would turn it, while the unit walks,
// turns, grows and the camera moves; and it is turned again whenever one of them changed.
TEST_F(OfflineUnit, TheHealthBarFacesTheCamera) {
    SceneObject* camObj = w.createObject("camera");
    camObj->addComponent<Camera>()->isMain = true;
    SceneObject* o = w.createObject("unit");
    SceneObject* canvas = w.createObject("Health");
    canvas->setParent(o, false);
    canvas->setLocalPosition({0.1f, 2.2f, -0.05f});
    // Builds the chain canvas, Healthbar, Fill area, Fill. The unit is given just the innermost
    // image, three levels below the canvas that has to turn, so this nesting must match the one
    // the unit expects.
    SceneObject* bar = canvas;
    for (const char* n : {"Healthbar", "Fill area", "Fill"}) {
        SceneObject* c = w.createObject(n);
        c->setParent(bar, false);
        bar = c;
    }
    auto* u = o->addComponent<Unit>();
    u->healthBar = bar->addComponent<Image>();
    u->master = true;
    w.step(0);
    // The third case repeats the second, so nothing moves and the bar must stay right without a
    // new turn. The fourth changes yaw and scale, the fifth the camera alone, and the last moves
    // the unit under a resting camera. Together they catch a cached turn that misses one of its
    // inputs.
    struct Case {
        Vec3 unit;
        float yaw;
        float scale;
        Vec3 camera;
    } cases[] = {{{0, 0, 0}, 0, 1, {0, 20, -20}},    {{5, 0, 3}, 90, 1, {0, 20, -20}},  {{5, 0, 3}, 90, 1, {0, 20, -20}},
                 {{5, 0, 3}, 135, 1.5f, {0, 20, -20}}, {{5, 0, 3}, 135, 1.5f, {8, 30, 0}}, {{-7, 0.5f, 2}, -40, 1, {8, 30, 0}}};
    for (const Case& c : cases) {
        o->setPosition(c.unit);
        o->setRotation(Quat::euler(0, c.yaw, 0));
        o->setLocalScale({c.scale, c.scale, c.scale});
        camObj->setPosition(c.camera);
        w.step(1.0f / 60);
        // The general turn, on a copy of the same shape.
        SceneObject* ro = w.createObject("reference");
        ro->setPosition(c.unit);
        ro->setRotation(Quat::euler(0, c.yaw, 0));
        ro->setLocalScale({c.scale, c.scale, c.scale});
        SceneObject* rc = w.createObject("reference canvas");
        rc->setParent(ro, false);
        rc->setLocalPosition(canvas->localPosition());
        // The canvas looks at the camera's mirror image through the unit, so its back is towards
        // the camera. For the unit at (5, 0, 3) and the camera at (0, 20, -20) that point is (10,
        // -20, 26).
        rc->lookAt(c.unit * 2.0f - c.camera);
        const Quat got = canvas->rotation(), want = rc->rotation();
        // A quaternion and its negative describe the same rotation, so the absolute value of the
        // dot product is compared: 1 means equal, whichever sign the two came out with.
        EXPECT_NEAR(std::fabs(dot(got, want)), 1.0f, 1e-5f) << c.unit.x << " " << c.yaw << " " << c.camera.x;
        w.destroy(ro);
        w.step(0);
    }
}

TEST_F(OfflineBattle, KillFeedKeepsTheNewestLinesForAFewSeconds) {
    CastleMultiplayer* c = castle({30, 0, 0}, {}, true);
    CastleMultiplayer::LocalCastle = &c->gameObject();
    SceneObject* ui = w.createObject("HUD");
    SceneObject* list = w.createObject("kill list");
    SceneObject* label = w.createObject("kill label");
    SceneObject* labelText = w.createObject("text");
    labelText->setParent(label, false);
    labelText->addComponent<Text>();
    label->setActive(false);
    auto* g = ui->addComponent<GameUI>();
    g->killList = list;
    g->killLabel = label;
    w.step(0);
    c->gameUI = g;
    c->maxKillLines = 3;
    c->killLineLifetime = 2;
    // Five lines go into a feed of three, so the two oldest are dropped and Knight moves to the
    // front. killFeedShown still counts five, because it counts the lines shown and not those
    // left.
    for (const char* t : {"Archer", "wizard", "Knight", "skeleton", "Spear man"}) c->KillNotification(t);
    w.step(0.1f);
    EXPECT_EQ(c->killFeedShown, 5);
    ASSERT_EQ(list->children().size(), 3u);
    EXPECT_EQ(list->children()[0]->getComponentInChildren<Text>(true)->text, "ENEMY KNIGHT KILLED");
    EXPECT_EQ(list->children()[2]->getComponentInChildren<Text>(true)->text, "ENEMY SPEAR MAN KILLED");
    // 25 frames of 0.1 are 2.5 seconds, past the lifetime of 2, so the remaining three lines have
    // to be gone.
    frames(25, 0.1f);
    EXPECT_TRUE(list->children().empty()) << "lines remove themselves";
}

// The target rule as the literal scan of every tagged object: nearest, the first found on a tie.
SceneObject* nearestByScan(World& w, const std::string& tag, Vec3 from) {
    SceneObject* best = nullptr;
    float bestD = std::numeric_limits<float>::infinity();
    for (SceneObject* o : w.findWithTag(tag)) {
        const float d = distance(o->position(), from);
        // The strict comparison lets the first of several equally near objects stand, in the order
        // findWithTag returns them. The index must break ties the same way. With nothing tagged
        // the result stays null.
        if (d < bestD) {
            bestD = d;
            best = o;
        }
    }
    return best;
}

TEST_F(OfflineUnit, TargetsFromTheIndexAreTheScansChoice) {
    struct Case {
        const char* name;
        int count;       // enemies on a grid of this many
        float spacing;   // between neighbours
        bool ties;       // two enemies at every point
    } cases[] = {{"few", 10, 3, false}, {"few with ties", 10, 3, true}, {"many", 300, 1.5f, false},
                 {"many with ties", 200, 2, true}, {"many on cell borders", 400, 4, false}};
    for (auto& tc : cases) {
        for (SceneObject* o : w.findWithTag("Foe")) w.destroy(o);
        w.step(0);
        for (int i = 0; i < tc.count; ++i) {
            // Rows of 20 along x, starting at (-20, -10). Points are shared by two enemies in the
            // cases with ties, so there the order of the objects decides and not the distance.
            Vec3 p{static_cast<float>(i % 20) * tc.spacing - 20, 0, static_cast<float>(i / 20) * tc.spacing - 10};
            for (int k = 0; k < (tc.ties ? 2 : 1); ++k) {
                SceneObject* o = w.createObject("foe");
                o->setTag("Foe");
                o->setPosition(p);
            }
        }
        Unit* me = unit({0, 0, 0});
        w.step(0);
        int checked = 0;
        // The probes run from outside the grid on one side, across it and out again: 25 values of
        // x times 18 of z, 450 points for each case. The later check for more than 100 guards
        // against loop bounds that would leave the comparison without work.
        for (float x = -30; x <= 30; x += 2.5f)
            for (float z = -20; z <= 40; z += 3.5f) {
                me->gameObject().setPosition({x, 0, z});
                // The unit is moved without a frame in between, so the index is told to drop what
                // it holds. Each probe is then answered from the world as it is now, the same one
                // the scan looks at.
                w.system<TargetIndex>().invalidate();
                SceneObject* want = nearestByScan(w, "Foe", {x, 0, z});
                ASSERT_EQ(me->GetTarget("Foe"), want) << tc.name << " at " << x << ", " << z;
                ++checked;
            }
        EXPECT_GT(checked, 100);
        // No tag and a tag nobody carries both give null, which callers have to take as having no
        // target.
        EXPECT_EQ(me->GetTarget(""), nullptr);
        EXPECT_EQ(me->GetTarget("Nobody"), nullptr);
        w.destroy(&me->gameObject());
    }
}

// ======================================================================== master in a room

class MasterBattle : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the peer first, then the world, then the library,
    // and the server process last. Keep it first in the list, so that both ends of the connection
    // are gone before the server they talk to.
    test::ServerProcess server;
    std::filesystem::path root;
    ContentLibrary lib;
    World w;
    test::TestPeer peer{"Client"};
    CastleMultiplayer* own = nullptr;
    CastleMultiplayer* theirs = nullptr;
    int theirId = 0;

    void write(const std::string& rel, const std::string& text) { std::ofstream(root / rel) << text; }

    // The order matters: content must be on disk and current before anything is instantiated, the
    // master must be in its room before the client looks for one, and both castles must exist
    // before Initialize compares them. The ASSERT lines stop the setup at the first stage that
    // fails.
    void SetUp() override {
        registerAll();
        CastleMultiplayer::LocalCastle = nullptr;
        // The process id keeps test processes that run side by side from writing into, or
        // deleting, each other's content.
        root = std::filesystem::temp_directory_path() / ("kelm_online_battle_" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "templates");
        std::filesystem::create_directories(root / "scenes");
        const std::string unitTags =
            R"("clientUnit": "CU", "masterClientUnit": "MU", "clientCastle": "CC", "masterClientCastle": "MC")";
        // The tests count on these numbers: a soldier costs 10 and a wizard 30, a tick brings 10
        // gold once a second up to 100, 20 client requests a second are served, and the castle has
        // a single wall of strength 50.
        write("templates/T castle.json", R"({"name": "T castle", "position": [40, 0, 0], "components": [
            {"type": "NetView", "observed": "CastleMultiplayer"},
            {"type": "CastleMultiplayer",
             "troops": [{"deployableTroops": "T soldier", "troopCosts": 10}, {"deployableTroops": "T wizard", "troopCosts": 30}],
             "skeleton": "T skeleton", "spawnEffect": "T puff", "maxGold": 100, "goldDelay": 1, "goldAmount": 10,
             "bombRange": 10, "bombExplosion": "T puff", "maxClientRequestsPerSecond": 20,
             "castleParts": [{"castlePart": "Wall", "strength": 50}], )" + unitTags + R"(}],
            "children": [{"name": "Wall", "position": [0, 1, 0]}]})");
        const std::string unit = R"({"type": "NetView", "observed": "Unit"}, {"type": "Unit", "health": 100, "damage": 10,
            "dieEffect": "T death", )" + unitTags;
        write("templates/T soldier.json", R"({"name": "T soldier", "components": [)" + unit + R"(, "unitType": "soldier"}]})");
        write("templates/T wizard.json", R"({"name": "T wizard", "components": [)" + unit +
                                             R"(, "unitType": "wizard", "wizard": true, "skeletonCount": 4, "skeletonDelay": 100}]})");
        write("templates/T skeleton.json", R"({"name": "T skeleton", "components": [)" + unit + R"(, "unitType": "skeleton"}]})");
        write("templates/T puff.json", R"({"name": "T puff", "components": [{"type": "NetView"}]})");
        write("templates/T death.json", R"({"name": "T death", "components": [{"type": "NetView"}]})");
        // The ground reaches from -100 to 100 in x and from -50 to 50 in z, with its top at y =
        // 0.5. Deployments at y = 0.75 stand just above it; x = -150 is beside it.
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
        ASSERT_TRUE(ns.connect("1"));
        ASSERT_TRUE(run([&] { return s.isConnected(); }));
        ASSERT_TRUE(s.createRoom());
        ASSERT_TRUE(run([&] { return s.inRoom(); }));
        SceneObject* mine = ns.instantiate("T castle", {40, 0, 0}, Quat::identity());
        ASSERT_NE(mine, nullptr);
        own = mine->getComponent<CastleMultiplayer>();
        // Set before connect, so that the event cannot come before there is a handler. The master
        // is already in its room at this point, which gives the random join a room to find.
        peer.session.hooks.onConnectedToMaster = [this] { peer.session.joinRandomRoom(); };
        ASSERT_TRUE(peer.session.connect(test::local(server.port()), "1"));
        ASSERT_TRUE(run([&] { return peer.session.inRoom() && s.playerCount() == 2; }));
        // The client's castle, with the content digest the master's own castle carries.
        std::vector<net::Value> digest;
        // The master's castle reaches the peer as a spawn with the digest as its data. Waiting for
        // a digest that is not empty covers both the arrival of the spawn and of its content.
        ASSERT_TRUE(run([&] {
            for (auto& sp : peer.spawned)
                if (sp.templateName == "T castle") digest = sp.data;
            return !digest.empty();
        }));
        // The peer is a bare session without a castle component, so it has to hand the digest over
        // itself. It asks for x = 40, the same place as the master's castle; the master puts its
        // copy on the other half.
        net::NetView* v = peer.session.instantiate("T castle", {40, 0, 0}, {0, 0, 0, 1}, 0, digest);
        ASSERT_NE(v, nullptr);
        theirId = v->id();
        ASSERT_TRUE(run([&] { return ns.objectOf(theirId) != nullptr; }));
        theirs = ns.objectOf(theirId)->getComponent<CastleMultiplayer>();
        w.createObject("HUD")->addComponent<GameUI>();
        // Called once both castles are there, because the starting strengths of both sides are
        // taken then. Called earlier, the client's side would have nothing to count.
        for (CastleMultiplayer* c : w.findObjectsOfType<CastleMultiplayer>()) c->Initialize();
        w.step(1.0f / 60);
    }
    void TearDown() override {
        CastleMultiplayer::LocalCastle = nullptr;
        ContentLibrary::setCurrent(nullptr);
        std::filesystem::remove_all(root);
    }
    // Drives both ends until done() holds, or returns false when the time is up. The limit is
    // wall-clock time, but each round moves the world by a sixtieth of a second and sleeps 2 ms,
    // so game time can run about eight times faster than the limit suggests. done() is asked after
    // a round, not before the first.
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
    // Moves the master's world alone. The peer's session is not serviced here, so what is sent to
    // it stays unread until the next run().
    void frames(float seconds, float dt = 1.0f / 60) {
        for (float t = 0; t < seconds; t += dt) w.step(dt);
    }
    // Looks up the count by call and then by reason, and gives 0 if either has not occurred. Using
    // find leaves the table itself unchanged.
    int refused(const std::string& what, const std::string& reason) {
        auto& r = NetworkSystem::of(w).refusals();
        auto a = r.find(what);
        if (a == r.end()) return 0;
        auto b = a->second.find(reason);
        return b == a->second.end() ? 0 : b->second;
    }
    // Counts living units by their type. Destroyed ones can still be listed until the frame is
    // over, so they are left out explicitly.
    std::vector<Unit*> units(const std::string& type) {
        std::vector<Unit*> out;
        for (Unit* u : w.findObjectsOfType<Unit>())
            if (u->unitType == type && !u->gameObject().isDestroyed()) out.push_back(u);
        return out;
    }
    int named(const std::string& prefix) {
        int n = 0;
        for (SceneObject* o : w.rootObjects())
            if (!o->isDestroyed() && o->name().rfind(prefix, 0) == 0) ++n;
        return n;
    }
    // Stands in for a message from the client's actor, which owns the second castle. Tests can so
    // call ClientSpawn directly and get the answer at once; the checks on the sender see the same
    // actor number as for a real call.
    NetMessageInfo fromClient() const {
        NetMessageInfo mi;
        mi.method = "ClientSpawn";
        mi.senderActor = peer.session.localActor();
        return mi;
    }
};

TEST_F(MasterBattle, TheClientsCastleStandsOnItsHalfAndTheMasterOwnsTheRest) {
    EXPECT_TRUE(own->ownedLocally());
    EXPECT_FALSE(theirs->ownedLocally());
    EXPECT_EQ(CastleMultiplayer::local(), own);
    // The peer placed its castle at x = 40, and the master's copy stands at -40.
    EXPECT_NEAR(theirs->gameObject().position().x, -40, 1e-4);
    EXPECT_EQ(own->masterCastleStrengthStart, 50.0f);
    EXPECT_EQ(own->clientCastleStrengthStart, 50.0f);
}

TEST_F(MasterBattle, DeploymentsTheLedgerCannotPayOrThatBreakTheRulesAreRefused) {
    const Vec3 ok{-20, 0.75f, 0};
    // Before the first tick the ledger holds nothing.
    theirs->ClientSpawn(ok, 0, fromClient());
    EXPECT_EQ(refused("ClientSpawn", "gold ledger cannot pay"), 1);
    // One tick is past after 1.05 seconds, so the ledger holds 10: a soldier can be paid, a wizard
    // at 30 cannot. Each case below breaks a single rule, with the position or the index valid
    // otherwise.
    frames(1.05f);
    struct Case {
        Vec3 at;
        int selected;
        const char* reason;
    } cases[] = {{ok, -1, "skeletons are the master's own"},
                 {ok, 99, "troop index outside the list"},
                 {ok, INT_MIN, "troop index outside the list"},
                 {{10, 0.75f, 0}, 0, "wrong half"},
                 {{-1.9f, 0.75f, 0}, 0, "wrong half"},
                 {{-150, 0.75f, 0}, 0, "not above the battle ground"},
                 {{-20, 1000, 0}, 0, "not above the battle ground"},
                 {{-20, 0.75f, std::numeric_limits<float>::infinity()}, 0, "not a position"},
                 {ok, 1, "gold ledger cannot pay"}};
    for (auto& c : cases) {
        // The count is compared with the one before the call, because some reasons occur in
        // several cases. The gold reason already stands at 1 from the request made before the
        // first tick.
        const int before = refused("ClientSpawn", c.reason);
        theirs->ClientSpawn(c.at, c.selected, fromClient());
        EXPECT_EQ(refused("ClientSpawn", c.reason), before + 1) << c.reason;
    }
    EXPECT_TRUE(units("soldier").empty());
    // The ledger pays one soldier (10 of 10), not a second.
    theirs->ClientSpawn(ok, 0, fromClient());
    w.step(1.0f / 60);
    ASSERT_EQ(units("soldier").size(), 1u);
    Unit* u = units("soldier")[0];
    EXPECT_FALSE(u->local) << "a client unit";
    EXPECT_EQ(u->gameObject().tag(), "CU");
    EXPECT_EQ(own->unitsCreatedForClient, 1);
    theirs->ClientSpawn(ok, 0, fromClient());
    EXPECT_EQ(refused("ClientSpawn", "gold ledger cannot pay"), 3);
    // The unit faces along the castle's rotation turned -90 degrees about the vertical.
    const Quat want = theirs->gameObject().rotation() * Quat::euler(0, -90, 0);
    EXPECT_LT(angle(u->gameObject().rotation(), want), 0.1f);
}

TEST_F(MasterBattle, AHonestClientIsNeverRefusedAndTheCapHolds) {
    // An honest client: its ticks start after the master's, it spends what it has.
    float clientGold = 0;
    float nextTick = 1.2f;  // "StartGame" reached it 0.2 s later
    float t = 0;
    int sent = 0;
    // Three is reached by the three honest deployments, so the fourth request meets the cap. By
    // then the ledger has gained far more than the 30 spent, so gold is not what stops it.
    theirs->maxUnitsPerSide = 3;
    while (t < 8) {
        w.step(1.0f / 30);
        t += 1.0f / 30;
        // The client's ticks fall at 1.2, 2.2 and 3.2, each 0.2 seconds after the master's. It
        // spends its 10 at once, and the ledger has been credited by then, so the two accounts
        // agree at each request. A master that credited later would refuse here.
        if (t >= nextTick) {
            clientGold = std::min(100.0f, clientGold + 10);
            nextTick += 1;
        }
        if (clientGold >= 10 && sent < 3) {
            clientGold -= 10;
            theirs->ClientSpawn({-20.0f - static_cast<float>(sent), 0.75f, 0}, 0, fromClient());
            ++sent;
        }
    }
    EXPECT_EQ(NetworkSystem::of(w).refusedTotal(), 0);
    EXPECT_EQ(own->unitsCreatedForClient, 3);
    theirs->ClientSpawn({-30, 0.75f, 0}, 0, fromClient());
    EXPECT_EQ(refused("ClientSpawn", "unit cap"), 1);
}

TEST_F(MasterBattle, AFloodIsBoundedByTheRequestRate) {
    frames(3);  // ledger 30
    // No step lies between the calls, so all 50 fall into the same moment. The rate is checked
    // ahead of the gold: 50 less 20 served makes 30 refused for the rate, and of the 20 served the
    // ledger of 30 pays three at 10.
    for (int i = 0; i < 50; ++i) theirs->ClientSpawn({-20, 0.75f, 0}, 0, fromClient());
    EXPECT_EQ(refused("ClientSpawn", "request rate"), 30);
    EXPECT_EQ(refused("ClientSpawn", "gold ledger cannot pay"), 17) << "20 served, 3 paid";
    w.step(1.0f / 60);
    EXPECT_EQ(units("soldier").size(), 3u);
}

TEST_F(MasterBattle, ClientSpawnOverTheWireRunsOnlyFromTheCastlesOwner) {
    // One tick of 10, the price of the one soldier that the call over the wire must bring.
    frames(1.1f);
    net::NetView* v = peer.session.view(theirId);
    ASSERT_NE(v, nullptr);
    v->rpc("ClientSpawn", net::RpcTarget::MasterClient, net::Vec3{-20, 0.75f, 0}, 0);
    ASSERT_TRUE(run([&] { return units("soldier").size() == 1; }));
    // On the master's own castle the client's request is not the owner's.
    int masterCastle = own->gameObject().getComponent<NetViewComponent>()->id();
    net::NetView* mv = peer.session.view(masterCastle);
    ASSERT_NE(mv, nullptr);
    mv->rpc("ClientSpawn", net::RpcTarget::MasterClient, net::Vec3{30, 0.75f, 0}, 0);
    mv->rpc("DestroyCastlePart", net::RpcTarget::All, 0);
    ASSERT_TRUE(run([&] { return refused("ClientSpawn", "not the owner of the castle") == 1; }));
    ASSERT_TRUE(run([&] { return refused("DestroyCastlePart", "not from the master") == 1; }));
    EXPECT_FALSE(own->castleParts[0].destroyed);
}

TEST_F(MasterBattle, AWizardSummonsFourSkeletonsHalfASecondApart) {
    SceneObject* wiz = own->SpawnUnit({20, 0.75f, 0}, true, 1);
    ASSERT_NE(wiz, nullptr);
    std::vector<float> at;
    float t = 0;
    size_t seen = 0;
    while (t < 4) {
        w.step(1.0f / 100);
        t += 1.0f / 100;
        const size_t n = units("skeleton").size();
        // Notes the time once for each new skeleton, also if two should appear in one step. The
        // watch runs for 4 seconds although the fourth is due at 2, so a fifth one within that
        // time would be noticed.
        for (; seen < n; ++seen) at.push_back(t);
    }
    ASSERT_EQ(at.size(), 4u);
    EXPECT_NEAR(at[0], 0.5f, 0.03f);
    for (size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(at[i] - at[i - 1], 0.5f, 0.03f);
    for (Unit* s : units("skeleton")) {
        EXPECT_TRUE(s->local) << "the wizard's side";
        EXPECT_EQ(s->gameObject().tag(), "MU");
        EXPECT_LE(distance(s->gameObject().position(), wiz->position()), 2.1f);
    }
    EXPECT_EQ(own->skeletonsCreated, 4);
}

TEST_F(MasterBattle, AUnitDiesOnceWhateverKillsItInTheFrame) {
    for (bool bombFirst : {true, false}) {
        SceneObject* o = own->SpawnUnit({-20, 0.75f, 3}, false, 0);
        ASSERT_NE(o, nullptr);
        w.step(1.0f / 60);
        Unit* u = o->getComponent<Unit>();
        const int kills = own->masterKills;
        const int effects = named("T death");
        // Three things could now kill the unit: its own update, which finds the health used up,
        // the bomb and the direct call. Both orders of the last two are tried, and together they
        // must give one kill, one effect and one line in the feed.
        u->health = 0;
        if (bombFirst) {
            own->SpawnBomb(o->position(), "CU");
            u->Die();
        } else {
            u->Die();
            own->SpawnBomb(o->position(), "CU");
        }
        // The steps give the unit's own update its chance to kill it again, and let the removed
        // object disappear from the world before the counts are compared.
        w.step(1.0f / 60);
        w.step(1.0f / 60);
        EXPECT_EQ(own->masterKills, kills + 1) << bombFirst;
        // The difference is taken because the effect of the first round may still stand when the
        // second one is counted.
        EXPECT_EQ(named("T death") - effects, 1) << bombFirst;
        EXPECT_TRUE(units("soldier").empty());
        EXPECT_EQ(own->killFeedShown, kills + 1);
    }
}

TEST_F(MasterBattle, ADeadUnitIsNoTargetForTheRestOfItsFrame) {
    // The cap is read from the client's castle, as the 60 targets are client units. They stand in
    // six rows of ten, and the searching unit at x = 20 looks at them from the other half.
    theirs->maxUnitsPerSide = 100;
    for (int i = 0; i < 60; ++i)
        ASSERT_NE(own->SpawnUnit({-10.0f - static_cast<float>(i % 10), 0.75f, static_cast<float>(i / 10) * 2}, false, 0), nullptr);
    SceneObject* me = own->SpawnUnit({20, 0.75f, 0}, true, 0);
    w.step(1.0f / 60);
    Unit* u = me->getComponent<Unit>();
    SceneObject* first = u->GetTarget("CU");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first, nearestByScan(w, "CU", me->position()));
    // No step follows the death, so the object still exists when the target is asked for again.
    // The index must leave it out at once, or units deciding later in the frame would strike at a
    // dead one.
    first->getComponent<Unit>()->Die();
    SceneObject* next = u->GetTarget("CU");
    EXPECT_NE(next, first);
    EXPECT_EQ(next, nearestByScan(w, "CU", me->position()));
}

TEST_F(MasterBattle, DeathEffectStandsTwoAboveTheUnit) {
    SceneObject* o = own->SpawnUnit({-20, 0.75f, 3}, false, 0);
    ASSERT_NE(o, nullptr);
    w.step(1.0f / 60);
    const Vec3 p = o->position();
    // Below 0 rather than exactly 0, and without a call to Die: the unit's own update has to
    // notice it. The position was saved beforehand, because the unit is gone after the step.
    o->getComponent<Unit>()->health = -1;
    w.step(1.0f / 60);
    SceneObject* fx = nullptr;
    for (SceneObject* r : w.rootObjects())
        if (r->name().rfind("T death", 0) == 0) fx = r;
    ASSERT_NE(fx, nullptr);
    EXPECT_NEAR(fx->position().y, p.y + 2, 1e-4);
    EXPECT_NEAR(fx->position().x, p.x, 1e-4);
}

TEST_F(MasterBattle, KillsStopCountingOnceTheResultIsDecided) {
    SceneObject* a = own->SpawnUnit({-20, 0.75f, 3}, false, 0);
    SceneObject* b = own->SpawnUnit({20, 0.75f, 3}, true, 0);
    w.step(1.0f / 60);
    own->EndBattle(true);
    // Taken after the end and before the two deaths. There is no step in between, so the units are
    // still there and the deaths run through Die as usual, but neither the counters nor the
    // figures on the panel may move.
    const int mk = own->masterKills, ck = own->clientKills;
    a->getComponent<Unit>()->Die();
    b->getComponent<Unit>()->Die();
    EXPECT_EQ(own->masterKills, mk);
    EXPECT_EQ(own->clientKills, ck);
    EXPECT_EQ(own->panelKilledEnemies, mk);
}

TEST_F(MasterBattle, ARequestThatCrossesTheResultIsDroppedNotRefused) {
    frames(1.1f);
    own->EndBattle(true);
    // The ledger holds 10 and the place is valid, so during the battle this would have brought a
    // soldier. The client could not yet know of the result, so the request goes into a counter of
    // its own and not into the refusals, which stand for broken rules.
    theirs->ClientSpawn({-20, 0.75f, 0}, 0, fromClient());
    EXPECT_EQ(own->lateClientRequests, 1);
    EXPECT_EQ(NetworkSystem::of(w).refusedTotal(), 0);
    EXPECT_EQ(own->unitsCreatedForClient, 0);
}

TEST_F(MasterBattle, TheClientLearnsOfAMasterUnitDeathByOneFeedLine) {
    SceneObject* o = own->SpawnUnit({20, 0.75f, 3}, true, 0);
    w.step(1.0f / 60);
    o->getComponent<Unit>()->Die();
    EXPECT_EQ(own->clientKills, 1);
    EXPECT_EQ(own->killFeedShown, 0) << "the master sees no line for its own loss";
    // Waits for the first such call to reach the peer. The calls are then counted, so that a
    // notification sent twice is found, and the argument must be the unit's type and not the name
    // of its object.
    ASSERT_TRUE(run([&] {
        for (auto& c : peer.calls)
            if (c.method == "ClientKillNotification") return true;
        return false;
    }));
    int lines = 0;
    for (auto& c : peer.calls)
        if (c.method == "ClientKillNotification") {
            ++lines;
            ASSERT_EQ(c.args.size(), 1u);
            EXPECT_EQ(std::get<std::string>(c.args[0]), "soldier");
        }
    EXPECT_EQ(lines, 1);
}

TEST_F(MasterBattle, APartBreaksWithOneCallWhateverTheAttackers) {
    Ref<SceneObject> wall = own->castleParts[0].castlePart;
    ASSERT_NE(wall.get(), nullptr);
    for (int i = 0; i < 40; ++i) {
        // Two attackers strike in each frame until the wall is gone. From then on the check alone
        // is repeated, as from units still standing at the ruin, and it must not send the order
        // again.
        w.step(0.1f);
        if (SceneObject* p = wall.get(); p && !p->isDestroyed()) {
            own->AttackCastle(p, 10);
            own->AttackCastle(p, 6);
        } else {
            own->CheckCastle(0);
        }
    }
    EXPECT_TRUE(own->castleParts[0].destroyed);
    EXPECT_TRUE(own->battleEnded) << "the master's only part is gone " << own->TotalStrength() << " " << (own->gameUI ? 1 : 0)
                                  << " " << own->battleDuration << " " << own->masterCastleStrength;
    EXPECT_FALSE(own->masterWon);
    // The end leaves the room, which takes the castle with it: nothing reads it after this.
    run([&] { return false; }, 0.5);
    // The half second of running before this gives a surplus call time to arrive. The peer must
    // have received the order exactly once.
    int calls = 0;
    for (auto& c : peer.calls) calls += c.method == "DestroyCastlePart";
    EXPECT_EQ(calls, 1);
}

TEST_F(MasterBattle, TheUnitStreamCarriesTheArcherForceOnlyForArchers) {
    SceneObject* o = own->SpawnUnit({20, 0.75f, 3}, true, 0);
    w.step(1.0f / 60);
    Unit* u = o->getComponent<Unit>();
    std::vector<uint8_t> plain, bow;
    wire::Limits lim;
    {
        auto s = net::StateStream::writer(plain, lim);
        u->SerializeState(s, {});
        // Four values: health, position, rotation and the flag. An archer adds its arrow force as
        // the fifth, so both ends must agree on whether the unit is an archer, or the reader would
        // expect a value that is not there.
        EXPECT_EQ(s.count(), 4u);
    }
    u->archer = true;
    u->arrowForce = {0, 120, 550};
    {
        auto s = net::StateStream::writer(bow, lim);
        u->SerializeState(s, {});
        EXPECT_EQ(s.count(), 5u);
    }
    EXPECT_GT(bow.size(), plain.size());
}

TEST_F(MasterBattle, ACastleItsOwnerDestroysIsAForfeit) {
    frames(0.5f);
    // The owner removes its castle while the battle runs. The master takes this as giving up: the
    // client's strength goes to 0 and the master wins, without any part having been broken.
    ASSERT_TRUE(peer.session.destroy(theirId));
    ASSERT_TRUE(run([&] { return own->battleEnded; }));
    EXPECT_TRUE(own->masterWon);
    EXPECT_EQ(own->result, "VICTORY");
    EXPECT_EQ(own->clientCastleStrength, 0.0f);
}

TEST_F(MasterBattle, ASecondPeerWithOtherContentEndsTheMatch) {
    // A third player cannot join a two-player room: a castle made with another digest stands
    // for a peer whose troops differ (the digest is judged before anything else).
    CastleMultiplayer::contentMismatch = false;
    net::NetView* v = peer.session.instantiate("T castle", {40, 0, 0}, {0, 0, 0, 1}, 0, {net::Value{std::string("0123")}});
    ASSERT_NE(v, nullptr);
    auto& s = NetworkSystem::of(w).session();
    ASSERT_TRUE(run([&] { return refused("create T castle", "content differs") == 1; }));
    // The flag is static, so it can still be read after the match has been left and the castles
    // are gone.
    EXPECT_TRUE(CastleMultiplayer::contentMismatch);
    EXPECT_TRUE(run([&] { return !s.inRoom(); })) << "the master leaves the match";
}

TEST_F(MasterBattle, ContentDigestFollowsTheTroops) {
    const std::string d = own->contentDigest();
    EXPECT_EQ(d, theirs->contentDigest());
    // A price that differs by 1 is enough to change the digest. Both castles come from the same
    // template, so their digests were equal before the change.
    own->troops[0].troopCosts += 1;
    EXPECT_NE(own->contentDigest(), d);
}

}  // namespace
}  // namespace kelm
