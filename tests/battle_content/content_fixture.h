// The battle scene of the real content, loaded in-process with its waves removed, so a test
// places the shipped unit templates itself and watches what they do.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "battle/character.h"
#include "menus/start_menu_panel.h"
#include "platform/app/screen.h"
#include "platform/core/random.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/nav/nav_agent.h"
#include "platform/prefs/prefs_store.h"
#include "platform/scene/content_library.h"
#include "platform/scene/loader.h"
#include "platform/scene/scene_manager.h"
#include "runner.h"
#include "wiring.h"

namespace kelm::test {

class ContentBattle : public ::testing::Test {
protected:
    ContentLibrary lib;
    std::unique_ptr<World> w;

    void SetUp() override {
        registerAllTypes();
        lib.addRoot(KELM_CONTENT_DIR);
        ContentLibrary::setCurrent(&lib);
        installAssetResolvers(lib);
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        Screen::setSize(1280, 720);
        Random::seed(3);
        Input::reset();
    }
    void TearDown() override {
        w.reset();
        PrefsStore::setCurrent(nullptr);
        ContentLibrary::setCurrent(nullptr);
    }

    // The battle scene, started past its start menu, with no enemy waves.
    void loadBattle() {
        w = std::make_unique<World>();
        RunOptions o;
        o.headless = true;
        installSystems(*w, o);
        SceneManager::loadSceneNow(*w, "GameScene");
        if (SceneObject* s = w->find("Enemy spawner")) w->destroyImmediate(s);
        step();
        auto* start = w->findObjectOfType<StartMenuPanel>();
        ASSERT_TRUE(start);
        start->startBattle();
    }

    // A unit from its template; `enemySide` turns a player template into an enemy of the same
    // build (and back), so one type can be mirrored against the other castle.
    Character* place(const std::string& templ, Vec3 at, bool flipSide = false) {
        SceneObject* proto = w->system<TemplateCache>().get(templ, lib);
        EXPECT_TRUE(proto) << templ;
        if (!proto) return nullptr;
        SceneObject* o = w->instantiate(proto, at, proto->localRotation());
        auto* c = o->getComponent<Character>();
        if (c && flipSide) {
            const bool player = o->compareTag("Knight");
            o->setTag(player ? "Enemy" : "Knight");
            c->attackTag = player ? "Knight" : "Enemy";
            c->attackCastleTag = player ? "Player Castle" : "Enemy Castle";
        }
        return c;
    }

    void step(int n = 1) {
        for (int i = 0; i < n; ++i) {
            Input::beginFrame();
            w->step(kFrame);
        }
    }
    static constexpr float kFrame = 1.0f / 60;
};

}  // namespace kelm::test
