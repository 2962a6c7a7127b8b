/*
 * Drives the settings component through its handlers and checks the stored preferences, the
 * engine-wide quality, light, sound and camera state, and the controls on screen. make() builds a
 * menu with named controls, wires them to a component still outside the world, then adopts it and
 * runs a frame so that it starts. restart() destroys the world and builds it again over the same
 * store, which tells a saved choice from one that was merely applied. The store must be filled
 * before the build that is meant to read it, and pointers from an earlier build are dead after a
 * restart.
 */
#include "menus/settings.h"

#include "battle/hooks.h"
#include "command/cam_controller.h"
#include "menus_fixture.h"
#include "platform/render/quality_settings.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"
#include "platform/ui/slider.h"

namespace kelm::test {
namespace {

class SettingsTest : public MenusTest {
public:
    // Both maps are keyed by the short names given in make(), such as "aa" or "camMove". Looking
    // up another name inserts a null pointer, so a misspelt key crashes at the first use.
    std::map<std::string, SceneObject*> drops;
    std::map<std::string, Slider*> sliders;
    SceneObject* menu = nullptr;
    // The component finds the general panel by itself at start; tests that switch panels must
    // assign the other three to it.
    SceneObject *general = nullptr, *music = nullptr, *lighting = nullptr, *cameraPanel = nullptr;

    void SetUp() override {
        MenusTest::SetUp();
        QualitySettings::reset();
        RenderSettings::reset();
        // Full volume differs from the slider's 0.8, so reading 0.8 later proves that the
        // component applied it.
        AudioListener::setVolume(1);
        // These are statics and outlive the world. Zero is none of the designed slider values, so
        // a leftover from an earlier test cannot pass for an applied one.
        CamController::movespeed = CamController::zoomSpeed = 0;
        CamController::mouseSensitivity = CamController::clampAngle = 0;
        // The component fills this static at start; without the reset it would still refer to the
        // previous test's menu.
        Settings::settingsMenu = nullptr;
    }
    void TearDown() override {
        QualitySettings::reset();
        RenderSettings::reset();
        MenusTest::TearDown();
    }

    // The settings menu with its controls at their designed values; started.
    Settings* make(bool multiplayer = false, bool deleteSaved = false) {
        // On a rebuild the old entries point at destroyed objects, so they go before new ones are
        // added.
        drops.clear();
        sliders.clear();
        // The menu and the general panel are never handed to the component, yet tests expect it to
        // hold both once started. They must exist before the frame at the end of this function.
        menu = w.createObject("Settings menu");
        general = w.createObject("General panel", menu);
        music = w.createObject("Music panel", menu);
        lighting = w.createObject("Lighting panel", menu);
        cameraPanel = w.createObject("Camera panel", menu);
        // Created outside the world so that the flags and control references are in place before
        // the component starts and reads them.
        SceneObject* o = w.createDetached("Settings");
        auto* s = o->addComponent<Settings>();
        s->multiplayer = multiplayer;
        s->deleteSavedPrefs = deleteSaved;
        // Makes a dropdown with options labelled "0" to "n-1", points the component's field at it
        // and records it for drop(). The option count must cover the highest index a test expects
        // to read back.
        auto dd = [&](Ref<SceneObject>& field, const char* n, int options) {
            SceneObject* d = w.createObject(n, general);
            auto* c = d->addComponent<Dropdown>();
            for (int i = 0; i < options; ++i) c->options.push_back(std::to_string(i));
            field = d;
            drops[n] = d;
        };
        // An option index is not always the engine's value: anti-aliasing index 3 means 8 samples,
        // and cascades index 2 means 4 cascades.
        dd(s->qualityDropdown, "quality", 4);
        dd(s->antiAliasingDropdown, "aa", 4);
        dd(s->VsyncDropdown, "vsync", 3);
        dd(s->textureQualityDropdown, "texture", 4);
        dd(s->blendWeightsDropdown, "blend", 3);
        dd(s->anisotropicFilteringDropdown, "aniso", 3);
        dd(s->shadowCascadesDropdown, "cascades", 3);
        dd(s->shadowProjectionDropdown, "projection", 2);
        // Sets the range as well as the value, because the maximum also decides how the value is
        // written beside the slider. The value is set without notifying, so filling in the control
        // does not count as a change by the player.
        auto sl = [&](Ref<Slider>& field, const char* n, float lo, float hi, float v) {
            auto* c = w.createObject(n, general)->addComponent<Slider>();
            c->setMinValue(lo);
            c->setMaxValue(hi);
            c->setValueWithoutNotify(v);
            field = c;
            sliders[n] = c;
        };
        // These values double as the defaults: a settings key missing from the store is written
        // from its slider at start. The odd 60.7 is there to show truncation, as it is stored as
        // 60.
        sl(s->brightnessSlider, "brightness", 0, 2, 0.6f);
        sl(s->volumeSlider, "volume", 0, 1, 0.8f);
        sl(s->shadowDistanceSlider, "shadowDistance", 0, 150, 60.7f);
        sl(s->camMoveSpeedSlider, "camMove", 0, 60, 20);
        sl(s->camZoomSpeedSlider, "camZoom", 0, 20, 5);
        sl(s->camMouseSensitivitySlider, "camSensitivity", 0, 10, 2);
        sl(s->camClampAngleSlider, "camClamp", 0, 90, 60);
        // Adopting puts the finished object into the world, and the frame lets it start. When
        // make() returns, the defaults are stored and applied.
        w.adopt(o);
        frame();
        return s;
    }
    // Reads the index the control shows, which can differ from the stored number: 4 stored for
    // anti-aliasing shows as index 2.
    int drop(const char* n) { return drops[n]->getComponent<Dropdown>()->value(); }
    // Next run of the game: a fresh world reads the same store.
    Settings* restart(bool multiplayer = false) {
        // Every root goes, including the old component, so a Settings pointer taken before this
        // call must not be used again.
        for (SceneObject* o : w.rootObjects()) w.destroyImmediate(o);
        // Back to the default level, so that a quality choice seen after the restart must have
        // come from the store.
        QualitySettings::reset();
        return make(multiplayer);
    }
    // Fetched anew on each call because several tests swap the current store halfway through; a
    // kept reference would miss the swap.
    PrefsStore& store() { return PrefsStore::current(); }
};

// The store holds progress but no settings key, so start must add the missing keys without
// clearing the rest.
TEST_F(SettingsTest, FirstStartStoresTheCurrentStateAndKeepsProgress) {
    store().setString("KelmUnlockedLevel", "5");
    store().setString("KelmCurrentLevel", "4");
    store().setInt("gems", 70);
    store().setInt("unit2", 1);
    make();
    for (const char* k : Settings::kKeys) EXPECT_TRUE(store().hasKey(k)) << k;
    EXPECT_EQ(store().getInt("QualityLevel"), QualitySettings::kDefaultLevel);
    EXPECT_EQ(store().getFloat("camMoveSpeed"), 20);
    EXPECT_EQ(store().getFloat("volume"), 0.8f);
    // The slider stands at 60.7 and the key is an integer, so the fraction is dropped, not rounded
    // to 61.
    EXPECT_EQ(store().getInt("shadowDistance"), 60);
    const QualityPreset& high = QualitySettings::presets()[QualitySettings::kDefaultLevel];
    EXPECT_EQ(store().getInt("AntiAliasing"), high.antiAliasing);
    // Cascades are stored as the dropdown index, which is half the count: 0, 2 and 4 become 0, 1
    // and 2. Anti-aliasing above is stored as the sample count itself.
    EXPECT_EQ(store().getInt("shadowCascades"), high.shadowCascades / 2);
    // Progress, gems and unlocks are kept.
    EXPECT_EQ(store().getString("KelmUnlockedLevel"), "5");
    EXPECT_EQ(store().getString("KelmCurrentLevel"), "4");
    EXPECT_EQ(store().getInt("gems"), 70);
    EXPECT_EQ(store().getInt("unit2"), 1);
    // Applied: the camera values reach the camera controls.
    EXPECT_EQ(CamController::movespeed, 20);
    EXPECT_EQ(CamController::clampAngle, 60);
    EXPECT_EQ(AudioListener::volume(), 0.8f);
}

// A stored camera speed that is not a positive number (0, text from a hand edit, a negative
// one) would leave the camera unable to pan: the slider's designed speed is used instead, and
// the stored value is left as it is.
TEST_F(SettingsTest, ACameraSpeedThatIsNotAPositiveNumberGetsTheDefault) {
    // Each case writes the same key in its own type. The expected speeds show that a float read
    // converts the text "35" and the integer 12, while "fast" ends up at the slider's 20.
    struct Case {
        const char* name;
        std::function<void(PrefsStore&)> store;
        float movespeed;
    } cases[] = {
        {"chosen 0", [](PrefsStore& s) { s.setFloat("camMoveSpeed", 0); }, 20},
        {"negative", [](PrefsStore& s) { s.setFloat("camMoveSpeed", -5); }, 20},
        {"text", [](PrefsStore& s) { s.setString("camMoveSpeed", "fast"); }, 20},
        {"decimal text", [](PrefsStore& s) { s.setString("camMoveSpeed", "35"); }, 35},
        {"an int", [](PrefsStore& s) { s.setInt("camMoveSpeed", 12); }, 12},
        {"a speed", [](PrefsStore& s) { s.setFloat("camMoveSpeed", 7.5f); }, 7.5f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, since a key left by the case before could decide the result.
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        c.store(store());
        // A second, valid setting shows that one unusable value does not make the component reset
        // the others.
        store().setFloat("volume", 0.3f);
        restart();
        EXPECT_EQ(CamController::movespeed, c.movespeed);
        // The slider must show the speed in use, so for an unusable value it stays at 20 instead
        // of moving to the stored number.
        EXPECT_EQ(sliders["camMove"]->value(), c.movespeed);
        EXPECT_EQ(store().getFloat("volume"), 0.3f);  // nothing the player set was reset
        EXPECT_EQ(AudioListener::volume(), 0.3f);
    }
    // The value that could not be used is still there as it was written.
    EXPECT_EQ(store().getFloat("camMoveSpeed"), 7.5f);
    // The loop has replaced the store of its text case, so that case is run once more to see that
    // "fast" is still stored after the start that fell back to 20.
    PrefsStore::setCurrent(PrefsStore::openInMemory());
    store().setString("camMoveSpeed", "fast");
    restart();
    EXPECT_EQ(store().getString("camMoveSpeed"), "fast");
}

// A store with some settings keys missing (a hand edit removed them, or an older save) gets
// only those; the ones present are kept.
TEST_F(SettingsTest, MissingSettingsKeysGetTheirDefaultsAndPresentOnesStay) {
    // Both numbers differ from the sliders' 20 and 0.6, so overwriting a present key would show.
    store().setFloat("camMoveSpeed", 9);
    store().setFloat("ambientLight", 1.2f);
    make();
    for (const char* k : Settings::kKeys) EXPECT_TRUE(store().hasKey(k)) << k;
    EXPECT_EQ(store().getFloat("camMoveSpeed"), 9);
    EXPECT_EQ(store().getFloat("ambientLight"), 1.2f);
    EXPECT_EQ(store().getFloat("volume"), 0.8f);
    EXPECT_EQ(AudioListener::volume(), 0.8f);
    EXPECT_EQ(store().getInt("shadowDistance"), 60);
}

// The slider's maximum picks the format. In these cases a maximum of 1 gives a percentage, 1.5 two
// decimals, 10 one decimal, and 60 or 150 a whole number. The whole number is rounded, so a shadow
// distance of 60.7 reads "61" although 60 is what gets stored.
TEST_F(SettingsTest, SliderValuesAreWrittenForTheirRange) {
    struct Case {
        float value, max;
        const char* shown;
    } cases[] = {{0.8f, 1, "80%"},  {0, 1, "0%"},     {0.45f, 1.5f, "0.45"},
                 {2, 10, "2.0"},    {2.5f, 10, "2.5"}, {60.7f, 150, "61"},
                 {20, 60, "20"}};
    for (auto& c : cases) EXPECT_EQ(Settings::sliderText(c.value, c.max), c.shown) << c.shown;
}

// The player sees which tab is open, and what each slider is set to.
TEST_F(SettingsTest, TheShownPanelsTabIsLitAndEachSliderRowShowsItsValue) {
    Settings* s = make();
    s->musicPanel = music;
    s->lightingPanel = lighting;
    s->cameraPanel = cameraPanel;
    // Builds a tab as an image with a child named "Text". The component gets no reference to the
    // tabs, so it depends on these object names to find them under the menu.
    auto tab = [&](const char* n) {
        SceneObject* t = w.createObject(n, menu);
        auto* img = t->addComponent<Image>();
        w.createObject("Text", t)->addComponent<Text>();
        return img;
    };
    Image* tabs[] = {tab("General tab"), tab("Music tab"), tab("Lighting tab"), tab("Camera tab")};
    // Turns the row of tabs into a string, "x" for lit and "-" for unlit, so one comparison checks
    // them all. It also requires each image to have one of the two known colours and its label to
    // have the matching text colour.
    auto lit = [&] {
        std::string out;
        for (Image* t : tabs) {
            bool on = t->color == Settings::kTabLit;
            EXPECT_TRUE(on || t->color == Settings::kTab);
            Text* label = t->owner()->findChild("Text")->getComponent<Text>();
            EXPECT_EQ(label->color, on ? Settings::kTabLitText : Settings::kTabText);
            out += on ? 'x' : '-';
        }
        return out;
    };
    // The slider moves under a row that also holds a "Value" text. The component is not told about
    // that text and has to reach it through the row.
    SceneObject* row = w.createObject("Volume", music);
    sliders["volume"]->owner()->setParent(row, false);
    Text* value = w.createObject("Value", row)->addComponent<Text>();
    s->openSettingsMenu();
    s->GeneralPanelActive();
    EXPECT_EQ(lit(), "x---");
    s->MusicPanelActive();
    EXPECT_EQ(lit(), "-x--");
    // Tabs change colour within the call, but the value text is brought up to date by the frame,
    // so it cannot be checked before one has run.
    frame();
    EXPECT_EQ(value->text, "80%");
    sliders["volume"]->setValue(0.35f);
    frame();
    EXPECT_EQ(value->text, "35%");
    s->LightningPanelActive();
    EXPECT_EQ(lit(), "--x-");
    s->CameraPanelActive();
    EXPECT_EQ(lit(), "---x");
}

// With the switch on, start wipes the store, progress and gems included. The defaults are written
// after the wipe, which is why the camera key is there at the end.
TEST_F(SettingsTest, TheDevelopmentSwitchClearsTheWholeStore) {
    store().setInt("gems", 70);
    store().setString("KelmUnlockedLevel", "5");
    make(false, true);
    EXPECT_FALSE(store().hasKey("gems"));
    EXPECT_FALSE(store().hasKey("KelmUnlockedLevel"));
    EXPECT_TRUE(store().hasKey("camMoveSpeed"));
}

TEST_F(SettingsTest, ChoicesAreStoredAppliedAndReadBackAfterARestart) {
    // A choice has up to three different numbers: the index passed in, the number stored and the
    // value applied. For cascades they are 2, 2 and 4; for anti-aliasing 2, 4 and 4. The last
    // field is the index the dropdown must show after a restart.
    struct Case {
        const char* name;
        std::function<void(Settings&)> choose;
        const char* key;
        int stored;
        std::function<bool()> applied;
        const char* dropdown;  // nullptr: none
        int index;
    } cases[] = {
        {"anti-aliasing", [](Settings& s) { s.AntiAliasing(2); }, "AntiAliasing", 4,
         [] { return QualitySettings::antiAliasing() == 4; }, "aa", 2},
        {"anti-aliasing 8", [](Settings& s) { s.AntiAliasing(3); }, "AntiAliasing", 8,
         [] { return QualitySettings::antiAliasing() == 8; }, "aa", 3},
        {"cascades", [](Settings& s) { s.SetShadowCascades(2); }, "shadowCascades", 2,
         [] { return QualitySettings::shadowCascades() == 4; }, "cascades", 2},
        {"blend weights", [](Settings& s) { s.SetBlendWeights(0); }, "blendWeights", 0,
         [] { return QualitySettings::skinWeights() == SkinWeights::OneBone; }, "blend", 0},
        {"anisotropic", [](Settings& s) { s.SetAnisotropicFiltering(2); }, "anisotropicFiltering",
         2,
         [] {
             return QualitySettings::anisotropicFiltering() == AnisotropicFiltering::ForceEnable;
         },
         "aniso", 2},
        {"projection", [](Settings& s) { s.SetShadowProjection(0); }, "shadowProjection", 0,
         [] { return QualitySettings::shadowProjection() == ShadowProjection::CloseFit; },
         "projection", 0},
        {"v-sync", [](Settings& s) { s.VSync(2); }, "Vsync", 2,
         [] { return QualitySettings::vSyncCount() == 2; }, "vsync", 2},
        {"texture", [](Settings& s) { s.TextureQuality(3); }, "textureQuality", 3,
         [] { return QualitySettings::masterTextureLimit() == 3; }, "texture", 3},
        {"quality", [](Settings& s) { s.SetQuality(0); }, "QualityLevel", 0,
         [] { return QualitySettings::getQualityLevel() == 0; }, "quality", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Start writes every settings key, so a shared store would carry the choices of one case
        // into the next.
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        Settings* s = make();
        c.choose(*s);
        EXPECT_EQ(store().getInt(c.key), c.stored);
        EXPECT_TRUE(c.applied());
        restart();
        // The restart put quality back to its default, so this passes only if start applied the
        // stored number again.
        EXPECT_TRUE(c.applied()) << "after a restart";
        EXPECT_EQ(drop(c.dropdown), c.index);
        // make() adds to the world without emptying it, so the old menu has to go before the next
        // case builds another.
        for (SceneObject* o : w.rootObjects()) w.destroyImmediate(o);
    }
}

TEST_F(SettingsTest, ValuesOutsideAMappingApplyNothing) {
    Settings* s = make();
    // Index 1 gives two bones, a known state that the out-of-range 3 must leave alone.
    s->SetBlendWeights(1);
    s->SetBlendWeights(3);
    EXPECT_EQ(store().getInt("blendWeights"), 3);  // stored as given
    EXPECT_EQ(QualitySettings::skinWeights(), SkinWeights::TwoBones);
    s->AntiAliasing(2);
    // The two setters treat bad input differently. Blend weights store the number and skip
    // applying it, while anti-aliasing skips both, so the 4 samples from index 2 remain in the
    // store and in use.
    s->AntiAliasing(7);  // not an index: nothing stored
    EXPECT_EQ(store().getInt("AntiAliasing"), 4);
    EXPECT_EQ(QualitySettings::antiAliasing(), 4);
}

TEST_F(SettingsTest, ShadowDistanceAppliesAtOnceAndIsStoredTruncated) {
    Settings* s = make();
    // Moved without notifying, so the explicit handler call below is what reads the slider and
    // takes effect.
    sliders["shadowDistance"]->setValueWithoutNotify(37.9f);
    s->SetShadowDistance();
    EXPECT_FLOAT_EQ(QualitySettings::shadowDistance(), 37.9f);
    EXPECT_EQ(store().getInt("shadowDistance"), 37);
    restart();
    // The fraction lasts only for the session: 37.9 was applied at once, 37 was stored, and 37 is
    // what comes back.
    EXPECT_FLOAT_EQ(QualitySettings::shadowDistance(), 37);
    EXPECT_EQ(sliders["shadowDistance"]->value(), 37);
}

TEST_F(SettingsTest, LightVolumeAndCameraSliders) {
    Settings* s = make();
    sliders["brightness"]->setValueWithoutNotify(1.2f);
    s->SetAmbientLight();
    // The single brightness value fills red, green and blue alike, with alpha kept at 1.
    EXPECT_EQ(RenderSettings::ambientLight(), (Color{1.2f, 1.2f, 1.2f, 1}));
    EXPECT_EQ(store().getFloat("ambientLight"), 1.2f);
    sliders["camZoom"]->setValueWithoutNotify(7.5f);
    s->SetCamZoomSpeed();
    sliders["camSensitivity"]->setValueWithoutNotify(3);
    s->SetCamMouseSensitivity();
    sliders["camClamp"]->setValueWithoutNotify(45);
    s->SetCamClampAngle();
    EXPECT_EQ(CamController::zoomSpeed, 7.5f);
    EXPECT_EQ(CamController::mouseSensitivity, 3);
    EXPECT_EQ(CamController::clampAngle, 45);
    // Muting is more than silence: it also stores 0 and moves the slider, so the control and the
    // sound agree.
    s->Mute();
    EXPECT_EQ(AudioListener::volume(), 0);
    EXPECT_EQ(store().getFloat("volume"), 0);
    EXPECT_EQ(sliders["volume"]->value(), 0);
    restart();
    EXPECT_EQ(RenderSettings::ambientLight(), (Color{1.2f, 1.2f, 1.2f, 1}));
    EXPECT_EQ(CamController::zoomSpeed, 7.5f);
    EXPECT_EQ(sliders["camClamp"]->value(), 45);
    // A stored volume of 0 is a valid choice and survives, unlike a camera speed of 0, which is
    // replaced by the default.
    EXPECT_EQ(AudioListener::volume(), 0);
}

// A quality level brings its own preset values. The player's stored choices must win over them, so
// they have to be in force again once the level has changed.
TEST_F(SettingsTest, ChangingTheQualityLevelKeepsThePlayersOwnChoices) {
    Settings* s = make();
    s->AntiAliasing(3);
    s->SetBlendWeights(2);
    s->VSync(0);
    s->TextureQuality(1);
    s->SetAnisotropicFiltering(0);
    sliders["shadowDistance"]->setValueWithoutNotify(20);
    s->SetShadowDistance();
    s->SetShadowCascades(0);
    s->SetShadowProjection(0);
    // Comes after the individual choices on purpose; called first, it would have nothing to
    // override and the test would prove little.
    s->SetQuality(3);
    EXPECT_EQ(QualitySettings::getQualityLevel(), 3);
    EXPECT_EQ(QualitySettings::antiAliasing(), 8);
    EXPECT_EQ(QualitySettings::skinWeights(), SkinWeights::FourBones);
    EXPECT_EQ(QualitySettings::vSyncCount(), 0);
    EXPECT_EQ(QualitySettings::masterTextureLimit(), 1);
    EXPECT_EQ(QualitySettings::anisotropicFiltering(), AnisotropicFiltering::Disable);
    EXPECT_EQ(QualitySettings::shadowDistance(), 20);
    EXPECT_EQ(QualitySettings::shadowCascades(), 0);
    EXPECT_EQ(QualitySettings::shadowProjection(), ShadowProjection::CloseFit);
    // The dropdown must agree as well: 8 samples is index 3.
    EXPECT_EQ(drop("aa"), 3);
}

TEST_F(SettingsTest, OpeningPausesTheBattleButNotAnOnlineOne) {
    Settings* s = make();
    EXPECT_EQ(Settings::settingsMenu.get(), menu);
    s->openSettingsMenu();
    EXPECT_TRUE(menu->activeSelf());
    EXPECT_EQ(Time::timeScale(), 0);
    s->closeSettingsMenu();
    EXPECT_FALSE(menu->activeSelf());
    EXPECT_EQ(Time::timeScale(), 1);
    // The restart destroys the first component, so from here on only the new multiplayer one may
    // be used.
    Settings* online = restart(true);
    online->openSettingsMenu();
    EXPECT_TRUE(menu->activeSelf());
    EXPECT_EQ(Time::timeScale(), 1);
    // Half speed is neither paused nor normal. If closing the online menu set the time scale to 1,
    // as the offline one does, this value would be lost.
    Time::setTimeScale(0.5f);
    online->closeSettingsMenu();
    EXPECT_EQ(Time::timeScale(), 0.5f);
    EXPECT_FALSE(menu->activeSelf());
}

TEST_F(SettingsTest, OnePanelAtATime) {
    Settings* s = make();
    EXPECT_EQ(s->generalPanel.get(), general);
    // Pairs each handler with the address of the fixture field for the panel it should show.
    // General comes last, so it has been hidden by then and must be shown again.
    struct Case {
        void (Settings::*op)();
        SceneObject** shown;
    } cases[] = {{&Settings::MusicPanelActive, &music},
                 {&Settings::LightningPanelActive, &lighting},
                 {&Settings::CameraPanelActive, &cameraPanel},
                 {&Settings::GeneralPanelActive, &general}};
    s->musicPanel = music;
    s->lightingPanel = lighting;
    s->cameraPanel = cameraPanel;
    for (auto& c : cases) {
        (s->*c.op)();
        // Checks all four after each call: the chosen panel is active and the other three are not.
        for (SceneObject* p : {general, music, lighting, cameraPanel})
            EXPECT_EQ(p->activeSelf(), p == *c.shown);
    }
}

}  // namespace
}  // namespace kelm::test

namespace kelm::test {
namespace {

TEST_F(SettingsTest, TheBattleReachesTheAdvertsAndTheSettingsMenuThroughItsHooks) {
    // Hooks are shared by the whole process, so they are cleared before the game's own are
    // installed.
    BattleHooks::reset();
    installGameHooks();
    w.createObject("Adverts")->addComponent<ReklamScript>();
    frame();
    // The banner has to finish loading first; otherwise the hide hook would have no shown banner
    // to act on.
    ads->completeBannerLoads();
    BattleHooks::run(BattleHooks::bannerHide);
    EXPECT_FALSE(ReklamScript::instance->bannerReklam->isOnScreen());
    // Neither of these adverts has been loaded, so each request logs one not-ready line, two in
    // total.
    BattleHooks::run(BattleHooks::showInterstitial);
    BattleHooks::run(BattleHooks::showVideoAd);
    EXPECT_EQ(notReadyLines(), 2);
    ASSERT_TRUE(BattleHooks::settingsMenu);
    // The hook looks the menu up on each call instead of keeping what it saw when installed. It
    // returns null now and the menu once make() has run.
    EXPECT_EQ(BattleHooks::settingsMenu(), nullptr);
    make();
    EXPECT_EQ(BattleHooks::settingsMenu(), menu);
}

}  // namespace
}  // namespace kelm::test
