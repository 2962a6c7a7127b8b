#include "menus/settings.h"

#include "battle/manager.h"
#include "command/cam_controller.h"
#include "platform/audio/audio_listener.h"
#include "platform/core/scene_object.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/prefs/prefs_store.h"
#include "platform/render/quality_settings.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/slider.h"

namespace kelm {

const char* const Settings::kKeys[15] = {
    "QualityLevel",   "AntiAliasing",         "Vsync",          "textureQuality",
    "blendWeights",   "anisotropicFiltering", "shadowCascades", "shadowProjection",
    "shadowDistance", "ambientLight",         "volume",         "camMoveSpeed",
    "camZoomSpeed",   "camMouseSensitivity",  "camClampAngle"};

namespace {
PrefsStore& store() {
    return PrefsStore::current();
}
float sliderValue(const Ref<Slider>& s) {
    Slider* p = s.get();
    return p ? p->value() : 0.0f;
}
void setSlider(const Ref<Slider>& s, float v) {
    if (Slider* p = s.get()) p->setValueWithoutNotify(v);
}
}  // namespace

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

int Settings::indexForSamples(int samples) {
    for (int i = 0; i < 4; ++i)
        if (samplesForIndex(i) == samples) return i;
    return -1;
}

void Settings::setDropdown(const Ref<SceneObject>& o, int index) {
    if (SceneObject* p = o.get())
        if (auto* d = p->getComponent<Dropdown>()) {
            d->setValueWithoutNotify(index);
            d->refreshShownValue();
        }
}

void Settings::awake() {
    SceneObject* menu = settingsMenuObject.get();
    if (!menu) menu = findByName(world(), kMenuName);  // authored hidden: inactive ones count
    if (menu) settingsMenu = menu;
}

// ---- applying stored values through the key table's mappings ----

namespace {
// Applies the stored index through a table of choices; an index outside it applies nothing.
template <class E, size_t N, class Set>
void applyIndexed(int index, const E (&choices)[N], Set set) {
    if (index >= 0 && static_cast<size_t>(index) < N) set(choices[index]);
}
}  // namespace

void Settings::applyBlendWeights() {
    static constexpr SkinWeights kChoices[] = {SkinWeights::OneBone, SkinWeights::TwoBones, SkinWeights::FourBones};
    applyIndexed(store().getInt("blendWeights"), kChoices, [](SkinWeights w) { QualitySettings::setSkinWeights(w); });
}

void Settings::applyAnisotropic() {
    static constexpr AnisotropicFiltering kChoices[] = {AnisotropicFiltering::Disable, AnisotropicFiltering::Enable,
                                                        AnisotropicFiltering::ForceEnable};
    applyIndexed(store().getInt("anisotropicFiltering"), kChoices,
                 [](AnisotropicFiltering f) { QualitySettings::setAnisotropicFiltering(f); });
}

void Settings::applyProjection() {
    static constexpr ShadowProjection kChoices[] = {ShadowProjection::CloseFit, ShadowProjection::StableFit};
    applyIndexed(store().getInt("shadowProjection"), kChoices,
                 [](ShadowProjection p) { QualitySettings::setShadowProjection(p); });
}

void Settings::applyAntiAliasing() {
    int samples = store().getInt("AntiAliasing");
    if (indexForSamples(samples) >= 0) QualitySettings::setAntiAliasing(samples);
}

void Settings::applyVSync() {
    QualitySettings::setVSyncCount(store().getInt("Vsync"));
}
void Settings::applyTexture() {
    QualitySettings::setMasterTextureLimit(store().getInt("textureQuality"));
}
void Settings::applyShadowDistance() {
    QualitySettings::setShadowDistance(static_cast<float>(store().getInt("shadowDistance")));
}
void Settings::applyCascades() {
    QualitySettings::setShadowCascades(2 * store().getInt("shadowCascades"));
}

// ---- start ----

void Settings::start() {
    if (deleteSavedPrefs || !store().hasKey("camMoveSpeed")) reset();

    struct Cam {
        const char* key;
        float* target;
        Ref<Slider>* slider;
    } cams[] = {
        {"camMoveSpeed", &CamController::movespeed, &camMoveSpeedSlider},
        {"camZoomSpeed", &CamController::zoomSpeed, &camZoomSpeedSlider},
        {"camMouseSensitivity", &CamController::mouseSensitivity, &camMouseSensitivitySlider},
        {"camClampAngle", &CamController::clampAngle, &camClampAngleSlider}};
    for (auto& c : cams) {
        *c.target = store().getFloat(c.key);
        setSlider(*c.slider, *c.target);
    }

    int level = store().getInt("QualityLevel");
    QualitySettings::setQualityLevel(level);
    setDropdown(qualityDropdown, level);

    applyAnisotropic();
    setDropdown(anisotropicFilteringDropdown, store().getInt("anisotropicFiltering"));
    applyBlendWeights();
    setDropdown(blendWeightsDropdown, store().getInt("blendWeights"));

    applyAntiAliasing();
    if (int i = indexForSamples(store().getInt("AntiAliasing")); i >= 0)
        setDropdown(antiAliasingDropdown, i);

    applyVSync();
    setDropdown(VsyncDropdown, store().getInt("Vsync"));
    applyTexture();
    setDropdown(textureQualityDropdown, store().getInt("textureQuality"));

    float ambient = store().getFloat("ambientLight");
    RenderSettings::setAmbientLight({ambient, ambient, ambient, 1});
    setSlider(brightnessSlider, ambient);

    float volume = store().getFloat("volume");
    AudioListener::setVolume(volume);
    setSlider(volumeSlider, volume);

    applyShadowDistance();
    setSlider(shadowDistanceSlider, static_cast<float>(store().getInt("shadowDistance")));

    applyCascades();
    setDropdown(shadowCascadesDropdown, store().getInt("shadowCascades"));
    applyProjection();
    setDropdown(shadowProjectionDropdown, store().getInt("shadowProjection"));

    if (SceneObject* g = findByName(world(), "General panel")) generalPanel = g;
}

void Settings::reset() {
    PrefsStore& s = store();
    // The designer switch clears everything; a first start must keep progress, gems and unlocks,
    // so it only writes the settings keys below.
    if (deleteSavedPrefs) s.deleteAll();
    s.setInt("QualityLevel", QualitySettings::getQualityLevel());
    s.setInt("AntiAliasing", QualitySettings::antiAliasing());
    s.setInt("Vsync", QualitySettings::vSyncCount());
    s.setInt("textureQuality", QualitySettings::masterTextureLimit());
    s.setFloat("ambientLight", sliderValue(brightnessSlider));
    s.setFloat("volume", sliderValue(volumeSlider));
    s.setFloat("camMoveSpeed", sliderValue(camMoveSpeedSlider));
    s.setFloat("camZoomSpeed", sliderValue(camZoomSpeedSlider));
    s.setFloat("camMouseSensitivity", sliderValue(camMouseSensitivitySlider));
    s.setFloat("camClampAngle", sliderValue(camClampAngleSlider));
    s.setInt("shadowDistance", static_cast<int>(sliderValue(shadowDistanceSlider)));
    s.setInt("shadowCascades", QualitySettings::shadowCascades() / 2);
    switch (QualitySettings::skinWeights()) {
        case SkinWeights::OneBone:
            s.setInt("blendWeights", 0);
            break;
        case SkinWeights::TwoBones:
            s.setInt("blendWeights", 1);
            break;
        case SkinWeights::FourBones:
            s.setInt("blendWeights", 2);
            break;
    }
    s.setInt("anisotropicFiltering", static_cast<int>(QualitySettings::anisotropicFiltering()));
    s.setInt("shadowProjection", static_cast<int>(QualitySettings::shadowProjection()));
}

// ---- controls ----

void Settings::SetQuality(int qualityLevel) {
    store().setInt("QualityLevel", qualityLevel);
    QualitySettings::setQualityLevel(qualityLevel);
    // The level's preset overwrote the player's own choices; put them back.
    applyBlendWeights();
    setDropdown(blendWeightsDropdown, store().getInt("blendWeights"));
    applyAntiAliasing();
    if (int i = indexForSamples(store().getInt("AntiAliasing")); i >= 0)
        setDropdown(antiAliasingDropdown, i);
    applyVSync();
    setDropdown(VsyncDropdown, store().getInt("Vsync"));
    applyTexture();
    setDropdown(textureQualityDropdown, store().getInt("textureQuality"));
    applyAnisotropic();
    setDropdown(anisotropicFilteringDropdown, store().getInt("anisotropicFiltering"));
    applyShadowDistance();
    setSlider(shadowDistanceSlider, static_cast<float>(store().getInt("shadowDistance")));
    applyCascades();
    setDropdown(shadowCascadesDropdown, store().getInt("shadowCascades"));
    applyProjection();
    setDropdown(shadowProjectionDropdown, store().getInt("shadowProjection"));
}

void Settings::AntiAliasing(int antiAliasingOptions) {
    int samples = samplesForIndex(antiAliasingOptions);
    if (samples >= 0) store().setInt("AntiAliasing", samples);
    applyAntiAliasing();
}

void Settings::VSync(int vsync) {
    store().setInt("Vsync", vsync);
    QualitySettings::setVSyncCount(vsync);
}

void Settings::TextureQuality(int textureQuality) {
    store().setInt("textureQuality", textureQuality);
    QualitySettings::setMasterTextureLimit(textureQuality);
}

void Settings::SetShadowCascades(int cascades) {
    store().setInt("shadowCascades", cascades);
    QualitySettings::setShadowCascades(2 * cascades);
}

void Settings::SetBlendWeights(int weights) {
    store().setInt("blendWeights", weights);
    applyBlendWeights();
}

void Settings::SetAnisotropicFiltering(int Filtering) {
    store().setInt("anisotropicFiltering", Filtering);
    applyAnisotropic();
}

void Settings::SetShadowProjection(int projection) {
    store().setInt("shadowProjection", projection);
    applyProjection();
}

void Settings::SetAmbientLight() {
    float v = sliderValue(brightnessSlider);
    RenderSettings::setAmbientLight({v, v, v, 1});
    store().setFloat("ambientLight", v);
}

void Settings::SetVolume() {
    float v = sliderValue(volumeSlider);
    AudioListener::setVolume(v);
    store().setFloat("volume", v);
}

void Settings::Mute() {
    AudioListener::setVolume(0);
    store().setFloat("volume", 0);
    setSlider(volumeSlider, 0);
}

void Settings::SetShadowDistance() {
    float v = sliderValue(shadowDistanceSlider);
    QualitySettings::setShadowDistance(v);
    store().setInt("shadowDistance", static_cast<int>(v));
}

void Settings::SetCamMoveSpeed() {
    CamController::movespeed = sliderValue(camMoveSpeedSlider);
    store().setFloat("camMoveSpeed", CamController::movespeed);
}

void Settings::SetCamZoomSpeed() {
    CamController::zoomSpeed = sliderValue(camZoomSpeedSlider);
    store().setFloat("camZoomSpeed", CamController::zoomSpeed);
}

void Settings::SetCamMouseSensitivity() {
    CamController::mouseSensitivity = sliderValue(camMouseSensitivitySlider);
    store().setFloat("camMouseSensitivity", CamController::mouseSensitivity);
}

void Settings::SetCamClampAngle() {
    CamController::clampAngle = sliderValue(camClampAngleSlider);
    store().setFloat("camClampAngle", CamController::clampAngle);
}

void Settings::showOnly(const Ref<SceneObject>& panel) {
    for (auto* p : {&generalPanel, &musicPanel, &lightingPanel, &cameraPanel})
        if (p != &panel)
            if (SceneObject* o = p->get()) o->setActive(false);
    if (SceneObject* o = panel.get()) o->setActive(true);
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
    if (!multiplayer) Time::setTimeScale(0);
    if (SceneObject* m = settingsMenu.get()) m->setActive(true);
}

void Settings::closeSettingsMenu() {
    if (!multiplayer) Time::setTimeScale(1);
    if (SceneObject* m = settingsMenu.get()) m->setActive(false);
}

}  // namespace kelm
