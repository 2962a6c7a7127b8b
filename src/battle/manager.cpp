/*
 * Runs one battle from set-up to result. Awake looks up the HUD objects by name, start resets the
 * shared state, measures both castles as the full mark for the bars and starts the battle, and
 * update then tallies, judges and refreshes the HUD each frame. Results travel through the static
 * flags gameOver and victory: whoever sets one, update opens the matching panel. The flags and the
 * kill count outlive the scene, so start has to clear them before the first update.
 */
#include "battle/manager.h"

#include "battle/castle.h"
#include "battle/enemy_spawn_data.h"
#include "battle/hooks.h"
#include "battle/player_command.h"
#include "battle/progress_keys.h"
#include "platform/app/log.h"
#include "platform/audio/audio_source.h"
#include "platform/core/decimal.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/prefs/prefs_store.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace kelm {

namespace {
bool shown(const Ref<SceneObject>& o) {
    return o && o->activeInHierarchy();
}
// Passes true to search inactive children too, so a label can be set while it is hidden.
Text* textIn(const Ref<SceneObject>& o) {
    return o ? o->getComponentInChildren<Text>(true) : nullptr;
}
}  // namespace

// ---------------------------------------------------------------- set-up

void Manager::awake() {
    World& w = world();
    characterButtons = findByName(w, "Character panel");
    showHideUnitsButton = findByName(w, "Show/hide units");
    showHideMinimapButton = findByName(w, "Show/hide minimap");
    playerCastleStrengthText = findByName(w, "Player castle strength text");
    enemyCastleStrengthText = findByName(w, "Enemy castle strength text");
    playerCastleStrengthBar = findByName(w, "Player castle strength bar");
    enemyCastleStrengthBar = findByName(w, "Enemy castle strength bar");
    SceneObject* mmc = findByName(w, "Minimap camera");
    miniMapCamera = mmc ? mmc->getComponent<Camera>() : nullptr;
    GameOverMenu = findByName(w, "Game over panel");
    VictoryMenu = findByName(w, "Victory panel");
    GamePanel = findByName(w, "Game panel");
    missionPanel = findByName(w, "Mission");
    // Without a start menu in the content, the shared reference is left as it was.
    if (startMenu) StartMenu = startMenu;
}

void Manager::start() {
    // The slider takes over the camera's present zoom, so the first setMinimapSize does not make
    // the view jump.
    if (minimapZoomSlider && miniMapCamera)
        minimapZoomSlider->setValue(miniMapCamera->orthographicSize);
    // A finished battle leaves the time scale at 0, and a reloaded scene would otherwise begin
    // frozen.
    Time::setTimeScale(1);
    setShown(GameOverMenu, false);
    setShown(VictoryMenu, false);
    setShown(GamePanel, false);
    // A flag left over from the last battle would open its result panel on the first update.
    gameOver = false;
    victory = false;
    enemiesKilled = 0;
    GetCastleStrength();
    // These totals are the divisors for strengthFill, so they must be taken before any damage is
    // done.
    playerCastleStrengthStart = playerCastleStrength;
    enemyCastleStrengthStart = enemyCastleStrength;
    missionSentence = goalSentence(destroyCastle, killEnemies, timeSeconds);
    if (missionPanel)
        if (SceneObject* goal = missionPanel->findChild("Mission goal"))
            if (auto* t = goal->getComponent<Text>())
                t->text = panelText(destroyCastle, killEnemies, timeSeconds);
    BattleHooks::run(BattleHooks::bannerHide);
    startGame();
}

// ---------------------------------------------------------------- frame step

void Manager::update() {
    // Comes first because the labels, the bars and both result checks below use this frame's
    // totals.
    GetCastleStrength();

    // The cast drops the fraction, so 12.9 shows as 12.
    if (Text* t = textIn(playerCastleStrengthText))
        t->text = std::to_string(static_cast<long long>(playerCastleStrength));
    if (Text* t = textIn(enemyCastleStrengthText))
        t->text = std::to_string(static_cast<long long>(enemyCastleStrength));
    if (enemyCastleStrengthBar)
        if (auto* img = enemyCastleStrengthBar->getComponent<Image>())
            img->fillAmount = strengthFill(enemyCastleStrength, enemyCastleStrengthStart);
    if (playerCastleStrengthBar)
        if (auto* img = playerCastleStrengthBar->getComponent<Image>())
            img->fillAmount = strengthFill(playerCastleStrength, playerCastleStrengthStart);

    // Scaled time, so the clock behind the time goal stands still while the battle is frozen.
    time += Time::deltaTime();

    // A total of 0 also arises when no castle piece is found, so a scene without a "Player Castle"
    // object holding a Castle is lost on its first update.
    if (playerCastleStrength <= 0) {
        Time::setTimeScale(0);
        gameOver = true;
    }

    // The castle goal wins alone, whatever else is set. Kill and time goals set together must both
    // be met: with 20 kills and 60 seconds, the 20th kill at 45 seconds does not win until the
    // clock has passed 60. A kill or time goal set alone needs only itself. With no goal set, the
    // battle cannot be won here.
    bool won = false;
    if (destroyCastle && enemyCastleStrength <= 0)
        won = true;
    else if (killEnemies > 0 && enemiesKilled >= killEnemies && timeSeconds > 0 &&
             time > timeSeconds)
        won = true;
    else if (timeSeconds > 0 && time > timeSeconds && killEnemies <= 0)
        won = true;
    else if (killEnemies > 0 && timeSeconds <= 0 && enemiesKilled >= killEnemies)
        won = true;
    if (won) {
        Time::setTimeScale(0);
        victory = true;
    }

    // The flag stays set, so the activeSelf test is what limits the hook to the moment the panel
    // opens.
    if (gameOver && GameOverMenu && !GameOverMenu->activeSelf()) {
        GameOverMenu->setActive(true);
        BattleHooks::run(BattleHooks::showVideoAd);
    }
    // The unlock rule hangs on the panel opening: it runs once per opening, and not at all in a
    // scene without a victory panel.
    if (victory && VictoryMenu && !VictoryMenu->activeSelf()) {
        VictoryMenu->setActive(true);
        applyUnlockRule();
        BattleHooks::run(BattleHooks::showInterstitial);
    }

    setShown(GamePanel, true);

    // showMinimap holds the player's wish and is left untouched while a menu covers the battle, so
    // the map comes back by itself when the menu closes.
    if (Minimap) {
        // The hook may be unset, so it is tested before the call.
        SceneObject* settings = BattleHooks::settingsMenu ? BattleHooks::settingsMenu() : nullptr;
        bool blocked = shown(StartMenu) || (settings && settings->activeInHierarchy()) ||
                       shown(GameOverMenu) || shown(VictoryMenu);
        Minimap->setActive(showMinimap && !blocked);
    }
}

void Manager::GetCastleStrength() {
    // Kept between calls so the per-frame tally can reuse its memory.
    static thread_local std::vector<SceneObject*> segments;
    enemyCastleStrength = 0;
    playerCastleStrength = 0;
    world().findWithTag("Enemy Castle", segments);
    for (SceneObject* s : segments)
        if (auto* c = s->getComponent<Castle>())
            if (c->lives > 0) enemyCastleStrength += c->lives;
    world().findWithTag("Player Castle", segments);
    for (SceneObject* s : segments)
        if (auto* c = s->getComponent<Castle>())
            if (c->lives > 0) playerCastleStrength += c->lives;
}

// 30 left of 120 gives 0.25. The zero test avoids a division by 0, and the result is not capped,
// so strength above the start gives more than 1.
float Manager::strengthFill(float now, float start) {
    return start > 0 ? now / start : 0.0f;
}

// Only winning the highest open level, or one above it, opens another. With "3" stored, winning
// level 3 stores "4", while replaying level 1 changes nothing. With nothing stored, any victory
// stores "2". A current level that is empty or unreadable leaves a stored value alone.
void Manager::applyUnlockRule() {
    PrefsStore& prefs = PrefsStore::current();
    const std::string U = prefs.getString(progress::kUnlockedLevel);
    const std::string C = prefs.getString(progress::kCurrentLevel);
    if (!U.empty() && !C.empty()) {
        const int u = unlockedLevelFrom(U);
        auto c = parseDecimal(C);
        if (c && *c >= u) prefs.setString(progress::kUnlockedLevel, std::to_string(u + 1));
    }
    if (U.empty()) prefs.setString(progress::kUnlockedLevel, "2");
}

int Manager::unlockedLevelFrom(std::string_view stored) {
    auto u = parseDecimal(stored);
    // A stored "0" also gives 1, so callers can rely on at least one open level.
    return u && *u > 1 ? *u : 1;
}

int Manager::unlockedLevel() {
    const std::string U = PrefsStore::current().getString(progress::kUnlockedLevel);
    static std::string warnedFor;  // one line per odd value, not one per level button
    // An empty value is the normal state before the first victory and gives no warning. Only the
    // last odd value is remembered, so a different one warns again.
    if (!U.empty() && !parseDecimal(U) && U != warnedFor) {
        warnedFor = U;
        log::warn(std::string("\"") + progress::kUnlockedLevel + "\" holds \"" + log::printable(U, 40) +
                  "\", not a level number; only level 1 is open");
    }
    return unlockedLevelFrom(U);
}

// With destroyCastle set the result is empty even if other goals exist; panelText words that case.
std::string Manager::goalSentence(bool destroyCastle, int killEnemies, int timeSeconds) {
    if (destroyCastle) return "";
    const bool kill = killEnemies > 0, hold = timeSeconds > 0;
    if (kill && hold)
        return "- Kill " + std::to_string(killEnemies) + " enemies. \n- Battle at least " +
               std::to_string(timeSeconds) + " seconds.";
    if (kill) return "Kill " + std::to_string(killEnemies) + " enemies.";
    if (hold) return "Battle at least " + std::to_string(timeSeconds) + " seconds.";
    return "";
}

std::string Manager::panelText(bool destroyCastle, int killEnemies, int timeSeconds) {
    if (!destroyCastle) return goalSentence(false, killEnemies, timeSeconds);
    // Passes false on purpose, since true would return an empty sentence and hide the other goals.
    // The "Or:" below matches update, where the castle goal wins without them.
    std::string others = goalSentence(false, killEnemies, timeSeconds);
    if (others.empty()) return "Destroy the enemy castle.";
    return "Destroy the enemy castle.\nOr:\n" + others;
}

// ---------------------------------------------------------------- HUD operations

void Manager::openMissionPanel() {
    setShown(missionPanel, true);
}

void Manager::endGame() {
    SceneManager::loadScene("levelselect");
}

// Only freezes the battle and sets the flag; the next update opens the panel.
void Manager::surrender() {
    Time::setTimeScale(0);
    gameOver = true;
}

void Manager::showHideUnits() {
    if (!characterButtons) return;
    characterButtons->setActive(!characterButtons->activeSelf());
    // Read after the switch, so the label shows what the next press does: "-" hides, "+" shows.
    if (Text* t = textIn(showHideUnitsButton)) t->text = characterButtons->activeSelf() ? "-" : "+";
}

// Flips the wish only; update shows or hides the map itself.
void Manager::showHideMinimap() {
    showMinimap = !showMinimap;
    if (Text* t = textIn(showHideMinimapButton)) t->text = showMinimap ? "-" : "+";
}

void Manager::setMinimapSize() {
    if (miniMapCamera && minimapZoomSlider)
        miniMapCamera->orthographicSize = minimapZoomSlider->value();
}

// Does nothing without an AudioSource on this object. While a sound is still playing, play() is
// not called again, so quick presses do not restart it.
void Manager::playSfx(const Asset<AudioClip>& _sfx) {
    auto* s = gameObject().getComponent<AudioSource>();
    if (!s) return;
    s->clip = _sfx;
    if (!s->isPlaying()) s->play();
}

void Manager::playSfxNamed(std::string clipName) {
    Asset<AudioClip> clip;
    clip.name = clipName;
    try {
        clip.ptr = AudioClips::find(clipName);
    } catch (const std::exception&) {
        return;  // a broken recipe plays nothing
    }
    if (clip) playSfx(clip);
}

// Loads the active scene again; start in the new scene resets the flags and the time scale.
void Manager::restart() {
    SceneManager::loadScene(world().activeSceneName());
}

// Called at the end of start and also bound for widgets. Each call notifies the listener again;
// without a listener the battle simply runs.
void Manager::startGame() {
    Time::setTimeScale(1);
    if (auto* c = gameObject().getComponent<BattleStartListener>()) c->onBattleStart();
}

// The strings are the names content uses, so a member can be renamed in C++ but its string must
// stay. "playSfx" is bound to playSfxNamed, because content passes a clip name.
void Manager::describe(TypeBuilder<Manager>& t) {
    t.field("destroyCastle", &Manager::destroyCastle)
        .field("killEnemies", &Manager::killEnemies, limits::kNonNegative)
        .field("timeSeconds", &Manager::timeSeconds, limits::kNonNegative)
        .field("Minimap", &Manager::Minimap)
        .field("minimapZoomSlider", &Manager::minimapZoomSlider)
        .field("GameOverMenu", &Manager::GameOverMenu)
        .field("VictoryMenu", &Manager::VictoryMenu)
        .field("GamePanel", &Manager::GamePanel)
        .field("characterButtons", &Manager::characterButtons)
        .field("showMinimap", &Manager::showMinimap)
        .field("showHideUnitsButton", &Manager::showHideUnitsButton)
        .field("showHideMinimapButton", &Manager::showHideMinimapButton)
        .field("playerCastleStrengthText", &Manager::playerCastleStrengthText)
        .field("enemyCastleStrengthText", &Manager::enemyCastleStrengthText)
        .field("playerCastleStrengthBar", &Manager::playerCastleStrengthBar)
        .field("enemyCastleStrengthBar", &Manager::enemyCastleStrengthBar)
        .field("miniMapCamera", &Manager::miniMapCamera)
        .field("missionPanel", &Manager::missionPanel)
        .field("playerCastleStrengthStart", &Manager::playerCastleStrengthStart, limits::kNonNegative)
        .field("enemyCastleStrengthStart", &Manager::enemyCastleStrengthStart, limits::kNonNegative)
        .field("playerCastleStrength", &Manager::playerCastleStrength, limits::kNonNegative)
        .field("enemyCastleStrength", &Manager::enemyCastleStrength, limits::kNonNegative)
        .field("time", &Manager::time, limits::kNonNegative)
        .field("startMenu", &Manager::startMenu)
        .field("missionSentence", &Manager::missionSentence)
        .staticField("enemiesKilled", &Manager::enemiesKilled)
        .staticField("gameOver", &Manager::gameOver)
        .staticField("victory", &Manager::victory)
        .staticField("StartMenu", &Manager::StartMenu)
        .method("openMissionPanel", &Manager::openMissionPanel)
        .method("endGame", &Manager::endGame)
        .method("surrender", &Manager::surrender)
        .method("showHideUnits", &Manager::showHideUnits)
        .method("showHideMinimap", &Manager::showHideMinimap)
        .method("setMinimapSize", &Manager::setMinimapSize)
        .method("playSfx", &Manager::playSfxNamed)
        .method("restart", &Manager::restart)
        .method("startGame", &Manager::startGame)
        .method("GetCastleStrength", &Manager::GetCastleStrength);
}

}  // namespace kelm
