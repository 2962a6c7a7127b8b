// The settings menu: graphics quality, lighting, volume and the camera controls. Every control
// stores its value (PrefsStore) and applies it at once; at start the behaviour reads every stored
// value back, applies it and sets the controls to match. Four panels (general, music, lighting,
// camera), one shown at a time. Opening the menu pauses a single-player battle.
//
// First start: every settings key not yet stored gets the current engine state or the slider's
// designed value (the player's level progress, gems and unlocks are kept, and so is any value
// already there, even one the game cannot read). A Key::camMoveSpeed that does not read as a
// positive number (0, text, a hand edit) gives the slider's designed speed, so the camera can
// always pan. The designer switch deleteSavedPrefs is a development reset that clears the whole
// store first.
//
// The menu object: settingsMenuObject when the content sets it, otherwise the object named
// "Settings menu"; it becomes the shared settingsMenu at set-up.
//
// What the player sees of the choices, found by name in the menu's content: the tab of the
// shown panel ("X tab" beside "X panel") is drawn lit, the others plain; and each slider's row
// may hold a text named "Value" beside the slider, which shows the slider's value.
#pragma once

#include <string>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace kelm {

class Dropdown;
class Slider;

class Settings : public Behaviour {
public:
    static void describe(TypeBuilder<Settings>& t);  // its content fields and methods
    // Designer fields.
    bool multiplayer = false;
    bool deleteSavedPrefs = false;
    Ref<SceneObject> qualityDropdown, antiAliasingDropdown, VsyncDropdown, textureQualityDropdown,
        blendWeightsDropdown, anisotropicFilteringDropdown, shadowCascadesDropdown,
        shadowProjectionDropdown;
    Ref<Slider> brightnessSlider, volumeSlider, shadowDistanceSlider, camMoveSpeedSlider,
        camZoomSpeedSlider, camMouseSensitivitySlider, camClampAngleSlider;
    static inline Ref<SceneObject> settingsMenu;
    Ref<SceneObject> generalPanel, musicPanel, lightingPanel, cameraPanel;
    Ref<SceneObject> settingsMenuObject;

    static constexpr const char* kMenuName = "Settings menu";

    void awake() override;
    void start() override;
    void lateUpdate() override;

    void SetQuality(int qualityLevel);
    void AntiAliasing(int antiAliasingOptions);
    void VSync(int vsync);
    void TextureQuality(int textureQuality);
    void SetShadowCascades(int cascades);
    void SetBlendWeights(int weights);
    void SetAnisotropicFiltering(int Filtering);
    void SetShadowProjection(int projection);
    void SetAmbientLight();
    void SetVolume();
    void Mute();
    void SetShadowDistance();
    void SetCamMoveSpeed();
    void SetCamZoomSpeed();
    void SetCamMouseSensitivity();
    void SetCamClampAngle();
    void GeneralPanelActive();
    void MusicPanelActive();
    void LightningPanelActive();
    void CameraPanelActive();
    void openSettingsMenu();
    void closeSettingsMenu();

    // The store keys this behaviour owns, each spelled once here.
    struct Key {
        static constexpr const char* quality = "QualityLevel";
        static constexpr const char* antiAliasing = "AntiAliasing";
        static constexpr const char* vsync = "Vsync";
        static constexpr const char* textureQuality = "textureQuality";
        static constexpr const char* blendWeights = "blendWeights";
        static constexpr const char* anisotropicFiltering = "anisotropicFiltering";
        static constexpr const char* shadowCascades = "shadowCascades";
        static constexpr const char* shadowProjection = "shadowProjection";
        static constexpr const char* shadowDistance = "shadowDistance";
        static constexpr const char* ambientLight = "ambientLight";
        static constexpr const char* volume = "volume";
        static constexpr const char* camMoveSpeed = "camMoveSpeed";
        static constexpr const char* camZoomSpeed = "camZoomSpeed";
        static constexpr const char* camMouseSensitivity = "camMouseSensitivity";
        static constexpr const char* camClampAngle = "camClampAngle";
    };
    // All of them: the first-start reset writes exactly these.
    static constexpr const char* kKeys[] = {
        Key::quality,        Key::antiAliasing,         Key::vsync,          Key::textureQuality,
        Key::blendWeights,   Key::anisotropicFiltering, Key::shadowCascades, Key::shadowProjection,
        Key::shadowDistance, Key::ambientLight,         Key::volume,         Key::camMoveSpeed,
        Key::camZoomSpeed,   Key::camMouseSensitivity,  Key::camClampAngle};
    // The pan speed used when the stored one is not a positive number and the slider has none.
    static constexpr float kDefaultCamMoveSpeed = 20;
    // The player's stored volume in [0, 1]; 1 before any is stored. Every screen applies it when
    // it starts, so a Mute holds everywhere, not only in battle.
    static float storedVolume();
    // A slider's value as its row shows it: a share of a 0..1 range in percent ("80%"), small
    // ranges with decimals ("0.45", "2.5"), larger ones whole ("60").
    static std::string sliderText(float value, float maxValue);
    // The tab's look when its panel is shown or not.
    static constexpr Color kTabLit{0.83f, 0.69f, 0.22f, 1};
    static constexpr Color kTabLitText{0.07f, 0.08f, 0.11f, 1};
    static constexpr Color kTab{0.16f, 0.18f, 0.23f, 0.92f};
    static constexpr Color kTabText{0.95f, 0.93f, 0.88f, 1};
    // Anti-aliasing: drop-down index -> stored sample count, and back (-1: not a mapped value).
    static int samplesForIndex(int index);
    static int indexForSamples(int samples);

private:
    void reset(bool onlyMissing);
    // Applies the stored choices a quality preset overrides and sets their controls to match.
    void restoreQualityChoices();
    void applyBlendWeights();
    void applyAnisotropic();
    void applyProjection();
    void applyAntiAliasing();
    void applyVSync();
    void applyTexture();
    void applyShadowDistance();
    void applyCascades();
    void showOnly(const Ref<SceneObject>& panel);
    void lightTabs();
    void setDropdown(const Ref<SceneObject>& o, int index);
};

}  // namespace kelm
