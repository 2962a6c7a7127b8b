// The settings menu: graphics quality, lighting, volume and the camera controls. Every control
// stores its value (PrefsStore) and applies it at once; at start the behaviour reads every stored
// value back, applies it and sets the controls to match. Four panels (general, music, lighting,
// camera), one shown at a time. Opening the menu pauses a single-player battle.
//
// First start: when Key::camMoveSpeed has never been stored, the current engine state and the
// sliders' designed values are stored first (the player's level progress, gems and unlocks are
// kept). A camera speed of 0 chosen on the slider is a choice, not a first start. The designer
// switch deleteSavedPrefs is a development reset that clears the whole store first.
//
// The menu object: settingsMenuObject when the content sets it, otherwise the object named
// "Settings menu"; it becomes the shared settingsMenu at set-up.
#pragma once

#include "platform/core/component.h"
#include "platform/core/object.h"

namespace kelm {

class Dropdown;
class Slider;

class Settings : public Behaviour {
public:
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
    // Anti-aliasing: drop-down index -> stored sample count, and back (-1: not a mapped value).
    static int samplesForIndex(int index);
    static int indexForSamples(int samples);

private:
    void reset();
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
    void setDropdown(const Ref<SceneObject>& o, int index);
};

}  // namespace kelm
