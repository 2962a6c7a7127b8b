/*
 * Fills a panel with one button per troop type, shows the picked type's figures, takes gems for it
 * and pays gems out when a battle ends. start() builds the entries from CharacterManager's troops;
 * a click runs changeSelection, which records the pick and sets up the unlock button, and unlock()
 * acts on that recorded pick. The balance and the unlock flags live in PrefsStore, while the
 * member `gems` is just the running total of this battle. update() turns that total, or the
 * victory sum, into a balance change through addGems.
 */
#include "menus/shop.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "battle/character.h"
#include "battle/manager.h"
#include "command/character_manager.h"
#include "menu_common.h"
#include "platform/app/log.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/nav/nav_agent.h"
#include "platform/prefs/prefs_store.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/outline.h"
#include "platform/ui/text.h"

namespace kelm {

namespace {
void setChildText(SceneObject* o, const std::string& s) {
    if (!o) return;
    if (auto* t = o->getComponentInChildren<Text>(true)) t->text = s;
}
void setText(const Ref<Text>& t, const std::string& s) {
    if (Text* p = t.get()) p->text = s;
}
}  // namespace

// Troop 3 has the key "unit3". The number is the troop's place in CharacterManager::troops, so
// reordering that list would give stored unlocks to other types.
std::string Shop::unitKey(int index) {
    return "unit" + std::to_string(index);
}

// Troop 0 counts as owned whatever the store holds; for the others a non-zero value means owned.
bool Shop::isUnlocked(int index) {
    return index == 0 || PrefsStore::current().getInt(unitKey(index)) != 0;
}

// With three prices in gemCounts, index 3 or -1 gives INT_MAX, which start() does not take for
// free and changeSelection shows as a dash.
int Shop::price(int index) const {
    if (index >= 0 && index < static_cast<int>(gemCounts.size()))
        return gemCounts[static_cast<size_t>(index)];
    // The content owes a price per troop; a missing one must not hand the troop out for free.
    log::error("Unit shop: no price for troop " + std::to_string(index) + " in gemCounts");
    return INT_MAX;
}

void Shop::start() {
    CharacterManager* cm = world().findObjectOfType<CharacterManager>();
    // Without a CharacterManager there are no troops to list, so the shop removes its own object.
    if (!cm) {
        world().destroy(&gameObject());
        return;
    }
    manager = cm;
    PrefsStore& store = PrefsStore::current();
    SceneObject* first = nullptr;
    for (size_t k = 0; k < cm->troops.size(); ++k) {
        const int index = static_cast<int>(k);
        SceneObject* entry = world().instantiate(shopButton.get(), buttonPanel.get(), false);
        if (!entry) break;
        entry->setActive(true);
        if (k == 0) first = entry;
        auto* img = entry->getComponent<Image>();
        if (img) img->sprite = cm->troops[k].buttonImage;
        // A price of 0 is stored as owned before the next line reads the flag; the other way
        // round, a free troop would be tinted as locked the first time.
        if (price(index) < 1) store.setInt(unitKey(index), 1);
        if (store.getInt(unitKey(index)) == 0 && index != 0 && img) img->color = kLockedEntryTint;
        // The name carries the index: the click handler parses it back, so the entry named "2"
        // selects troop 2. A name that does not begin with a number leaves the selection alone.
        entry->setName(std::to_string(k));
        if (auto* b = entry->getComponent<Button>()) {
            // The handler resolves both Refs at click time and does nothing if either comes back
            // null.
            Ref<Shop> self = this;
            Ref<SceneObject> e = entry;
            b->addListener([self, e] {
                Shop* s = self.get();
                SceneObject* o = e.get();
                if (!s || !o) return;
                int unit = 0;
                const std::string& n = o->name();
                if (std::from_chars(n.data(), n.data() + n.size(), unit).ec == std::errc())
                    s->changeSelection(unit, o);
            });
        }
    }
    // Fills the labels and the unlock button before the first click; with no entries nothing is
    // selected.
    if (first) changeSelection(0, first);
    updateGemsLabel();
    if (SceneObject* p = gameObject().findChild("shop panel")) p->setActive(false);
    if (SceneObject* g = gemLabel.get()) g->setActive(false);
}

// Moves the outline to the pick, then fills the labels and the unlock button. An index outside the
// troops is still recorded and outlined, but the labels and the unlock button stay as they were.
void Shop::changeSelection(int unit, SceneObject* button) {
    selected = unit;
    selectedButton = button;
    for (Outline* o : gameObject().getComponentsInChildren<Outline>(true)) o->setEnabled(false);
    if (button)
        if (auto* o = button->getComponent<Outline>()) o->setEnabled(true);

    CharacterManager* cm = manager.get();
    if (!cm || unit < 0 || unit >= static_cast<int>(cm->troops.size())) return;
    const SceneObject* root = cm->troops[static_cast<size_t>(unit)].deployableTroops.get();
    if (root) {
        const Character* c = root->getComponent<Character>();
        // The Character may sit on the troop's root or on its first child; with neither, only the
        // name label is written.
        if (!c && root->childCount() > 0) c = root->child(0)->getComponent<Character>();
        setText(unitNameLabel, root->name());
        if (c) {
            setText(damageLabel, menu::formatFloat(c->damage));
            setText(healthLabel, menu::formatFloat(c->lives));
            setText(rangeLabel, menu::formatFloat(c->minAttackDistance));
            if (const auto* agent = c->owner()->getComponent<NavAgent>())
                setText(speedLabel, menu::formatFloat(agent->speed));
        }
    }

    if (unit == 0 || PrefsStore::current().getInt(unitKey(unit)) != 0) {
        setUnlockButton(false, unlockedColor, "Unlocked");
        if (SceneObject* p = unitPrice.get()) p->setActive(false);
        return;
    }
    const int balance = PrefsStore::current().getInt("gems");
    const int cost = price(unit);
    // Having exactly the price is enough: 50 gems against a cost of 50 give the clickable button,
    // 49 the locked one.
    if (balance < cost)
        setUnlockButton(false, lockedColor, "Locked");
    else
        setUnlockButton(true, unlockableColor, "Unlock unit");
    if (SceneObject* p = unitPrice.get()) {
        p->setActive(true);
        setChildText(p, cost == INT_MAX ? "-" : std::to_string(cost));
    }
}

void Shop::setUnlockButton(bool clickable, Color tint, const char* caption) {
    SceneObject* u = unlockButton.get();
    if (!u) return;
    if (auto* b = u->getComponent<Button>()) b->interactable = clickable;
    if (auto* img = u->getComponent<Image>()) img->color = tint;
    setChildText(u, caption);
}

// Precondition: changeSelection has set `selected` and found the balance high enough, since the
// price is subtracted here as it is.
void Shop::unlock() {
    PrefsStore& store = PrefsStore::current();
    // Two durable writes; the unlock goes first, so a game killed between them has kept the
    // player's gems or given the type, never taken the gems for nothing.
    store.setInt(unitKey(selected), 1);
    store.setInt("gems", store.getInt("gems") - price(selected));
    updateGemsLabel();
    if (SceneObject* p = unitPrice.get()) p->setActive(false);
    setUnlockButton(false, unlockedColor, "Unlocked");
    // White takes away the locked tint that start() put on the entry.
    if (SceneObject* b = selectedButton.get())
        if (auto* img = b->getComponent<Image>()) img->color = Color::white();
    addDeploymentButton(selected);
}

// The battle builds the buttons of the unlocked types when it starts, which for a shop opened
// from the start menu is before the player buys anything. The bought type gets its button here,
// the way the battle builds one, and the later buttons move behind it to keep troop order.
void Shop::addDeploymentButton(int index) {
    CharacterManager* cm = manager.get();
    if (!cm || index < 0 || index >= static_cast<int>(cm->troops.size())) return;
    Troop& troop = cm->troops[static_cast<size_t>(index)];
    // A troop that already has its button is left alone, which prevents a duplicate; the manager's
    // list and button must both be set to build one.
    if (troop.button || !cm->characterList || !cm->button) return;
    if (!cm->buildTroopButton(static_cast<size_t>(index), false)) return;
    // Re-parenting to the same parent keeps the place, so each later button leaves and comes back.
    for (size_t k = static_cast<size_t>(index) + 1; k < cm->troops.size(); ++k)
        if (SceneObject* later = cm->troops[k].button.get()) {
            // Buying troop 1 when 0, 2 and 3 have buttons first gives 0, 2, 3, 1. Moving 2 and
            // then 3 to the end gives 0, 1, 2, 3, so the loop has to run upwards.
            later->setParent(nullptr, false);
            later->setParent(cm->characterList.get(), false);
        }
}

void Shop::update() {
    // Grows only while game time runs: with a gemAmount of 0.5, 60 seconds add 30.
    if (Time::timeScale() > 0) gems += Time::deltaTime() * gemAmount;
    if (!assignedGems) {
        // assignedGems limits the payout to one, however many later updates see the flags. Victory
        // is tested first, so it decides when both flags are set.
        if (Manager::victory) {
            addGems(gemsVictory);
            assignedGems = true;
        } else if (Manager::gameOver) {
            // The cast drops the fraction before the cap applies: with a cap of 30, a total of
            // 37.9 pays 30 and 12.9 pays 12.
            int n = static_cast<int>(gems);
            addGems(std::min(n, maxDefeatGems));
            assignedGems = true;
        }
    }
    // StartMenuPanel::awake sets this reference. Once that menu is hidden, the button that opens
    // the shop is hidden as well.
    SceneObject* startMenu = Manager::StartMenu.get();
    SceneObject* opener = unitsButton.get();
    if (startMenu && !startMenu->activeInHierarchy() && opener && opener->activeSelf())
        opener->setActive(false);
}

void Shop::openPanel() {
    if (SceneObject* p = gameObject().findChild("shop panel")) p->setActive(true);
}

void Shop::closePanel() {
    if (SceneObject* p = gameObject().findChild("shop panel")) p->setActive(false);
}

// gemLabel, hidden by start(), shows the amount just added and not the new balance, which belongs
// to gemsLabel. The battle total restarts at 0.
void Shop::addGems(int gemCount) {
    if (SceneObject* g = gemLabel.get()) {
        g->setActive(true);
        setChildText(g, std::to_string(gemCount));
    }
    PrefsStore& store = PrefsStore::current();
    store.setInt("gems", store.getInt("gems") + gemCount);
    gems = 0;
}

void Shop::updateGemsLabel() {
    setText(gemsLabel, std::to_string(PrefsStore::current().getInt("gems")));
}

void Shop::describe(TypeBuilder<Shop>& t) {
    t.field("shopButton", &Shop::shopButton)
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
        .internal("manager", &Shop::manager)
        .field("selected", &Shop::selected)
        .internal("selectedButton", &Shop::selectedButton)
        .field("gems", &Shop::gems, limits::kNonNegative)
        .field("assignedGems", &Shop::assignedGems, limits::kNonNegative)
        .method("openPanel", &Shop::openPanel)
        .method("closePanel", &Shop::closePanel)
        .method("unlock", &Shop::unlock)
        .method("addGems", &Shop::addGems)
        .method("updateGemsLabel", &Shop::updateGemsLabel);
}

}  // namespace kelm
