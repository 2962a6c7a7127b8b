// Scene flow pieces: the level select's background load, the fade overlay, the splash screen
// and the music that survives scene loads.
#include "menus/level_select_manager.h"
#include "menus/music_player.h"
#include "menus/now_loading.h"
#include "menus/splash_screen.h"
#include "menus_fixture.h"
#include "platform/render/mesh_renderer.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/slider.h"
#include "platform/ui/text.h"

namespace kelm::test {
namespace {

using FlowTest = MenusTest;

// Notes a text after every frame step, as it is drawn (a scene change may follow in that frame).
struct TextRecorder : Behaviour {
    Ref<Text> text;
    // Points at a vector owned by the test; it must be set before the first frame step, since
    // lateUpdate uses it without a null check.
    std::vector<std::string>* out = nullptr;
    void lateUpdate() override {
        // A text equal to the last one noted is skipped, so the vector holds the sequence of
        // changes and not one entry per frame.
        if (Text* t = text.get(); t && (out->empty() || out->back() != t->text))
            out->push_back(t->text);
    }
};

// The expected labels are the reported value divided by 0.9 and held to 0..100%: 0.45 / 0.9 gives
// 50%, 0.1 / 0.9 gives 11.11111%, while 1 and -0.2 fall outside and are clamped.
TEST_F(FlowTest, ProgressTextForReportedProgress) {
    struct Case {
        float reported;
        const char* text;
    } cases[] = {{0, "0%"},      {0.1f, "11.11111%"}, {0.45f, "50%"},
                 {0.9f, "100%"}, {1, "100%"},         {-0.2f, "0%"}};
    for (auto& c : cases)
        EXPECT_EQ(levelselectmanager::progressLabel(c.reported), c.text) << c.reported;
}

TEST_F(FlowTest, StartingALevelStoresItAndLoadsTheBattleBehindTheLoadingBar) {
    SceneObject* list = w.createObject("Level list");
    SceneObject* bar = w.createObject("Loading bar");
    auto* slider = bar->addComponent<Slider>();
    auto* text = w.createObject("Progress text")->addComponent<Text>();
    // The lambda runs before the object is adopted into the world, so the screen finds its
    // references already set when it goes live.
    auto* ls = screenObject<levelselectmanager>("Level select", [&](levelselectmanager& l) {
        l.LoadingBar = slider;
        l.LevelSlider = list;
        l.progressText = text;
        l.menuTapSfx = tapSound;
    });
    // Checked before any frame has run: going live is enough to put the list and the bar in their
    // starting state.
    EXPECT_TRUE(list->activeSelf());
    EXPECT_FALSE(bar->activeSelf());
    frame();
    ls->StarGame("7");
    EXPECT_EQ(PrefsStore::current().getString("KelmCurrentLevel"), "7");
    EXPECT_FALSE(list->activeSelf());
    EXPECT_TRUE(bar->activeSelf());
    std::vector<std::string> shown;
    // Added after StarGame and before the next frame, so the notes begin with the load itself.
    auto* rec = w.createObject("Recorder")->addComponent<TextRecorder>();
    rec->text = text;
    rec->out = &shown;
    // The load is spread over several frames; the limit of 20 keeps a load that never finishes
    // from hanging the test.
    for (int i = 0; i < 20 && scene() != "GameScene"; ++i) frame();
    EXPECT_EQ(scene(), "GameScene");
    // The background load reports 0.1, 0.45 and 0.9 on its way.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "50%"), shown.end());
    // A reported 0.9 already reads as 100%, so the player sees a full bar before the scene
    // changes.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "100%"), shown.end());
}

// Without its scene file the load cannot succeed, and the screen has to undo the swap of list and
// bar. The progress text and tap sound are left unset here, so StarGame must also work without
// them.
TEST_F(FlowTest, AFailedLoadGivesTheLevelListBack) {
    std::filesystem::remove(root / "scenes/GameScene.json");
    SceneObject* list = w.createObject("Level list");
    SceneObject* bar = w.createObject("Loading bar");
    auto* slider = bar->addComponent<Slider>();
    auto* ls = screenObject<levelselectmanager>("Level select", [&](levelselectmanager& l) {
        l.LoadingBar = slider;
        l.LevelSlider = list;
    });
    ls->StarGame("2");
    frames(5);
    EXPECT_TRUE(list->activeSelf());
    EXPECT_FALSE(bar->activeSelf());
    // The fixture loads no scene at the start, so an empty name means that no scene change
    // happened.
    EXPECT_EQ(scene(), "");
}

TEST_F(FlowTest, TheOverlayWaitsBelowThenFadesInOverHalfASecond) {
    nowLoading::canFade = true;  // left over from the previous scene
    // Built detached so that the colour is in place before nowLoading goes live on adoption.
    SceneObject* o = w.createDetached("Fade");
    auto* r = o->addComponent<MeshRenderer>();
    r->color = {0.05f, 0.06f, 0.08f, 1};
    o->addComponent<nowLoading>();
    w.adopt(o);
    // The flag is static and outlives a scene. Going live must clear it, or the new scene would
    // start fading at once.
    EXPECT_FALSE(nowLoading::canFade);
    EXPECT_EQ(o->position(), (Vec3{0, -3, 0}));
    // Only alpha is zeroed; the red channel checked next shows that the designed tint is kept for
    // the fade.
    EXPECT_EQ(r->color.a, 0);
    EXPECT_EQ(r->color.r, 0.05f);
    frames(10);
    EXPECT_EQ(o->position(), (Vec3{0, -3, 0}));
    nowLoading::canFade = true;
    frame();
    EXPECT_EQ(o->position(), (Vec3{0, 7.5f, 0}));
    // 15 frames, plus the one above, make 16 / 60 = 0.27 s, about 0.53 of the way through the
    // fade; the bounds leave room for a frame more or less.
    run(0.25);
    EXPECT_GT(r->color.a, 0.3f);
    EXPECT_LT(r->color.a, 0.7f);
    // 18 more frames bring the total to 34 / 60 = 0.57 s, just past the half second.
    run(0.3);
    EXPECT_GE(r->color.a, 1.0f);
    EXPECT_EQ(r->color.r, 0.05f);
}

// The primitive darkens only the 3D scene; the screen's labels, buttons and the banner are
// widgets drawn after it, so a screen-wide image fades with it above them all (and below the
// full-screen adverts, which the player must still see).
TEST_F(FlowTest, TheFadeCoversTheScreensWidgetsAndTheBanner) {
    SceneObject* o = w.createDetached("Fade");
    o->addComponent<MeshRenderer>()->color = {0.05f, 0.06f, 0.08f, 1};
    auto* n = o->addComponent<nowLoading>();
    w.adopt(o);
    // The test never builds this object: the overlay makes it while going live, under a parent
    // that carries the canvas.
    SceneObject* f = n->screenFade.get();
    ASSERT_TRUE(f);
    auto* img = f->getComponent<Image>();
    ASSERT_TRUE(img);
    Canvas* canvas = f->parent()->getComponent<Canvas>();
    ASSERT_TRUE(canvas);
    EXPECT_GT(canvas->sortOrder, HouseAdProvider::kSortOrder);       // the banner
    EXPECT_LT(canvas->sortOrder, HouseAdProvider::kSortOrder + 10);  // the interstitial
    auto* rt = f->getComponent<RectTransform>();
    // Anchors from (0, 0) to (1, 1) stretch the image over its whole parent, whatever the screen
    // size.
    EXPECT_EQ(rt->anchorMin, (Vec2{0, 0}));
    EXPECT_EQ(rt->anchorMax, (Vec2{1, 1}));
    EXPECT_EQ(img->color.a, 0);
    EXPECT_FALSE(img->raycastTarget);  // waiting: taps go through
    nowLoading::canFade = true;
    frame();
    run(0.25);
    EXPECT_GT(img->color.a, 0.3f);
    EXPECT_LT(img->color.a, 0.7f);
    // Once the fade runs, the image takes the taps, so widgets below it cannot be pressed during
    // the scene change.
    EXPECT_TRUE(img->raycastTarget);
    run(0.3);
    EXPECT_EQ(img->color.a, 1);
    EXPECT_EQ(img->color.r, 0.05f);
}

TEST_F(FlowTest, TheSplashLoadsTheMenuAfterThreeSecondsAndTurnsItsSpinner) {
    SceneObject* spinner = w.createObject("Spinner");
    SceneObject* o = w.createDetached("Splash");
    o->addComponent<SplashScreen>()->loadingspinner = spinner;
    w.adopt(o);
    // 10 frames are 1/6 s, so -30 degrees means a turn of 180 degrees per second about z.
    frames(10);
    Quat expected = Quat::euler(0, 0, -30);
    EXPECT_NEAR(angle(spinner->localRotation(), expected), 0, 0.1f);
    // 162 frames bring the total to 172 / 60 = 2.87 s, still short of three seconds; the 12 frames
    // of the next run reach 3.07 s.
    run(2.7);
    EXPECT_EQ(scene(), "");
    run(0.2);
    EXPECT_EQ(scene(), "menu");
}

TEST_F(FlowTest, TheBattleTuneReplacesTheMenuTuneAndGivesItBack) {
    auto clip = [](float seconds) {
        auto c = std::make_shared<AudioClip>();
        c->samples.assign(static_cast<size_t>(seconds * c->sampleRate), 0.0f);
        return c;
    };
    Asset<AudioClip> menuTune{"menu_tune", clip(2)}, battleTune{"battle_tune", clip(3)};
    // The first pass has a menu player that the battle must borrow; the second has none, so the
    // battle's own source has to play.
    for (bool withPlayer : {true, false}) {
        SceneObject* player = nullptr;
        if (withPlayer) {
            player = w.createObject("musicPlayerStatic");
            auto* src = player->addComponent<AudioSource>();
            src->loop = true;
            src->clip = menuTune;
            src->play();
            // Keeps the player through unloadScene below, as it would survive a real scene change.
            w.dontDestroyOnLoad(player);
        }
        SceneObject* battle = w.createObject("Battle music");
        auto* own = battle->addComponent<AudioSource>();
        // With playOnAwake off, the source can be playing later only if SceneTune started it.
        own->playOnAwake = false;
        battle->addComponent<SceneTune>()->clip = battleTune;
        frame();
        if (withPlayer) {
            auto* src = player->getComponent<AudioSource>();
            EXPECT_EQ(src->clip, battleTune);
            EXPECT_TRUE(src->isPlaying());
            EXPECT_FALSE(own->isPlaying()) << "one tune at a time";
            w.unloadScene();
            EXPECT_EQ(src->clip, menuTune) << "leaving the battle gives the menu tune back";
            EXPECT_TRUE(src->isPlaying());
            // The player survives the unload, so it has to be destroyed by hand or the second pass
            // would still find it.
            w.destroyImmediate(player);
        } else {
            EXPECT_EQ(own->clip, battleTune);
            EXPECT_TRUE(own->isPlaying()) << "a battle started directly plays its own tune";
            w.unloadScene();
        }
    }
}

TEST_F(FlowTest, OneMusicPlayerAcrossVisits) {
    // This static outlives the world of an earlier test and the fixture does not reset it; a
    // leftover true could keep the first player from being made.
    musicPlayerAlwaysAlive::initFirstInstance = false;
    writeFile("templates/Music player.json", R"({"name": "Music player", "components": [
        {"type": "AudioSource", "loop": true, "playOnAwake": true}, {"type": "musicPlayer"}]})");
    writeFile("scenes/menu.json", R"({"objects": [{"name": "Music holder", "position": [1, 2, 3],
        "components": [{"type": "musicPlayerAlwaysAlive", "musicPlayerObject": "Music player"}]}]})");
    auto count = [&] {
        int n = 0;
        // Empty slots and prototypes are skipped, so the count covers live players.
        for (SceneObject* o : w.objects())
            n += o && !o->isPrototype() && o->name() == "musicPlayerStatic";
        return n;
    };
    // Takes effect inside the call, unlike loadScene below, which needs a frame before the scene
    // changes.
    SceneManager::loadSceneNow(w, "menu");
    EXPECT_EQ(count(), 1);
    SceneObject* player = w.find("musicPlayerStatic");
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->survivesSceneLoad());
    EXPECT_EQ(player->position(), (Vec3{1, 2, 3}));
    // Away and back twice.
    for (const char* s : {"levels", "menu", "quit", "menu"}) {
        SceneManager::loadScene(s);
        frame();
        ASSERT_EQ(scene(), s);
        EXPECT_EQ(count(), 1) << s;
    }
    // The same pointer shows that the first player was kept, not replaced by a new one of the same
    // name.
    EXPECT_EQ(w.find("musicPlayerStatic"), player);
    // Its source is kept enabled.
    auto* src = player->getComponent<AudioSource>();
    src->setEnabled(false);
    frame();
    EXPECT_TRUE(src->enabled());
}

}  // namespace
}  // namespace kelm::test
