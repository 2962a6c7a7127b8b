// Small battle scenes built in code: units, castle segments, a ground and a camera.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "battle/castle.h"
#include "battle/character.h"
#include "battle/hooks.h"
#include "battle/manager.h"
#include "battle/register.h"
#include "battle/target_index.h"
#include "command/character_manager.h"
#include "command/mobile.h"
#include "command/register.h"
#include "platform/anim/animator.h"
#include "platform/anim/animator_controller.h"
#include "platform/app/screen.h"
#include "platform/core/random.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/prefs/prefs_store.h"
#include "platform/render/camera.h"

namespace kelm::test {

// Builds small battle scenes in a fresh world and drives them frame by frame, so battle tests need
// no scene files. SetUp registers the component types, installs an empty preference store and
// resets the static state that battles share, so gold, kills or a victory from one test can't
// reach the next. The builders return a component already placed in w; a test adjusts its fields
// and then calls step or frame, which is when the scene acts on them.
inline Asset<AnimatorController> unitController() {
    // Parsed once, on the first call, and shared by every unit after that; a parse error is
    // therefore reported in whichever test asks first.
    static std::shared_ptr<const AnimatorController> c = [] {
        std::string err;
        // Spawning can interrupt any state, and its only way out leads to run. A unit that leaves
        // spawn with Attacking already set passes through run before it attacks.
        auto j = nlohmann::json::parse(R"({
          "parameters": [{"name": "Attacking", "type": "bool"}, {"name": "Spawning", "type": "bool"}],
          "initial": "run",
          "states": [{"name": "run", "length": 1.0}, {"name": "attack", "length": 1.0},
                     {"name": "spawn", "length": 1.0}],
          "transitions": [
            {"from": "any", "to": "spawn", "conditions": [{"param": "Spawning", "equals": true}]},
            {"from": "spawn", "to": "run", "conditions": [{"param": "Spawning", "equals": false}]},
            {"from": "run", "to": "attack", "conditions": [{"param": "Attacking", "equals": true}]},
            {"from": "attack", "to": "run", "conditions": [{"param": "Attacking", "equals": false}]}]
        })");
        auto parsed = parseAnimatorController(j, "test_unit", err);
        EXPECT_TRUE(parsed) << err;
        return parsed;
    }();
    return {"test_unit", c};
}

class BattleTest : public ::testing::Test {
protected:
    World w;

    void SetUp() override {
        registerBattleTypes();
        registerCommandTypes();
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        Input::reset();
        Screen::setSize(1280, 720);
        Random::seed(7);
        BattleHooks::reset();
        Manager::gameOver = Manager::victory = false;
        Manager::enemiesKilled = 0;
        // Static pointers outlive w, so they are cleared to drop links into the world of an
        // earlier test.
        Manager::StartMenu = nullptr;
        CharacterManager::gold = 0;
        CharacterManager::selectionMode = false;
        CharacterManager::target = nullptr;
        CharacterManager::clickedPos = {};
        Mobile::deployMode = true;
        Mobile::selectionModeMove = false;
        TargetIndex::enabled = true;
    }
    void TearDown() override { PrefsStore::setCurrent(nullptr); }

    // A unit of a side: "Knight" attacks "Enemy" and the enemy castle; "Enemy" the reverse.
    Character* unit(const std::string& tag, Vec3 pos, float lives = 100) {
        SceneObject* o = w.createObject(tag + " unit");
        o->setTag(tag);
        o->setPosition(pos);
        auto* c = o->addComponent<Character>();
        c->lives = lives;
        // Any tag other than "Knight" gets the enemy side's targets.
        c->attackTag = tag == "Knight" ? "Enemy" : "Knight";
        c->attackCastleTag = tag == "Knight" ? "Enemy Castle" : "Player Castle";
        c->minAttackDistance = 10;
        auto* a = o->addComponent<Animator>();
        a->setController(unitController());
        o->addComponent<AudioSource>();
        auto* ag = o->addComponent<NavAgent>();
        // Tests of reach count on this value: a foe at 1.5 is hit, one at 1.6 is not.
        ag->stoppingDistance = 1.5f;
        SceneObject* marker = w.createObject("selected object", o);
        (void)marker;
        return c;
    }
    // The touch controls, as on a touch screen.
    Mobile* makeMobile() {
        // Touch support is on only while the component is added, so the test itself runs with it
        // off.
        Input::setTouchSupported(true);
        SceneObject* o = w.createObject("Mobile");
        auto* m = o->addComponent<Mobile>();
        Input::setTouchSupported(false);
        return m;
    }
    // Lives may start at zero or below, which gives a segment that falls in the next step.
    Castle* segment(const std::string& tag, Vec3 pos, float lives = 100,
                    const std::string& name = "Wall") {
        SceneObject* o = w.createObject(name);
        o->setTag(tag);
        o->setPosition(pos);
        auto* c = o->addComponent<Castle>();
        c->lives = lives;
        return c;
    }
    // A flat ground collider tagged "Battle ground" and a main camera looking straight down at
    // the origin, so screen centre = world origin.
    Camera* groundAndCamera() {
        SceneObject* g = w.createObject("Ground");
        g->setTag("Battle ground");
        auto* box = g->addComponent<BoxCollider>();
        box->size = {200, 1, 200};
        // Half the height of 1 below the origin puts the top face at y = 0, so ground hits have a
        // height of 0.
        box->center = {0, -0.5f, 0};
        SceneObject* cam = w.createObject("Main Camera");
        cam->setPosition({0, 50, 0});
        cam->setEulerAngles({90, 0, 0});
        auto* c = cam->addComponent<Camera>();
        c->isMain = true;
        return c;
    }
    // Needs a main camera, so call groundAndCamera first. With that camera the world origin maps
    // to (640, 360), half of the screen size set in SetUp.
    Vec2 screenOf(Vec3 p) {
        Vec3 s = Camera::main()->worldToScreenPoint(p);
        return {s.x, s.y};
    }
    // dt is the length of each frame, not the total: step(0.25f, 20) runs 5 s.
    void step(float dt = 1.0f / 60, int n = 1) {
        for (int i = 0; i < n; ++i) {
            Input::beginFrame();
            w.step(dt);
        }
    }
    // One frame with these input events.
    void frame(std::initializer_list<InputEvent> events, float dt = 1.0f / 60) {
        // Events are pushed between beginFrame and the world step, so they belong to the frame
        // that the step runs.
        Input::beginFrame();
        for (auto& e : events) Input::pushEvent(e);
        w.step(dt);
    }
};

}  // namespace kelm::test
