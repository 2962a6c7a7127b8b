// The menu screens: tap picking, the back key, the delayed scene changes and the links.
#include "menus/level_menu.h"
#include "menus/level_select_manager.h"
#include "menus/menu_manager.h"
#include "menus/now_loading.h"
#include "menus/onoff_select.h"
#include "menus/quit_menu.h"
#include "menus/splash_screen.h"
#include "menus_fixture.h"

namespace kelm::test {
namespace {

class ScreensTest : public MenusTest {
protected:
    menuManager* mainMenu() {
        camera();
        float z = 4;
        for (int i : {1, 2, 3, 5, 6}) {
            button3d("MenuButton_0" + std::to_string(i), {0, 0, z});
            z -= 2;
        }
        auto* m = screenObject<menuManager>("Menu manager",
                                            [&](menuManager& menu) { menu.menuTapSfx = tapSound; });
        frame();
        return m;
    }
    ONOFFSELECT* modeSelect() {
        camera();
        button3d("MenuButton_01", {0, 0, 2});
        button3d("MenuButton_02", {0, 0, -2});
        auto* m = screenObject<ONOFFSELECT>("Mode select",
                                            [&](ONOFFSELECT& menu) { menu.menuTapSfx = tapSound; });
        frame();
        return m;
    }
    bool tapPlayed(Behaviour* b) {
        auto* src = b->getComponent<AudioSource>();
        return src && src->isPlaying() && src->clip.name == "tap_click";
    }
};

TEST_F(ScreensTest, ScreensStartUnfrozenAtTheStoredVolumeAndKeepTheDisplayOn) {
    Time::setTimeScale(0);
    AudioListener::setVolume(0.2f);
    mainMenu();
    EXPECT_EQ(Time::timeScale(), 1);
    EXPECT_EQ(AudioListener::volume(), 1);  // nothing stored yet: full volume
    ASSERT_FALSE(app->sleepTimeouts().empty());
    EXPECT_EQ(app->sleepTimeouts().back(), Screen::kNeverSleep);
}

// A Mute (stored volume 0) holds on every screen, not only in battle.
TEST_F(ScreensTest, EveryScreenAppliesTheStoredVolume) {
    struct Case {
        std::function<void(PrefsStore&)> store;
        float volume;
    } cases[] = {
        {[](PrefsStore& s) { s.setFloat("volume", 0); }, 0},
        {[](PrefsStore& s) { s.setFloat("volume", 0.4f); }, 0.4f},
        {[](PrefsStore& s) { s.setString("volume", "0.25"); }, 0.25f},  // hand edit, converted
        {[](PrefsStore& s) { s.setString("volume", "loud"); }, 1},      // unreadable: full
        {[](PrefsStore& s) { s.setFloat("volume", 7); }, 1},
    };
    const std::vector<std::function<void(MenusTest&)>> screens = {
        [](MenusTest& fixture) { fixture.screenObject<menuManager>("s"); },
        [](MenusTest& fixture) { fixture.screenObject<ONOFFSELECT>("s"); },
        [](MenusTest& fixture) { fixture.screenObject<levelselectmanager>("s"); },
        [](MenusTest& fixture) { fixture.screenObject<quitmenu>("s"); },
        [](MenusTest& fixture) { fixture.screenObject<SplashScreen>("s"); },
    };
    for (auto& c : cases) {
        for (size_t i = 0; i < screens.size(); ++i) {
            SCOPED_TRACE("case " + std::to_string(&c - cases) + " screen " + std::to_string(i));
            PrefsStore::setCurrent(PrefsStore::openInMemory());
            c.store(PrefsStore::current());
            AudioListener::setVolume(0.6f);
            screens[i](*this);
            frame();
            EXPECT_FLOAT_EQ(AudioListener::volume(), c.volume);
            for (SceneObject* o : w.rootObjects()) w.destroyImmediate(o);
        }
    }
}

TEST_F(ScreensTest, MainMenuTapsOpenLinksAtOnceWithTheTapSound) {
    struct Case {
        const char* button;
        std::string url;
    } cases[] = {
        {"MenuButton_02", DeploymentSettings{}.storePage},
        {"MenuButton_03", DeploymentSettings{}.developerListing},
        {"MenuButton_05", DeploymentSettings{}.privacyPolicy},
    };
    menuManager* m = mainMenu();
    for (auto& c : cases) {
        app->clear();
        m->getComponent<AudioSource>()->stop();
        tap(w.find(c.button));
        ASSERT_EQ(app->openedURLs().size(), 1u) << c.button;
        EXPECT_EQ(app->openedURLs()[0], c.url);
        EXPECT_TRUE(tapPlayed(m)) << c.button;
        EXPECT_EQ(m->objectTapped.get(), w.find(c.button));
    }
    EXPECT_EQ(scene(), "");  // no scene change
    EXPECT_FALSE(nowLoading::canFade);
}

TEST_F(ScreensTest, MainMenuFirstButtonFadesAndChangesSceneAfterTwoAndAHalfSeconds) {
    mainMenu();
    tap(w.find("MenuButton_01"));
    EXPECT_TRUE(nowLoading::canFade);
    run(2.4);
    EXPECT_EQ(scene(), "");
    run(0.15);
    EXPECT_EQ(scene(), "onoffselect");
    EXPECT_NE(w.find("onoffselect marker"), nullptr);
}

TEST_F(ScreensTest, MainMenuShareButtonOpensTheShareSheetAfterTheFrame) {
    menuManager* m = mainMenu();
    m->subject = "Try Kelm";
    tap(w.find("MenuButton_06"));
    auto r = ShareSheet::last();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, "Share Via");
    EXPECT_EQ(r->subject, "Try Kelm");
    EXPECT_EQ(r->text, DeploymentSettings{}.shareBody);
    m->OnAndroidTextSharingClick();
    EXPECT_EQ(ShareSheet::presentedCount(), 1);  // waits for the end of the frame
    frame();
    EXPECT_EQ(ShareSheet::presentedCount(), 2);
}

TEST_F(ScreensTest, TapsOnNothingOrOnOtherObjectsDoNothing) {
    mainMenu();
    button3d("Decoration", {6, 0, 0});
    tap(w.find("Decoration"));
    tapAt({2, 2});  // the sky
    run(3);
    EXPECT_EQ(scene(), "");
    EXPECT_TRUE(app->openedURLs().empty());
    EXPECT_FALSE(nowLoading::canFade);
}

TEST_F(ScreensTest, ATouchThatEndsIsATapToo) {
    mainMenu();
    Vec2 p = screenOf(w.find("MenuButton_03"));
    frame({InputEvent::touchBegin(0, p)});
    EXPECT_TRUE(app->openedURLs().empty());
    frame({InputEvent::touchEnd(0, p)});
    frame();  // a touch ends in the frame after its end event
    ASSERT_EQ(app->openedURLs().size(), 1u);
    EXPECT_EQ(app->openedURLs()[0], DeploymentSettings{}.developerListing);
}

TEST_F(ScreensTest, ModeSelectOnlineGivesThePressedLookAdvertsAndTheOnlineMenu) {
    ReklamScript* r = w.createObject("Adverts")->addComponent<ReklamScript>();
    frame();
    ads->completeBannerLoads();
    ONOFFSELECT* m = modeSelect();
    SceneObject* online = w.find("MenuButton_01");
    tap(online);
    EXPECT_EQ(online->localScale(), (Vec3{6.8f, 0.001f, 2.2f}));
    EXPECT_TRUE(tapPlayed(m));
    EXPECT_FALSE(r->bannerReklam->isOnScreen());
    EXPECT_EQ(notReadyLines(), 1);  // no video ready: the interstitial path
    EXPECT_TRUE(nowLoading::canFade);
    run(2.4);
    EXPECT_EQ(scene(), "");
    run(0.15);
    EXPECT_EQ(scene(), "Start Menu");
}

TEST_F(ScreensTest, ModeSelectOfflineGoesToTheLevelSelect) {
    modeSelect();
    tap(w.find("MenuButton_02"));
    EXPECT_EQ(w.find("MenuButton_02")->localScale(), (Vec3{6.8f, 0.001f, 2.2f}));
    run(2.55);
    EXPECT_EQ(scene(), "levelselect");
}

// The back key on each screen: what it asks for and where it leads.
struct BackCase {
    const char* name;
    std::function<void(MenusTest&)> make;
    const char* next;  // "" : the application ends
    int notReady;      // advert requests answered by the interstitial path in the first frame
};

class BackKeyTest : public ScreensTest, public ::testing::WithParamInterface<BackCase> {};

TEST_P(BackKeyTest, LeadsWhereTheScreenSays) {
    const BackCase& c = GetParam();
    w.createObject("Adverts")->addComponent<ReklamScript>();
    c.make(*this);
    frame({InputEvent::keyDown(KeyCode::Escape)});
    EXPECT_EQ(notReadyLines(), c.notReady);
    if (!*c.next) {
        EXPECT_TRUE(Application::isQuitRequested());
        return;
    }
    EXPECT_TRUE(nowLoading::canFade);
    frame({InputEvent::keyUp(KeyCode::Escape)});
    run(0.45);
    EXPECT_EQ(scene(), "");
    run(0.1);
    EXPECT_EQ(scene(), c.next);
}

// A held back key acts once, on the frame it goes down: no repeated advert requests, and no
// chain of screens (mode select -> menu -> quit -> the game ends) while the key stays down.
TEST_P(BackKeyTest, AHeldKeyActsOnceAndDoesNotCarryIntoTheNextScreen) {
    const BackCase& c = GetParam();
    // Each next screen carries its own back-key handler, as the real scenes do.
    writeFile("scenes/quit.json",
              R"({"objects": [{"name": "Quit screen", "components": [{"type": "quitmenu"}]}]})");
    writeFile("scenes/menu.json",
              R"({"objects": [{"name": "Main menu", "components": [{"type": "menuManager"}]}]})");
    w.createObject("Adverts")->addComponent<ReklamScript>();
    c.make(*this);
    frame({InputEvent::keyDown(KeyCode::Escape)});
    for (int i = 0; i < 30; ++i) frame();  // held for half a second: the change comes due
    if (!*c.next) {  // the quit screen itself: one quit, not one per frame
        EXPECT_EQ(app->quitCount(), 1);
        return;
    }
    EXPECT_EQ(scene(), c.next);
    EXPECT_EQ(notReadyLines(), c.notReady);
    run(3);  // still held on the next screen
    EXPECT_EQ(scene(), c.next);
    EXPECT_FALSE(Application::isQuitRequested());
    EXPECT_EQ(notReadyLines(), c.notReady);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, BackKeyTest,
    ::testing::Values(
        BackCase{"MainMenu", [](MenusTest& fixture) { fixture.screenObject<menuManager>("s"); }, "quit", 1},
        BackCase{"ModeSelect", [](MenusTest& fixture) { fixture.screenObject<ONOFFSELECT>("s"); }, "menu", 1},
        BackCase{"LevelSelect", [](MenusTest& fixture) { fixture.screenObject<levelselectmanager>("s"); },
                 "menu", 0},
        BackCase{"AnyScene", [](MenusTest& fixture) { fixture.screenObject<BACKTOMENU>("s"); }, "menu", 1},
        BackCase{"QuitScreen", [](MenusTest& fixture) { fixture.screenObject<quitmenu>("s"); }, "", 0}),
    [](const ::testing::TestParamInfo<BackCase>& i) { return std::string(i.param.name); });

TEST_F(ScreensTest, ABriefBackPressWithAVideoReadyShowsOnlyTheVideo) {
    w.createObject("Adverts")->addComponent<ReklamScript>();
    screenObject<menuManager>("Main menu");
    frame();
    video->ready = true;
    frame({InputEvent::keyDown(KeyCode::Escape)});
    frames(5);  // 0.1 s held
    frame({InputEvent::keyUp(KeyCode::Escape)});
    EXPECT_EQ(video->shows(), 1);
    EXPECT_EQ(notReadyLines(), 0);
    ASSERT_TRUE(ReklamScript::instance);
    EXPECT_FALSE(ReklamScript::instance->sequencePending());
}

TEST_F(ScreensTest, ThePauseMenuOpensOnlyWhenTheKeyGoesDownInARunningBattle) {
    w.createObject("Adverts")->addComponent<ReklamScript>();
    SceneObject* pause = w.createObject("Pause menu");
    pause->setActive(false);
    auto* lm = screenObject<levelmenu>("Level menu", [&](levelmenu& l) { l.pausemenu = pause; });
    frame({InputEvent::keyDown(KeyCode::Escape)});
    EXPECT_TRUE(pause->activeSelf());
    EXPECT_EQ(Time::timeScale(), 0);
    EXPECT_EQ(notReadyLines(), 1);
    frames(5);  // held: no second request
    EXPECT_EQ(notReadyLines(), 1);
    lm->gameContinue();
    EXPECT_EQ(Time::timeScale(), 1);
    EXPECT_FALSE(pause->activeSelf());
    frame({InputEvent::keyUp(KeyCode::Escape)});
    // Frozen by something else (a result panel, the settings menu): the key does nothing.
    Time::setTimeScale(0);
    frame({InputEvent::keyDown(KeyCode::Escape)});
    EXPECT_FALSE(pause->activeSelf());
    EXPECT_EQ(notReadyLines(), 1);
}

// The interstitial asked for at the pause shows half a second after Continue, over the running
// battle: the battle waits under it and goes on when the player closes it. A video does the same.
TEST_F(ScreensTest, AnAdvertOverARunningBattlePausesItUntilItCloses) {
    w.createObject("Adverts")->addComponent<ReklamScript>();
    SceneObject* pause = w.createObject("Pause menu");
    pause->setActive(false);
    auto* lm = screenObject<levelmenu>("Level menu", [&](levelmenu& l) { l.pausemenu = pause; });
    frame();
    ads->completeInterstitialLoads();
    frame({InputEvent::keyDown(KeyCode::Escape)});
    frame({InputEvent::keyUp(KeyCode::Escape)});
    lm->gameContinue();
    run(0.6);
    ASSERT_TRUE(ads->showing());
    frame();  // the frame after it came up
    EXPECT_EQ(Time::timeScale(), 0);
    float before = Time::time();
    run(5);
    EXPECT_EQ(Time::time(), before);  // no game time under the advert
    ASSERT_TRUE(ads->closeInterstitial());
    frame();
    EXPECT_EQ(Time::timeScale(), 1);
    run(1);
    EXPECT_GT(Time::time(), before + 0.9f);

    // A video over the running battle.
    video->ready = true;
    ReklamScript::ShowVideoAd();
    frame();
    EXPECT_EQ(Time::timeScale(), 0);
    video->playing = false;
    frame();
    EXPECT_EQ(Time::timeScale(), 1);

    // An advert over a battle the pause menu froze leaves it frozen when it closes.
    video->ready = true;
    Time::setTimeScale(0);
    ReklamScript::ShowVideoAd();
    frames(3);
    video->playing = false;
    frames(3);
    EXPECT_EQ(Time::timeScale(), 0);
}

TEST_F(ScreensTest, PauseMenuButtonsLoadAtOnceWithTheirAdverts) {
    ReklamScript* r = w.createObject("Adverts")->addComponent<ReklamScript>();
    frame();
    ads->completeBannerLoads();
    struct Case {
        void (levelmenu::*op)();
        const char* next;
        int notReady;  // interstitial requests
        bool bannerShown;
    } cases[] = {{&levelmenu::home, "menu", 0, true},
                 {&levelmenu::replay, "GameScene", 1, false},
                 {&levelmenu::nextlevel, "levels", 0, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.next);
        auto* lm = screenObject<levelmenu>("Level menu");
        logs.clear();
        ReklamScript::BannerGizle();
        Time::setTimeScale(0);
        (lm->*c.op)();
        EXPECT_EQ(notReadyLines(), c.notReady);
        EXPECT_EQ(r->bannerReklam->isOnScreen(), c.bannerShown);
        frame();
        EXPECT_EQ(scene(), c.next);
        EXPECT_EQ(Time::timeScale(), 0);  // the next scene sets it
    }
}

TEST_F(ScreensTest, QuitScreenLinksOpenWithoutChangingTheScene) {
    auto* q = screenObject<quitmenu>("Quit");
    q->RateUs();
    q->Ad1();
    q->Ad2();
    q->Ad3();
    q->Ad4();
    frames(60);
    DeploymentSettings d;
    std::vector<std::string> want = {d.rateUs, d.crossPromotion[0], d.crossPromotion[1],
                                     d.crossPromotion[2], d.crossPromotion[3]};
    EXPECT_EQ(app->openedURLs(), want);
    EXPECT_EQ(scene(), "");
    q->NoButton();
    EXPECT_FALSE(nowLoading::canFade);  // the quit screen leaves without the fade
    run(0.55);
    EXPECT_EQ(scene(), "menu");
}

TEST_F(ScreensTest, QuitEndsTheApplication) {
    screenObject<quitmenu>("Quit")->Quit();
    EXPECT_TRUE(Application::isQuitRequested());
    EXPECT_EQ(app->quitCount(), 1);
}

}  // namespace
}  // namespace kelm::test
