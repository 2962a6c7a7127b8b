// The player's command of a single-player battle, on the scene object "Manager": gold, the unit
// buttons and deployment, selection and move orders, and the bomb.
//
// One frame, in order: bomb charge; gold text; the pointer ray; a primary press (gold warning,
// deployment, bomb drop or cancel); the bomb aim marker; the selection rectangle; the unit list
// and the deselect and selection-mode keys; the button tint. The rectangle itself is drawn and
// applied in the immediate-mode pass.
#pragma once

#include <string>
#include <vector>

#include "battle/player_command.h"
#include "command/key_field.h"
#include "command/troop.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/world.h"
#include "platform/physics/physics.h"
#include "platform/ui/gui.h"
#include "platform/ui/sprite.h"

namespace kelm {

class CharacterManager : public Behaviour, public BattleStartListener {
public:
    static void describe(TypeBuilder<CharacterManager>& t);  // its content fields and methods
    static inline int startGold = 0;  // nothing assigns it: battles start with 0 gold
    GuiStyle rectangleStyle;          // the selection rectangle's look
    Template newUnitEffect;           // played where a unit is deployed
    Asset<Sprite> cursorTexture;      // pointer image in normal mode
    Asset<Sprite> cursorTexture1;     // pointer image in selection mode
    bool highlightSelectedButton = true;
    Color buttonHighlight{1, 0.85f, 0.2f, 1};
    Template button;                 // one unit button: Image, Outline, buttonStats, child "Stats"
    float bombLoadingSpeed = 0.05f;  // charge per second (1 = full)
    float BombRange = 10;  // kill-zone diameter, world units; also the marker's cone angle
    Template bombExplosion;
    KeyField deselectKey{KeyCode::Escape};
    std::vector<Troop> troops;  // the deployable types, in button order
    // Shared with the units, stored by the battle (battle/player_command.h).
    static inline Vec3& clickedPos = PlayerCommand::clickedPos;
    static inline int& gold = PlayerCommand::gold;
    static inline Ref<SceneObject>& target = PlayerCommand::moveMarker;  // the move-order marker "target"
    Vec2 mouseDownPos{}, mouseLastPos{};
    bool visible = false;
    bool isDown = false;
    std::vector<Ref<SceneObject>> knights;
    int selectedUnit = 0;
    Ref<SceneObject> goldText;         // "gold text"
    Ref<SceneObject> goldWarning;      // "gold warning"
    Ref<SceneObject> addedGoldText;    // "added gold text"
    Ref<SceneObject> characterList;    // "Character buttons"
    Ref<SceneObject> characterParent;  // "Characters", made at set-up
    Ref<SceneObject> selectButton;     // "Character selection button"
    Ref<SceneObject> bombLoadingBar;   // "Bomb button"
    float bombProgress = 0;
    bool isPlacingBomb = false;
    Ref<SceneObject> bombRange;  // "Bomb range"
    static inline bool selectionMode = false;

    // Units deployed in the process's current battle (for run reports).
    static inline int unitsDeployed = 0;

    // Gold added by each income tick, and the ticks' timing.
    static constexpr int kIncome = 10;
    static constexpr float kFirstIncome = 1, kIncomeInterval = 5;

    void awake() override;
    void start() override;
    void update() override;
    // The button tint, after the income timer and the units' frame steps have paid this frame's
    // gold, so a button turns white in the very frame gold reaches its cost.
    void lateUpdate() override;
    void onGui() override;

    void addCharacterButtons();
    // The battle controller's start: builds the unit buttons.
    void onBattleStart() override { addCharacterButtons(); }
    // Builds the button of troop `i` under the unit list, as addCharacterButtons does; also used
    // when a type is unlocked after the buttons were built. Null when it cannot be built.
    SceneObject* buildTroopButton(size_t i, bool outlined);
    void selectUnit(int unit);
    void AddGold();
    void selectCharacters();
    void placeBomb();

    // The text of a unit button's statistics panel: name, cost, lives and damage.
    static std::string describeTroop(const Troop& t);
    // The cost of the chosen type; 0 when the troop list is empty or the index is out of range.
    int selectedCost() const;
    // The rectangle in GUI coordinates (origin top-left) between the two drag corners.
    static Rect guiRect(Vec2 a, Vec2 b, float screenHeight);
    // The pointer: the first touch on a touch screen, else the mouse.
    static Vec2 pointerPosition();
    static bool primaryDown();
    static bool primaryUp();

private:
    Routine addedGoldSequence();
    Routine goldWarningSequence();
    void deploy(const RaycastHit& hit);
    void dropBomb(const RaycastHit& hit);
    void clearSelection();
    bool mobilePresent() const;
};

// A rotation that turns `from` onto `to` by the shortest arc (both need not be unit length).
Quat fromToRotation(Vec3 from, Vec3 to);

}  // namespace kelm
