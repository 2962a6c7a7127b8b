// The menu screens: tap picking, the back key, the delayed scene changes and the links.
#include "menus/level_menu.h"
#include "menus/level_select_manager.h"
#include "menus/menu_manager.h"
#include "menus/now_loading.h"
#include "menus/onoff_select.h"
#include "menus/quit_menu.h"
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
                                            [&](menuManager& m) { m.menuTapSfx = tapSound; });
        frame();
        return m;
    }
    ONOFFSELECT* modeSelect() {
        camera();
        button3d("MenuButton_01", {0, 0, 2});
        button3d("MenuButton_02", {0, 0, -2});
        auto* m = screenObject<ONOFFSELECT>("Mode select",
                                            [&](ONOFFSELECT& m) { m.menuTapSfx = tapSound; });
        frame();
        return m;
    }
    bool tapPlayed(Behaviour* b) {
        auto* src = b->getComponent<AudioSource>();
        return src && src->isPlaying() && src->clip.name == "tap_click";
    }
};

TEST_F(ScreensTest, ScreensStartUnfrozenAtFullVolumeAndKeepTheDisplayOn) {
    Time::setTimeScale(0);
    AudioListener::setVolume(0.2f);
    mainMenu();
    EXPECT_EQ(Time::timeScale(), 1);
    EXPECT_EQ(AudioListener::volume(), 1);
    ASSERT_FALSE(app->sleepTimeouts().empty());
    EXPECT_EQ(app->sleepTimeouts().back(), Screen::kNeverSleep);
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

INSTANTIATE_TEST_SUITE_P(
    Screens, BackKeyTest,
    ::testing::Values(
        BackCase{"MainMenu", [](MenusTest& t) { t.screenObject<menuManager>("s"); }, "quit", 1},
        BackCase{"ModeSelect", [](MenusTest& t) { t.screenObject<ONOFFSELECT>("s"); }, "menu", 1},
        BackCase{"LevelSelect", [](MenusTest& t) { t.screenObject<levelselectmanager>("s"); },
                 "menu", 0},
        BackCase{"AnyScene", [](MenusTest& t) { t.screenObject<BACKTOMENU>("s"); }, "menu", 1},
        BackCase{"QuitScreen", [](MenusTest& t) { t.screenObject<quitmenu>("s"); }, "", 0}),
    [](const ::testing::TestParamInfo<BackCase>& i) { return std::string(i.param.name); });

TEST_F(ScreensTest, HoldingBackOnModeSelectAsksEveryFrameAndTheFirstSequenceWins) {
    w.createObject("Adverts")->addComponent<ReklamScript>();
    ONOFFSELECT* m = screenObject<ONOFFSELECT>("Mode select");
    frame({InputEvent::keyDown(KeyCode::Escape)});
    for (int i = 0; i < 9; ++i) frame();  // still held
    EXPECT_EQ(notReadyLines(), 10);
    (void)m;
    frames(25);  // the first return comes due 0.5 s after it started
    EXPECT_EQ(scene(), "menu");
}

TEST_F(ScreensTest, HoldingBackThroughTheChangeToTheQuitScreenEndsTheGame) {
    screenObject<menuManager>("Main menu");
    // The quit scene's screen behaviour sees the key still held in its first frame.
    writeFile("scenes/quit.json",
              R"({"objects": [{"name": "Quit screen", "components": [{"type": "quitmenu"}]}]})");
    frame({InputEvent::keyDown(KeyCode::Escape)});
    for (int i = 0; i < 40 && !Application::isQuitRequested(); ++i) frame();
    EXPECT_EQ(scene(), "quit");
    EXPECT_TRUE(Application::isQuitRequested());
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
