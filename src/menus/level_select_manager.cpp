/*
 * Lets the player pick a level and shows the progress while the game scene loads. StarGame swaps
 * the level list for the loading bar, stores the chosen level and starts loadLevel, which polls
 * the asynchronous load once a frame. List and bar are shown in turn: awake shows the list,
 * StarGame the bar, and a failed load brings the list back. The back key leaves through quitLevel,
 * with a fade and a wait instead of a bar.
 */
#include "menus/level_select_manager.h"

#include "battle/progress_keys.h"
#include "menu_common.h"
#include "menus/now_loading.h"
#include "platform/core/type_registry.h"
#include "platform/prefs/prefs_store.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/slider.h"
#include "platform/ui/text.h"

namespace kelm {

// The reference is to the Slider component, but hiding the bar needs the object that carries it.
// Null when no slider is set, which the callers check.
SceneObject* levelselectmanager::loadingBarObject() const {
    Slider* s = LoadingBar.get();
    return s ? s->owner() : nullptr;
}

void levelselectmanager::awake() {
    menu::screenAwake(objectTapped);
    if (SceneObject* l = LevelSlider.get()) l->setActive(true);
    if (SceneObject* b = loadingBarObject()) b->setActive(false);
}

void levelselectmanager::start() {
    menu::screenStart();
}

void levelselectmanager::update() {
    if (menu::backKeyPressed()) startRoutine("quitLevel", quitLevel("menu"));
}

void levelselectmanager::StarGame(std::string currentLevel) {
    if (SceneObject* l = LevelSlider.get()) l->setActive(false);
    if (SceneObject* b = loadingBarObject()) b->setActive(true);
    // Stored before the load is requested, so the choice is already in the store when the game
    // scene starts.
    PrefsStore::current().setString(progress::kCurrentLevel, currentLevel);
    startRoutine("loadLevel", loadLevel("GameScene"));
}

void levelselectmanager::home() {
    SceneManager::loadScene("menu");
}

void levelselectmanager::playSfx(const Asset<AudioClip>& _sfx) {
    menu::playSfx(*this, _sfx);
}

std::string levelselectmanager::progressLabel(float reported) {
    // The reported value counts as complete at kLoadedProgress, so it is rescaled to 0..1 first.
    // Half of kLoadedProgress gives 0.5 and the label "50%"; anything above it stays at "100%".
    float progress = clamp01(reported / kLoadedProgress);
    return menu::formatFloat(progress * 100) + "%";
}

Routine levelselectmanager::loadLevel(std::string scene) {
    playSfx(menuTapSfx);
    std::shared_ptr<AsyncOperation> op = SceneManager::loadSceneAsync(scene);
    // A load that failed has been reported by the scene manager; the screen stays usable.
    while (!op->isDone && !op->failed) {
        float progress = clamp01(op->progress / kLoadedProgress);
        if (Slider* s = LoadingBar.get()) s->setValue(progress);
        std::string label = progressLabel(op->progress);
        // Records a label only when it differs from the last one, so a load that stands at one
        // value for many frames adds a single entry.
        if (progressShown.empty() || progressShown.back() != label) progressShown.push_back(label);
        if (Text* t = progressText.get()) t->text = label;
        // Gives control back until the next frame; without it the loop would never let the screen
        // redraw.
        co_await NextFrame{};
    }
    // Undoes the swap made by StarGame, so the player can choose a level again.
    if (op->failed) {
        if (SceneObject* l = LevelSlider.get()) l->setActive(true);
        if (SceneObject* b = loadingBarObject()) b->setActive(false);
    }
}

Routine levelselectmanager::quitLevel(std::string scene) {
    playSfx(menuTapSfx);
    nowLoading::canFade = true;
    co_await Wait(kQuitWait);
    SceneManager::loadScene(scene);
}

void levelselectmanager::describe(TypeBuilder<levelselectmanager>& t) {
    t.field("menuTapSfx", &levelselectmanager::menuTapSfx)
        .field("LoadingBar", &levelselectmanager::LoadingBar)
        .field("LevelSlider", &levelselectmanager::LevelSlider)
        .field("progressText", &levelselectmanager::progressText)
        .field("objectTapped", &levelselectmanager::objectTapped)
        .method("StarGame", &levelselectmanager::StarGame)
        .method("home", &levelselectmanager::home);
}

}  // namespace kelm
