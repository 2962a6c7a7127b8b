/*
 * Keeps the player's graphics, sound and camera choices in the preferences store, applies them to
 * the platform and shows them on the settings controls. On start, reset fills in missing keys,
 * then each value goes from the store to the platform and to its control. When the player moves a
 * control, its handler goes the other way and updates both store and platform. Controls are set
 * without notification, so loading a value does not set off its handler. The quality level comes
 * before the single graphics choices, because its preset overwrites them.
 */
#include "menus/settings.h"

#include "command/cam_controller.h"
#include "platform/core/type_registry.h"
#include <cmath>
#include <cstdio>

#include "platform/audio/audio_listener.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/scene_object.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/prefs/prefs_store.h"
#include "platform/render/quality_settings.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/image.h"
#include "platform/ui/slider.h"
#include "platform/ui/text.h"

namespace kelm {

namespace {
PrefsStore& store() {
    return PrefsStore::current();
}
// An unset slider reads as 0, so callers need no null check of their own.
float sliderValue(const Ref<Slider>& s) {
    Slider* p = s.get();
    return p ? p->value() : 0.0f;
}
void setSlider(const Ref<Slider>& s, float v) {
    if (Slider* p = s.get()) p->setValueWithoutNotify(v);
}
}  // namespace

// Maps a dropdown position to a sample count. -1 marks an unknown position, since 0 is a real
// choice.
int Settings::samplesForIndex(int index) {
    switch (index) {
        case 0:
            return 0;
        case 1:
            return 2;
        case 2:
            return 4;
        case 3:
            return 8;
        default:
            return -1;
    }
}

// The reverse of samplesForIndex, found by trying its four positions: 4 samples give 2, and 3
// samples give -1. The loop bound must grow with that switch.
int Settings::indexForSamples(int samples) {
    for (int i = 0; i < 4; ++i)
        if (samplesForIndex(i) == samples) return i;
    return -1;
}

void Settings::setDropdown(const Ref<SceneObject>& o, int index) {
    if (SceneObject* p = o.get())
        if (auto* d = p->getComponent<Dropdown>()) {
            // The value is set silently, then the shown text is refreshed to match it.
            d->setValueWithoutNotify(index);
            d->refreshShownValue();
        }
}

void Settings::awake() {
    SceneObject* menu = settingsMenuObject.get();
    if (!menu) menu = findByName(world(), kMenuName);  // authored hidden: inactive ones count
    // settingsMenu is static and shared, so it is written only when a menu was found and otherwise
    // keeps what it had.
    if (menu) settingsMenu = menu;
}

// ---- applying stored values through the key table's mappings ----

namespace {
// Applies the stored index through a table of choices; an index outside it applies nothing.
template <class E, size_t N, class Set>
void applyIndexed(int index, const E (&choices)[N], Set set) {
    // With three choices, 0 to 2 are applied; -1 or 3 leaves the platform's current setting as it
    // is.
    if (index >= 0 && static_cast<size_t>(index) < N) set(choices[index]);
}
}  // namespace

void Settings::applyBlendWeights() {
    // The order must agree with the switch in reset, which stores 0, 1 and 2 for one, two and four
    // bones.
    static constexpr SkinWeights kChoices[] = {SkinWeights::OneBone, SkinWeights::TwoBones, SkinWeights::FourBones};
    applyIndexed(store().getInt(Key::blendWeights), kChoices, [](SkinWeights w) { QualitySettings::setSkinWeights(w); });
}

void Settings::applyAnisotropic() {
    // reset stores the enum's own number, so this order has to follow the enum's values; the same
    // holds for the shadow projections below.
    static constexpr AnisotropicFiltering kChoices[] = {AnisotropicFiltering::Disable, AnisotropicFiltering::Enable,
                                                        AnisotropicFiltering::ForceEnable};
    applyIndexed(store().getInt(Key::anisotropicFiltering), kChoices,
                 [](AnisotropicFiltering f) { QualitySettings::setAnisotropicFiltering(f); });
}

void Settings::applyProjection() {
    static constexpr ShadowProjection kChoices[] = {ShadowProjection::CloseFit, ShadowProjection::StableFit};
    applyIndexed(store().getInt(Key::shadowProjection), kChoices,
                 [](ShadowProjection p) { QualitySettings::setShadowProjection(p); });
}

void Settings::applyAntiAliasing() {
    // The store holds the sample count, not the dropdown position, so indexForSamples serves here
    // only as a check: 0, 2, 4 and 8 pass.
    int samples = store().getInt(Key::antiAliasing);
    if (indexForSamples(samples) >= 0) QualitySettings::setAntiAliasing(samples);
}

void Settings::applyVSync() {
    QualitySettings::setVSyncCount(store().getInt(Key::vsync));
}
void Settings::applyTexture() {
    QualitySettings::setMasterTextureLimit(store().getInt(Key::textureQuality));
}
void Settings::applyShadowDistance() {
    QualitySettings::setShadowDistance(static_cast<float>(store().getInt(Key::shadowDistance)));
}
void Settings::applyCascades() {
    // The stored position counts pairs of cascades: 0, 1 and 2 give 0, 2 and 4. reset halves the
    // count to match.
    QualitySettings::setShadowCascades(2 * store().getInt(Key::shadowCascades));
}

// ---- start ----

float Settings::storedVolume() {
    // Static and independent of any slider, so screens without a settings menu can use it too. No
    // stored value means full volume.
    if (!store().hasKey(Key::volume)) return 1;
    float v = store().getFloat(Key::volume, 1);
    // A value such as 1.7 becomes 1, and a NaN or infinity counts as full volume instead of
    // reaching the audio listener.
    return std::isfinite(v) ? clamp01(v) : 1.0f;
}

void Settings::start() {
    // Read first, because the loop below overwrites the slider with the stored speed and the
    // designed one would be lost.
    const float designedMoveSpeed = sliderValue(camMoveSpeedSlider);
    reset(!deleteSavedPrefs);

    // Ties each preference key to the static camera value it feeds and the slider that shows it,
    // so one loop loads all four.
    struct Cam {
        const char* key;
        float* target;
        Ref<Slider>* slider;
    } cams[] = {
        {Key::camMoveSpeed, &CamController::movespeed, &camMoveSpeedSlider},
        {Key::camZoomSpeed, &CamController::zoomSpeed, &camZoomSpeedSlider},
        {Key::camMouseSensitivity, &CamController::mouseSensitivity, &camMouseSensitivitySlider},
        {Key::camClampAngle, &CamController::clampAngle, &camClampAngleSlider}};
    for (auto& c : cams) {
        *c.target = store().getFloat(c.key);
        setSlider(*c.slider, *c.target);
    }
    // Written as a negated test so that NaN is caught along with 0 and negative speeds; infinity
    // needs the second check.
    if (!(CamController::movespeed > 0) || !std::isfinite(CamController::movespeed)) {
        // Used, not stored: the value there stays as the player left it.
        CamController::movespeed = designedMoveSpeed > 0 ? designedMoveSpeed : kDefaultCamMoveSpeed;
        setSlider(camMoveSpeedSlider, CamController::movespeed);
    }

    int level = store().getInt(Key::quality);
    QualitySettings::setQualityLevel(level);
    setDropdown(qualityDropdown, level);

    // Has to follow setQualityLevel, whose preset replaces these settings.
    restoreQualityChoices();

    float ambient = store().getFloat(Key::ambientLight);
    // One brightness value drives red, green and blue alike, so the ambient light stays grey.
    RenderSettings::setAmbientLight({ambient, ambient, ambient, 1});
    setSlider(brightnessSlider, ambient);

    // Goes through storedVolume so that listener and slider both get the checked value.
    float volume = storedVolume();
    AudioListener::setVolume(volume);
    setSlider(volumeSlider, volume);

    // If the search finds nothing, the panel already set in the field is kept.
    if (SceneObject* g = findByName(world(), "General panel")) generalPanel = g;
    // Lights the tabs once for the panels as the scene has them, before any tab is pressed.
    lightTabs();
}

std::string Settings::sliderText(float value, float maxValue) {
    char buf[32];
    // The slider's maximum, not its value, picks the format. 0.256 of 1 reads "26%", 1.5 of 2
    // reads "1.50", 3.14 of 10 reads "3.1" and 89.6 of 90 reads "90".
    if (maxValue <= 1)
        std::snprintf(buf, sizeof buf, "%d%%", static_cast<int>(std::lround(value * 100)));
    else if (maxValue <= 2)
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
    else if (maxValue <= 10)
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(value));
    else
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(std::lround(value)));
    return buf;
}

void Settings::lateUpdate() {
    SceneObject* m = settingsMenu.get();
    // The texts are rebuilt every frame, so the work is skipped while the menu is hidden.
    if (!m || !m->activeInHierarchy()) return;
    for (Ref<Slider>* r : {&brightnessSlider, &volumeSlider, &shadowDistanceSlider,
                           &camMoveSpeedSlider, &camZoomSpeedSlider, &camMouseSensitivitySlider,
                           &camClampAngleSlider}) {
        Slider* s = r->get();
        // The text is found by layout: the slider's parent is the row, and its child named "Value"
        // holds the text. A row built otherwise is skipped.
        SceneObject* row = s ? s->owner()->parent() : nullptr;
        SceneObject* v = row ? row->findChild("Value") : nullptr;
        if (Text* t = v ? v->getComponent<Text>() : nullptr)
            t->text = sliderText(s->value(), s->maxValue());
    }
}

// Finds each tab from its panel's name: "General panel" is matched with "General tab" under the
// same parent. Renaming either object breaks the pair, and the tab then keeps its colours.
void Settings::lightTabs() {
    for (auto* p : {&generalPanel, &musicPanel, &lightingPanel, &cameraPanel}) {
        SceneObject* panel = p->get();
        if (!panel || !panel->parent()) continue;
        std::string name = panel->name();
        const std::string suffix = " panel";
        // A name must be longer than the suffix, so something is left in front of " tab"; this
        // also keeps the subtraction from wrapping below zero.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        SceneObject* tab =
            panel->parent()->findChild(name.substr(0, name.size() - suffix.size()) + " tab");
        if (!tab) continue;
        // Uses the panel's own switch, so the right tab is lit even while the whole menu is
        // hidden.
        const bool lit = panel->activeSelf();
        if (auto* img = tab->getComponent<Image>()) img->color = lit ? kTabLit : kTab;
        if (SceneObject* label = tab->findChild("Text"))
            if (auto* t = label->getComponent<Text>()) t->color = lit ? kTabLitText : kTabText;
    }
}

void Settings::reset(bool onlyMissing) {
    PrefsStore& s = store();
    // The designer switch clears everything; a first start must keep progress, gems, unlocks
    // and whatever the player already has, so it only writes the settings keys still missing.
    if (!onlyMissing) s.deleteAll();
    // After a full clear every key is written; otherwise only absent ones are, so a stored 0
    // counts as the player's choice.
    auto want = [&](const char* key) { return !onlyMissing || !s.hasKey(key); };
    auto setInt = [&](const char* key, int v) {
        if (want(key)) s.setInt(key, v);
    };
    auto setFloat = [&](const char* key, float v) {
        if (want(key)) s.setFloat(key, v);
    };
    // Graphics defaults come from the platform's current state, so reset must run before start
    // applies the stored quality level.
    setInt(Key::quality, QualitySettings::getQualityLevel());
    setInt(Key::antiAliasing, QualitySettings::antiAliasing());
    setInt(Key::vsync, QualitySettings::vSyncCount());
    setInt(Key::textureQuality, QualitySettings::masterTextureLimit());
    // Sound, brightness and camera defaults are whatever the sliders were designed with, so this
    // has to happen before start moves them.
    setFloat(Key::ambientLight, sliderValue(brightnessSlider));
    setFloat(Key::volume, sliderValue(volumeSlider));
    setFloat(Key::camMoveSpeed, sliderValue(camMoveSpeedSlider));
    setFloat(Key::camZoomSpeed, sliderValue(camZoomSpeedSlider));
    setFloat(Key::camMouseSensitivity, sliderValue(camMouseSensitivitySlider));
    setFloat(Key::camClampAngle, sliderValue(camClampAngleSlider));
    // The fraction is dropped: a slider at 49.9 stores 49.
    setInt(Key::shadowDistance, static_cast<int>(sliderValue(shadowDistanceSlider)));
    // Stored as the dropdown position: 4 cascades become 2, which applyCascades doubles again.
    setInt(Key::shadowCascades, QualitySettings::shadowCascades() / 2);
    // Spelled out case by case because what is stored is the dropdown position; a weight outside
    // these three stores nothing.
    switch (QualitySettings::skinWeights()) {
        case SkinWeights::OneBone:
            setInt(Key::blendWeights, 0);
            break;
        case SkinWeights::TwoBones:
            setInt(Key::blendWeights, 1);
            break;
        case SkinWeights::FourBones:
            setInt(Key::blendWeights, 2);
            break;
    }
    setInt(Key::anisotropicFiltering, static_cast<int>(QualitySettings::anisotropicFiltering()));
    setInt(Key::shadowProjection, static_cast<int>(QualitySettings::shadowProjection()));
}

// ---- controls ----

void Settings::SetQuality(int qualityLevel) {
    // Saved before the preset is applied; the player's single choices stay in the store and are
    // read back from there.
    store().setInt(Key::quality, qualityLevel);
    QualitySettings::setQualityLevel(qualityLevel);
    // The level's preset overwrote the player's own choices; put them back.
    restoreQualityChoices();
}

// Shared by start and SetQuality. Each pair applies a stored value to the platform and then shows
// it on its control, so the two agree after a preset change.
void Settings::restoreQualityChoices() {
    applyBlendWeights();
    setDropdown(blendWeightsDropdown, store().getInt(Key::blendWeights));
    applyAntiAliasing();
    // Sample counts need mapping back to a position; a count the dropdown does not offer leaves it
    // unchanged.
    if (int i = indexForSamples(store().getInt(Key::antiAliasing)); i >= 0)
        setDropdown(antiAliasingDropdown, i);
    applyVSync();
    setDropdown(VsyncDropdown, store().getInt(Key::vsync));
    applyTexture();
    setDropdown(textureQualityDropdown, store().getInt(Key::textureQuality));
    applyAnisotropic();
    setDropdown(anisotropicFilteringDropdown, store().getInt(Key::anisotropicFiltering));
    applyShadowDistance();
    setSlider(shadowDistanceSlider, static_cast<float>(store().getInt(Key::shadowDistance)));
    applyCascades();
    setDropdown(shadowCascadesDropdown, store().getInt(Key::shadowCascades));
    applyProjection();
    setDropdown(shadowProjectionDropdown, store().getInt(Key::shadowProjection));
}

void Settings::AntiAliasing(int antiAliasingOptions) {
    int samples = samplesForIndex(antiAliasingOptions);
    // Position 2 stores 4 samples. An unknown position stores nothing, and the earlier choice is
    // applied again.
    if (samples >= 0) store().setInt(Key::antiAliasing, samples);
    applyAntiAliasing();
}

void Settings::VSync(int vsync) {
    store().setInt(Key::vsync, vsync);
    QualitySettings::setVSyncCount(vsync);
}

void Settings::TextureQuality(int textureQuality) {
    store().setInt(Key::textureQuality, textureQuality);
    QualitySettings::setMasterTextureLimit(textureQuality);
}

void Settings::SetShadowCascades(int cascades) {
    store().setInt(Key::shadowCascades, cascades);
    // The store keeps the position and the platform gets twice that, as in applyCascades.
    QualitySettings::setShadowCascades(2 * cascades);
}

void Settings::SetBlendWeights(int weights) {
    // Must be stored first, because applyBlendWeights takes its index from the store; the next two
    // handlers depend on the same order.
    store().setInt(Key::blendWeights, weights);
    applyBlendWeights();
}

void Settings::SetAnisotropicFiltering(int Filtering) {
    store().setInt(Key::anisotropicFiltering, Filtering);
    applyAnisotropic();
}

void Settings::SetShadowProjection(int projection) {
    store().setInt(Key::shadowProjection, projection);
    applyProjection();
}

void Settings::SetAmbientLight() {
    float v = sliderValue(brightnessSlider);
    RenderSettings::setAmbientLight({v, v, v, 1});
    store().setFloat(Key::ambientLight, v);
}

void Settings::SetVolume() {
    float v = sliderValue(volumeSlider);
    AudioListener::setVolume(v);
    store().setFloat(Key::volume, v);
}

void Settings::Mute() {
    AudioListener::setVolume(0);
    // Stored as well, so the sound stays off on later screens, which read it through storedVolume.
    // The slider is moved silently, so SetVolume does not run.
    store().setFloat(Key::volume, 0);
    setSlider(volumeSlider, 0);
}

void Settings::SetShadowDistance() {
    float v = sliderValue(shadowDistanceSlider);
    QualitySettings::setShadowDistance(v);
    // The platform gets the exact value now, the store only whole units: 72.6 is used at once but
    // comes back as 72 on the next start.
    store().setInt(Key::shadowDistance, static_cast<int>(v));
}

void Settings::SetCamMoveSpeed() {
    // The camera value is static, so the change takes hold without a reference to any camera
    // object.
    CamController::movespeed = sliderValue(camMoveSpeedSlider);
    store().setFloat(Key::camMoveSpeed, CamController::movespeed);
}

void Settings::SetCamZoomSpeed() {
    CamController::zoomSpeed = sliderValue(camZoomSpeedSlider);
    store().setFloat(Key::camZoomSpeed, CamController::zoomSpeed);
}

void Settings::SetCamMouseSensitivity() {
    CamController::mouseSensitivity = sliderValue(camMouseSensitivitySlider);
    store().setFloat(Key::camMouseSensitivity, CamController::mouseSensitivity);
}

void Settings::SetCamClampAngle() {
    CamController::clampAngle = sliderValue(camClampAngleSlider);
    store().setFloat(Key::camClampAngle, CamController::clampAngle);
}

// The chosen panel is skipped by comparing addresses, so callers pass the member itself; a panel
// that is already open is then not switched off and on again.
void Settings::showOnly(const Ref<SceneObject>& panel) {
    for (auto* p : {&generalPanel, &musicPanel, &lightingPanel, &cameraPanel})
        if (p != &panel)
            if (SceneObject* o = p->get()) o->setActive(false);
    if (SceneObject* o = panel.get()) o->setActive(true);
    // Has to come last, since it reads which panels are active.
    lightTabs();
}

void Settings::GeneralPanelActive() {
    showOnly(generalPanel);
}
void Settings::MusicPanelActive() {
    showOnly(musicPanel);
}
void Settings::LightningPanelActive() {
    showOnly(lightingPanel);
}
void Settings::CameraPanelActive() {
    showOnly(cameraPanel);
}

void Settings::openSettingsMenu() {
    // A multiplayer game runs on behind the menu; only a single-player game is stopped.
    if (!multiplayer) Time::setTimeScale(0);
    if (SceneObject* m = settingsMenu.get()) m->setActive(true);
}

void Settings::closeSettingsMenu() {
    // Sets the scale to 1, whatever it was before the menu opened.
    if (!multiplayer) Time::setTimeScale(1);
    if (SceneObject* m = settingsMenu.get()) m->setActive(false);
}

// settingsMenu is registered as a static field because it belongs to the class, not to one
// Settings object.
void Settings::describe(TypeBuilder<Settings>& t) {
    t.field("multiplayer", &Settings::multiplayer)
        .field("deleteSavedPrefs", &Settings::deleteSavedPrefs)
        .field("qualityDropdown", &Settings::qualityDropdown)
        .field("antiAliasingDropdown", &Settings::antiAliasingDropdown)
        .field("VsyncDropdown", &Settings::VsyncDropdown)
        .field("textureQualityDropdown", &Settings::textureQualityDropdown)
        .field("blendWeightsDropdown", &Settings::blendWeightsDropdown)
        .field("anisotropicFilteringDropdown", &Settings::anisotropicFilteringDropdown)
        .field("shadowCascadesDropdown", &Settings::shadowCascadesDropdown)
        .field("shadowProjectionDropdown", &Settings::shadowProjectionDropdown)
        .field("brightnessSlider", &Settings::brightnessSlider)
        .field("volumeSlider", &Settings::volumeSlider)
        .field("shadowDistanceSlider", &Settings::shadowDistanceSlider)
        .field("camMoveSpeedSlider", &Settings::camMoveSpeedSlider)
        .field("camZoomSpeedSlider", &Settings::camZoomSpeedSlider)
        .field("camMouseSensitivitySlider", &Settings::camMouseSensitivitySlider)
        .field("camClampAngleSlider", &Settings::camClampAngleSlider)
        .field("generalPanel", &Settings::generalPanel)
        .field("musicPanel", &Settings::musicPanel)
        .field("lightingPanel", &Settings::lightingPanel)
        .field("cameraPanel", &Settings::cameraPanel)
        .field("settingsMenuObject", &Settings::settingsMenuObject)
        .staticField("settingsMenu", &Settings::settingsMenu)
        .method("SetQuality", &Settings::SetQuality)
        .method("AntiAliasing", &Settings::AntiAliasing)
        .method("VSync", &Settings::VSync)
        .method("TextureQuality", &Settings::TextureQuality)
        .method("SetShadowCascades", &Settings::SetShadowCascades)
        .method("SetBlendWeights", &Settings::SetBlendWeights)
        .method("SetAnisotropicFiltering", &Settings::SetAnisotropicFiltering)
        .method("SetShadowProjection", &Settings::SetShadowProjection)
        .method("SetAmbientLight", &Settings::SetAmbientLight)
        .method("SetVolume", &Settings::SetVolume)
        .method("Mute", &Settings::Mute)
        .method("SetShadowDistance", &Settings::SetShadowDistance)
        .method("SetCamMoveSpeed", &Settings::SetCamMoveSpeed)
        .method("SetCamZoomSpeed", &Settings::SetCamZoomSpeed)
        .method("SetCamMouseSensitivity", &Settings::SetCamMouseSensitivity)
        .method("SetCamClampAngle", &Settings::SetCamClampAngle)
        .method("GeneralPanelActive", &Settings::GeneralPanelActive)
        .method("MusicPanelActive", &Settings::MusicPanelActive)
        .method("LightningPanelActive", &Settings::LightningPanelActive)
        .method("CameraPanelActive", &Settings::CameraPanelActive)
        .method("openSettingsMenu", &Settings::openSettingsMenu)
        .method("closeSettingsMenu", &Settings::closeSettingsMenu);
}

}  // namespace kelm
