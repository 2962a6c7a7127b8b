// The controller of one single-player battle, on the scene object "Manager" beside the player's
// CharacterManager. It tallies both castles every frame, shows their strength, checks the
// level's mission goals and the defeat rule, freezes the battle when a result is reached, opens
// the result panels, raises the level progress on a victory and serves the HUD's buttons.
#pragma once

#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"
#include "platform/render/camera.h"
#include "platform/ui/slider.h"

namespace kelm {

class Manager : public Behaviour {
public:
    static void describe(TypeBuilder<Manager>& t);  // its content fields and methods
    // --- mission goals (content, or the level table through LevelMission) ---
    bool destroyCastle = false;  // destroying the enemy castle wins
    int killEnemies = 0;         // enemies to kill; 0 or less: no kill goal
    int timeSeconds = 0;         // seconds to hold out; 0 or less: no time goal
    Ref<SceneObject> Minimap;
    Ref<Slider> minimapZoomSlider;
    // --- found by name at set-up (inactive objects too) ---
    Ref<SceneObject> GameOverMenu;      // "Game over panel"
    Ref<SceneObject> VictoryMenu;       // "Victory panel"
    Ref<SceneObject> GamePanel;         // "Game panel"
    Ref<SceneObject> characterButtons;  // "Character panel"
    bool showMinimap = false;
    Ref<SceneObject> showHideUnitsButton;       // "Show/hide units"
    Ref<SceneObject> showHideMinimapButton;     // "Show/hide minimap"
    Ref<SceneObject> playerCastleStrengthText;  // "Player castle strength text"
    Ref<SceneObject> enemyCastleStrengthText;   // "Enemy castle strength text"
    Ref<SceneObject> playerCastleStrengthBar;   // "Player castle strength bar"
    Ref<SceneObject> enemyCastleStrengthBar;    // "Enemy castle strength bar"
    Ref<Camera> miniMapCamera;                  // the camera of "Minimap camera"
    Ref<SceneObject> missionPanel;              // "Mission"
    float playerCastleStrengthStart = 0;
    float enemyCastleStrengthStart = 0;
    float playerCastleStrength = 0;
    float enemyCastleStrength = 0;
    float time = 0;  // battle time, scaled seconds

    // Content: the battle's start menu, if the scene has one; copied into StartMenu at set-up.
    Ref<SceneObject> startMenu;
    // The goal sentence composed at start-up.
    std::string missionSentence;

    // --- shared battle state, one per process ---
    static inline int enemiesKilled = 0;
    static inline bool gameOver = false;
    static inline bool victory = false;
    static inline Ref<SceneObject> StartMenu;

    void awake() override;
    void start() override;
    void update() override;

    // HUD operations (bound to widgets in the content).
    void openMissionPanel();
    void endGame();
    void surrender();
    void showHideUnits();
    void showHideMinimap();
    void setMinimapSize();
    void playSfx(const Asset<AudioClip>& _sfx);
    void playSfxNamed(std::string clipName);  // the binding form of playSfx
    void restart();
    void startGame();
    void GetCastleStrength();

    // "Kill N enemies." and so on; empty when destroyCastle is set or there is no goal.
    static std::string goalSentence(bool destroyCastle, int killEnemies, int timeSeconds);
    // What the mission panel shows: the goal sentence, or "Destroy the enemy castle." (with the
    // other goals after it when there are any).
    static std::string panelText(bool destroyCastle, int killEnemies, int timeSeconds);
    // The unlock rule applied when the victory panel first opens. A stored highest level that
    // does not read as one (see unlockedLevel) counts as 1, so winning still opens level 2.
    static void applyUnlockRule();
    // The highest level that may be started, from "KelmUnlockedLevel": its decimal integer, at
    // least 1 (level 1 is always open). A value that is not a decimal integer (" 5", "5.7",
    // "abc", more digits than an int holds) reads as absent, that is 1, with one warning. The
    // level buttons and the victory rule both go by it, so what shows open is what can start.
    static int unlockedLevel();
    static int unlockedLevelFrom(std::string_view stored);
    // Fill of a strength bar; 0 when the side had no strength at the start.
    static float strengthFill(float now, float start);
};

}  // namespace kelm
