// The unit shop of the battle scene (on the object "Unit shop", whose child "shop panel" opens
// and closes). It lists every troop of the battle's CharacterManager, shows the selected type's
// name and statistics, sells unlocks for gems, and pays the gems of the battle: a capped amount
// per second of running battle time at a defeat, a fixed award at a victory.
//
// Stored: "gems" (int balance) and "unit" + troop index (int, 1 = unlocked; index 0 is always
// unlocked). A troop priced below 1 gem unlocks itself when the shop starts.
//
// A type unlocked while the battle runs gets its deployment button at once (the battle builds
// the buttons of the unlocked types when it starts; this adds the one that was missing, in troop
// order, and never a second button for a type that has one).
#pragma once

#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace kelm {

class CharacterManager;
class Text;

class Shop : public Behaviour {
public:
    static void describe(TypeBuilder<Shop>& t);  // its content fields and methods
    // Designer fields.
    Ref<SceneObject> shopButton;  // one list entry: Button, Image, Outline
    Ref<SceneObject> buttonPanel;
    Ref<SceneObject> unlockButton;  // Button, Image, a Text child
    Ref<SceneObject> unitPrice;     // with a Text child
    Ref<Text> gemsLabel;
    Ref<Text> unitNameLabel, damageLabel, healthLabel, rangeLabel, speedLabel;
    Color unlockedColor{0.3f, 0.7f, 0.35f, 1};
    Color unlockableColor{0.85f, 0.65f, 0.15f, 1};
    Color lockedColor{0.45f, 0.45f, 0.48f, 1};
    float gemAmount = 0;
    int maxDefeatGems = 0;
    int gemsVictory = 0;
    Ref<SceneObject> gemLabel;     // pop-up with a Text child
    Ref<SceneObject> unitsButton;  // the start menu's button that opens the shop
    std::vector<int> gemCounts;    // price of each troop index
    // Set by code.
    Ref<CharacterManager> manager;
    int selected = 0;
    Ref<SceneObject> selectedButton;
    float gems = 0;
    bool assignedGems = false;

    static constexpr Color kLockedEntryTint{0.7f, 0.7f, 0.7f, 1};

    void start() override;
    void update() override;

    void openPanel();
    void closePanel();
    void unlock();
    void addGems(int gemCount);
    void updateGemsLabel();

    // The stored key of a troop index: "unit3".
    static std::string unitKey(int index);
    static bool isUnlocked(int index);

private:
    void changeSelection(int unit, SceneObject* button);
    void setUnlockButton(bool clickable, Color tint, const char* caption);
    void addDeploymentButton(int index);
    int price(int index) const;
};

}  // namespace kelm
