// The level select: the level buttons call StarGame with their level, which records it as the
// current level and loads the battle scene in the background behind a loading bar with a
// percentage; home() and the back key return to the main menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_clip.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"

namespace kelm {

class Slider;
class Text;
struct AsyncOperation;

class levelselectmanager : public Behaviour {
public:
    static void describe(TypeBuilder<levelselectmanager>& t);  // its content fields and methods
    Asset<AudioClip> menuTapSfx;   // designer
    Ref<Slider> LoadingBar;        // designer
    Ref<SceneObject> LevelSlider;  // designer: the level list
    Ref<Text> progressText;        // designer
    Ref<SceneObject> objectTapped;

    static constexpr float kQuitWait = 0.5f;
    // The background load reports 0.9 when the scene is built and waits to be switched in.
    static constexpr float kLoadedProgress = 0.9f;

    void awake() override;
    void start() override;
    void update() override;

    void StarGame(std::string currentLevel);
    void home();

    void playSfx(const Asset<AudioClip>& _sfx);
    Routine loadLevel(std::string scene);
    Routine quitLevel(std::string scene);

    // The progress text for a reported progress: "50%" for 0.45.
    static std::string progressLabel(float reported);
    // Every progress text shown in this run, in order (the headless summary reports them).
    static inline std::vector<std::string> progressShown;

private:
    SceneObject* loadingBarObject() const;
};

}  // namespace kelm
