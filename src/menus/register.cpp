#include "menus/register.h"

#include "ads/register.h"
#include "ads/reklam_script.h"
#include "battle/hooks.h"
#include "menus/house_promos.h"
#include "menus/level_menu.h"
#include "menus/level_select_manager.h"
#include "menus/lock_unlock_button.h"
#include "menus/menu_manager.h"
#include "menus/music_player.h"
#include "menus/now_loading.h"
#include "menus/onoff_select.h"
#include "menus/quit_menu.h"
#include "menus/settings.h"
#include "menus/shop.h"
#include "menus/splash_screen.h"
#include "menus/start_menu_panel.h"
#include "platform/core/type_registry.h"
#include "platform/ui/slider.h"
#include "platform/ui/text.h"

namespace kelm {

void installMenuHooks() {
    BattleHooks::bannerHide = [] { ReklamScript::BannerGizle(); };
    BattleHooks::showVideoAd = [] { ReklamScript::ShowVideoAd(); };
    BattleHooks::showInterstitial = [] { ReklamScript::InsterstitialGoster(); };
    BattleHooks::settingsMenu = []() -> SceneObject* { return Settings::settingsMenu.get(); };
    setHousePromoSource(menu::housePromotions);
}

void registerMenuTypes() {
    installMenuHooks();
    if (TypeRegistry::instance().find("menuManager")) return;
    registerAdsGameTypes();

    registerComponent<menuManager>("menuManager")
        .field("menuTapSfx", &menuManager::menuTapSfx)
        .field("objectTapped", &menuManager::objectTapped)
        .field("subject", &menuManager::subject)
        .field("body", &menuManager::body)
        .method("StartLevels", &menuManager::StartLevels)
        .method("StartMultiPlayerManu", &menuManager::StartMultiPlayerManu)
        .method("BackToQuit", &menuManager::BackToQuit)
        .method("OnAndroidTextSharingClick", &menuManager::OnAndroidTextSharingClick);
    registerComponent<ONOFFSELECT>("ONOFFSELECT")
        .field("menuTapSfx", &ONOFFSELECT::menuTapSfx)
        .field("objectTapped", &ONOFFSELECT::objectTapped);
    registerComponent<levelselectmanager>("levelselectmanager")
        .field("menuTapSfx", &levelselectmanager::menuTapSfx)
        .field("LoadingBar", &levelselectmanager::LoadingBar)
        .field("LevelSlider", &levelselectmanager::LevelSlider)
        .field("progressText", &levelselectmanager::progressText)
        .field("objectTapped", &levelselectmanager::objectTapped)
        .method("StarGame", &levelselectmanager::StarGame)
        .method("home", &levelselectmanager::home);
    registerComponent<quitmenu>("quitmenu")
        .field("menuTapSfx", &quitmenu::menuTapSfx)
        .field("objectTapped", &quitmenu::objectTapped)
        .method("Quit", &quitmenu::Quit)
        .method("NoButton", &quitmenu::NoButton)
        .method("RateUs", &quitmenu::RateUs)
        .method("Ad1", &quitmenu::Ad1)
        .method("Ad2", &quitmenu::Ad2)
        .method("Ad3", &quitmenu::Ad3)
        .method("Ad4", &quitmenu::Ad4);
    registerComponent<levelmenu>("levelmenu")
        .field("pausemenu", &levelmenu::pausemenu)
        .method("home", &levelmenu::home)
        .method("replay", &levelmenu::replay)
        .method("nextlevel", &levelmenu::nextlevel)
        .method("gameContinue", &levelmenu::gameContinue);
    registerComponent<BACKTOMENU>("BACKTOMENU").field("menuTapSfx", &BACKTOMENU::menuTapSfx);
    registerComponent<SplashScreen>("SplashScreen")
        .field("loadingspinner", &SplashScreen::loadingspinner);
    registerComponent<nowLoading>("nowLoading")
        .field("fadeFlag", &nowLoading::fadeFlag)
        .staticField("canFade", &nowLoading::canFade);
    registerComponent<musicPlayerAlwaysAlive>("musicPlayerAlwaysAlive")
        .field("musicPlayerObject", &musicPlayerAlwaysAlive::musicPlayerObject)
        .staticField("initFirstInstance", &musicPlayerAlwaysAlive::initFirstInstance);
    registerComponent<musicPlayer>("musicPlayer");
    registerComponent<SceneTune>("SceneTune").field("clip", &SceneTune::clip);
    registerComponent<LockUnlockButton>("LockUnlockButton");
    registerComponent<Shop>("Shop")
        .field("shopButton", &Shop::shopButton)
        .field("buttonPanel", &Shop::buttonPanel)
        .field("unlockButton", &Shop::unlockButton)
        .field("unitPrice", &Shop::unitPrice)
        .field("gemsLabel", &Shop::gemsLabel)
        .field("unitNameLabel", &Shop::unitNameLabel)
        .field("damageLabel", &Shop::damageLabel)
        .field("healthLabel", &Shop::healthLabel)
        .field("rangeLabel", &Shop::rangeLabel)
        .field("speedLabel", &Shop::speedLabel)
        .field("unlockedColor", &Shop::unlockedColor)
        .field("unlockableColor", &Shop::unlockableColor)
        .field("lockedColor", &Shop::lockedColor)
        .field("gemAmount", &Shop::gemAmount, limits::kNonNegative)
        .field("maxDefeatGems", &Shop::maxDefeatGems, limits::kNonNegative)
        .field("gemsVictory", &Shop::gemsVictory, limits::kNonNegative)
        .field("gemLabel", &Shop::gemLabel)
        .field("unitsButton", &Shop::unitsButton)
        .field("gemCounts", &Shop::gemCounts, limits::kNonNegative)
        .field("selected", &Shop::selected)
        .field("gems", &Shop::gems, limits::kNonNegative)
        .field("assignedGems", &Shop::assignedGems, limits::kNonNegative)
        .method("openPanel", &Shop::openPanel)
        .method("closePanel", &Shop::closePanel)
        .method("unlock", &Shop::unlock)
        .method("addGems", &Shop::addGems)
        .method("updateGemsLabel", &Shop::updateGemsLabel);
    registerComponent<Settings>("Settings")
        .field("multiplayer", &Settings::multiplayer)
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
    registerComponent<StartMenuPanel>("StartMenuPanel")
        .field("titleText", &StartMenuPanel::titleText)
        .field("missionText", &StartMenuPanel::missionText)
        .method("startBattle", &StartMenuPanel::startBattle)
        .method("openShop", &StartMenuPanel::openShop);
    registerComponent<MenuLabel>("MenuLabel")
        .field("target", &MenuLabel::target)
        .field("offset", &MenuLabel::offset);
}

}  // namespace kelm
