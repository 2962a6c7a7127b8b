/*
 * Builds a small battle with three troops, a troop manager and a shop, then checks how the shop
 * lists, prices and unlocks troops and pays out gems. The troop index ties everything together: it
 * picks the price, names the list entry and the deployment button, and forms the store key, as in
 * "unit2". The balance is kept under "gems". The shop reads the store when it starts, so a test
 * writes its values before calling battle(), and the victory and game-over flags are statics that
 * must be false by then.
 */
#include "menus/shop.h"

#include "battle/character.h"
#include "battle/manager.h"
#include "command/character_manager.h"
#include "menus/start_menu_panel.h"
#include "menus_fixture.h"
#include "platform/nav/nav_agent.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/outline.h"
#include "platform/ui/text.h"

namespace kelm::test {
namespace {

// The pointers belong to the last battle(). A test that calls it more than once destroys the shop,
// the manager and the button list in between.
class ShopTest : public MenusTest {
public:
    CharacterManager* cm = nullptr;
    Shop* shop = nullptr;
    SceneObject* unlockButton = nullptr;
    SceneObject* unitPrice = nullptr;
    // This is the object shown when gems are paid at the end of a battle. The similarly named text
    // "gems" shows the balance.
    SceneObject* gemLabel = nullptr;
    SceneObject* unitsButton = nullptr;
    SceneObject* characterList = nullptr;
    Text *gems = nullptr, *name = nullptr, *damage = nullptr, *health = nullptr, *range = nullptr,
         *speed = nullptr;

    void SetUp() override {
        MenusTest::SetUp();
        // A flag left true by an earlier test would count as a finished battle and trigger a
        // payout on the first frame.
        Manager::victory = Manager::gameOver = false;
        Manager::StartMenu = nullptr;
    }

    Text* textObject(const std::string& n, SceneObject* parent = nullptr) {
        return w.createObject(n, parent)->addComponent<Text>();
    }
    // Builds a troop template with the numbers the shop displays. Damage, lives and attack
    // distance sit on the character, while speed comes from the navigation agent on the same
    // object. With onChild both go on a child called "Body", so a reader that looks only at the
    // top object finds neither.
    Template unit(const std::string& n, float dmg, float lives, float reach, float spd,
                  bool onChild = false) {
        SceneObject* top = w.createDetached(n);
        SceneObject* body = onChild ? w.createObject("Body", nullptr) : top;
        if (onChild) body->setParent(top, false);
        auto* c = body->addComponent<Character>();
        c->damage = dmg;
        c->lives = lives;
        c->minAttackDistance = reach;
        body->addComponent<NavAgent>()->speed = spd;
        return Template{top, n};
    }
    // A battle with three troops and a shop; `prices` per troop.
    void battle(std::vector<int> prices) {
        characterList = w.createObject("Character buttons");
        SceneObject* m = w.createObject("Manager");
        // The manager must be in the world before the shop starts, because a shop that finds none
        // removes itself.
        cm = m->addComponent<CharacterManager>();
        cm->troops = {Troop{unit("Swordsman", 12, 100, 3.5f, 3.5f), 10, {}, {}},
                      Troop{unit("Archer", 6, 60, 14, 3.25f, true), 15, {}, {}},
                      Troop{unit("Wizard", 8.5f, 80, 9, 2.5f), 30, {}, {}}};
        // Pattern for the deployment buttons. It stays outside the world, so it is never counted
        // among the buttons in the list.
        SceneObject* b = w.createDetached("Unit button");
        b->addComponent<Image>();
        b->addComponent<Outline>();
        cm->button = Template{b, "Unit button"};

        SceneObject* s = w.createObject("Unit shop");
        // The shop gets no reference to this panel, and entry() finds it by name, so the name and
        // its place under the shop matter.
        SceneObject* panel = w.createObject("shop panel", s);
        SceneObject* list = w.createObject("List", panel);
        // Pattern for one row of the list. Tests read the image for the locked tint, press the
        // button to select, and check the outline for the selection.
        SceneObject* entry = w.createDetached("Entry");
        entry->addComponent<Image>();
        entry->addComponent<Button>();
        entry->addComponent<Outline>();
        unlockButton = w.createObject("Unlock", panel);
        unlockButton->addComponent<Image>();
        unlockButton->addComponent<Button>();
        // The caption is a child of the button; caption() relies on that to find it.
        textObject("Caption", unlockButton);
        unitPrice = w.createObject("Price", panel);
        textObject("Amount", unitPrice);
        gemLabel = w.createObject("Gems paid");
        textObject("Amount", gemLabel);
        unitsButton = w.createObject("Units button");
        // Added to an object already in the world, so the fields below must all be set before the
        // frame at the end starts the shop.
        shop = s->addComponent<Shop>();
        shop->shopButton = entry;
        shop->buttonPanel = list;
        shop->unlockButton = unlockButton;
        shop->unitPrice = unitPrice;
        shop->gemsLabel = gems = textObject("Gems");
        shop->unitNameLabel = name = textObject("Name");
        shop->damageLabel = damage = textObject("Damage");
        shop->healthLabel = health = textObject("Health");
        shop->rangeLabel = range = textObject("Range");
        shop->speedLabel = speed = textObject("Speed");
        shop->gemLabel = gemLabel;
        shop->unitsButton = unitsButton;
        // One price per troop index. Zero means free, while a missing entry leaves the troop
        // locked.
        shop->gemCounts = std::move(prices);
        // One gem per full second of battle: 12.9 seconds earn 12.
        shop->gemAmount = 1;
        shop->maxDefeatGems = 10;
        shop->gemsVictory = 25;
        frame();
    }
    // Gives null if the list has no entry with that index.
    SceneObject* entry(int k) {
        return shop->gameObject().findChild("shop panel/List/" + std::to_string(k));
    }
    void select(int k) {
        shop->openPanel();  // the list is clickable only while the panel shows
        entry(k)->getComponent<Button>()->press();
    }
    // Passing true includes inactive objects, so the text can be read while it is hidden. price()
    // needs the same, since the price disappears for an unlocked troop.
    std::string caption() { return unlockButton->getComponentInChildren<Text>(true)->text; }
    bool clickable() { return unlockButton->getComponent<Button>()->interactable; }
    Color tint() { return unlockButton->getComponent<Image>()->color; }
    std::string price() { return unitPrice->getComponentInChildren<Text>(true)->text; }
    // Joins the button names in list order, so "02" means troops 0 and 2, in that order. Buttons
    // already destroyed but still listed are skipped.
    std::string buttonOrder() {
        std::string s;
        for (SceneObject* c : characterList->children())
            if (!c->isDestroyed()) s += c->name();
        return s;
    }
};

TEST_F(ShopTest, AnEmptyStoreListsEveryTroopWithFreeOnesUnlocked) {
    battle({0, 0, 30});
    ASSERT_NE(entry(2), nullptr);
    EXPECT_FALSE(shop->gameObject().findChild("shop panel")->activeSelf());
    EXPECT_EQ(caption(), "Unlocked");  // troop 0 is selected first
    EXPECT_FALSE(unitPrice->activeSelf());
    EXPECT_EQ(PrefsStore::current().getInt("unit1"), 1);  // priced 0: free
    EXPECT_EQ(entry(1)->getComponent<Image>()->color, Color::white());
    // The price of 30 has not been paid, so this entry keeps the locked tint while the free ones
    // are white.
    EXPECT_EQ(entry(2)->getComponent<Image>()->color, Shop::kLockedEntryTint);
    select(1);
    EXPECT_EQ(caption(), "Unlocked");
    select(2);
    EXPECT_EQ(caption(), "Locked");
    EXPECT_FALSE(clickable());
    EXPECT_EQ(tint(), shop->lockedColor);
    EXPECT_TRUE(unitPrice->activeSelf());
    EXPECT_EQ(price(), "30");
    EXPECT_EQ(gems->text, "0");

    EXPECT_FALSE(gemLabel->activeSelf());
}

// The price is 30, so 29 and 30 sit on either side of the limit and an exact balance is enough. In
// the last case the troop is already owned, and that wins over a balance of 0.
TEST_F(ShopTest, TheUnlockButtonFollowsBalanceAndPrice) {
    struct Case {
        int balance;
        int storedKey;  // unit2
        const char* caption;
        bool clickable;
        bool priceShown;
    } cases[] = {
        {0, 0, "Locked", false, true},      {29, 0, "Locked", false, true},
        {30, 0, "Unlock unit", true, true}, {500, 0, "Unlock unit", true, true},
        {0, 1, "Unlocked", false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.balance);
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        PrefsStore::current().setInt("gems", c.balance);
        PrefsStore::current().setInt("unit2", c.storedKey);
        battle({0, 15, 30});
        select(2);
        EXPECT_EQ(caption(), c.caption);
        EXPECT_EQ(clickable(), c.clickable);
        EXPECT_EQ(unitPrice->activeSelf(), c.priceShown);
        // Ownership is tested first, as in the shop: an owned troop is not clickable either, and
        // would otherwise be taken for a locked one.
        EXPECT_EQ(tint(), c.storedKey   ? shop->unlockedColor
                          : c.clickable ? shop->unlockableColor
                                        : shop->lockedColor);
        // Removed at once, so the next battle() does not start beside a second manager, shop or
        // button list.
        w.destroyImmediate(&shop->gameObject());
        w.destroyImmediate(&cm->gameObject());
        w.destroyImmediate(characterList);
    }
}

TEST_F(ShopTest, SelectionShowsTheTypesNameAndStatistics) {
    battle({0, 15, 30});
    EXPECT_EQ(name->text, "Swordsman");
    EXPECT_EQ(damage->text, "12");
    // The statistics are written without needless zeros: 3.5 and 3.25 keep their decimals, and 12
    // has none.
    EXPECT_EQ(range->text, "3.5");
    select(1);  // its unit behaviour is on the template's first child
    EXPECT_EQ(name->text, "Archer");
    EXPECT_EQ(damage->text, "6");
    EXPECT_EQ(health->text, "60");
    EXPECT_EQ(range->text, "14");
    EXPECT_EQ(speed->text, "3.25");
    EXPECT_TRUE(entry(1)->getComponent<Outline>()->enabled());
    // One entry is outlined at a time, so selecting another must clear the previous outline.
    EXPECT_FALSE(entry(0)->getComponent<Outline>()->enabled());
    select(2);
    EXPECT_EQ(damage->text, "8.5");
    EXPECT_FALSE(entry(1)->getComponent<Outline>()->enabled());
}

TEST_F(ShopTest, UnlockingPaysTheBalanceAndGivesTheTypeItsDeploymentButtonOnce) {
    PrefsStore::current().setInt("gems", 45);
    battle({0, 15, 30});
    cm->addCharacterButtons();  // the battle's start: only troop 0 is unlocked
    EXPECT_EQ(buttonOrder(), "0");
    select(2);
    ASSERT_TRUE(clickable());
    EXPECT_EQ(tint(), shop->unlockableColor);
    // Acts on the selected troop, here number 2: 45 gems less its price of 30 leaves 15.
    shop->unlock();
    EXPECT_EQ(PrefsStore::current().getInt("gems"), 15);
    EXPECT_EQ(PrefsStore::current().getInt("unit2"), 1);
    EXPECT_EQ(gems->text, "15");
    EXPECT_EQ(caption(), "Unlocked");
    EXPECT_FALSE(clickable());
    EXPECT_EQ(tint(), shop->unlockedColor);
    EXPECT_FALSE(unitPrice->activeSelf());
    EXPECT_EQ(entry(2)->getComponent<Image>()->color, Color::white());
    // The new button appears during the call, without waiting for a frame.
    EXPECT_EQ(buttonOrder(), "02");
    select(1);
    // Troop 1 costs exactly the 15 that are left. Its button has to go between the two existing
    // ones, not at the end.
    shop->unlock();
    EXPECT_EQ(PrefsStore::current().getInt("gems"), 0);
    EXPECT_EQ(buttonOrder(), "012");  // troop order kept
    shop->unlock();                   // the type already has its button
    frame();
    EXPECT_EQ(buttonOrder(), "012");
    // The troop keeps hold of its own button, which must be the one in the list and not a leftover
    // duplicate.
    EXPECT_EQ(cm->troops[1].button.get(), w.find("Character buttons/1"));
}

// A defeat pays what has built up over time, limited by the cap: 12.9 seconds give 12, or 10 when
// the cap is 10. A victory pays a flat 25 however long the battle took, as the 2 and 40 second
// cases show.
TEST_F(ShopTest, GemsPaidAtTheEndOfTheBattle) {
    struct Case {
        const char* name;
        float seconds;
        bool victory;
        int cap;
        int paid;
    } cases[] = {
        {"defeat, capped", 12.9f, false, 10, 10},
        {"defeat, under the cap", 12.9f, false, 20, 12},
        {"victory, short", 2, true, 10, 25},
        {"victory, long", 40, true, 10, 25},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        PrefsStore::current().setInt("gems", 5);
        // Cleared before battle() runs its frame, or the result of the previous case would pay out
        // again straight away.
        Manager::victory = Manager::gameOver = false;
        battle({0, 15, 30});
        shop->maxDefeatGems = c.cap;
        // Starts the count from zero, so that only the time run below is counted.
        shop->gems = 0;
        run(c.seconds);
        (c.victory ? Manager::victory : Manager::gameOver) = true;
        // The clock stops before the frame that notices the result, so the payout must not depend
        // on time moving.
        Time::setTimeScale(0);
        frame();
        EXPECT_EQ(PrefsStore::current().getInt("gems"), 5 + c.paid);
        EXPECT_TRUE(gemLabel->activeSelf());
        EXPECT_EQ(gemLabel->getComponentInChildren<Text>()->text, std::to_string(c.paid));
        EXPECT_EQ(shop->gems, 0);
        frames(30);  // paid once; nothing accrues while frozen
        EXPECT_EQ(PrefsStore::current().getInt("gems"), 5 + c.paid);
        EXPECT_EQ(shop->gems, 0);
        // The next case needs a running clock to earn anything.
        Time::setTimeScale(1);
        w.destroyImmediate(&shop->gameObject());
        w.destroyImmediate(&cm->gameObject());
        w.destroyImmediate(characterList);
    }
}

TEST_F(ShopTest, ClosingTheStartMenuHidesTheShopButtonForGood) {
    SceneObject* start = w.createObject("StartMenu");
    // Set before the battle is built, so the shop knows from its first frame that a start menu is
    // open.
    Manager::StartMenu = start;
    battle({0, 15, 30});
    frames(3);
    EXPECT_TRUE(unitsButton->activeSelf());
    start->setActive(false);
    frame();
    EXPECT_FALSE(unitsButton->activeSelf());
    // Showing the menu again must not bring the button back: the first closing is final.
    start->setActive(true);
    frame();
    EXPECT_FALSE(unitsButton->activeSelf());
}

// Skips battle(), so there is no troop manager and none of the shop's fields are set. The shop
// must cope with that long enough to remove its object.
TEST_F(ShopTest, WithoutTheBattleCommanderTheShopRemovesItself) {
    SceneObject* s = w.createObject("Unit shop");
    s->addComponent<Shop>();
    frames(2);
    EXPECT_EQ(w.find("Unit shop"), nullptr);
}

// A missing price is not read as 0, which would unlock the troop for free. The troop stays locked
// and an error names its index.
TEST_F(ShopTest, AMissingPriceNeverGivesATroopAway) {
    battle({0, 15});  // no price for troop 2
    EXPECT_EQ(PrefsStore::current().getInt("unit2"), 0);
    select(2);
    EXPECT_EQ(caption(), "Locked");
    EXPECT_TRUE(logs.contains("no price for troop 2", log::Level::Error));
}

}  // namespace
}  // namespace kelm::test

namespace kelm::test {
namespace {

TEST_F(ShopTest, TheStartMenuOpensTheShopAndStartsTheBattle) {
    battle({0, 15, 30});
    SceneObject* m = w.createDetached("Start menu");
    auto* title = w.createObject("Title")->addComponent<Text>();
    auto* mission = w.createObject("Mission text")->addComponent<Text>();
    auto* panel = m->addComponent<StartMenuPanel>();
    panel->titleText = title;
    panel->missionText = mission;
    // Built outside the world so that the goal and the time limit are set before it starts. It is
    // adopted ahead of the menu, whose mission text uses both numbers.
    SceneObject* mgr = w.createDetached("Battle");
    auto* manager = mgr->addComponent<Manager>();
    manager->killEnemies = 10;
    manager->timeSeconds = 60;
    w.adopt(mgr);
    // Stored before the menu enters the world, because its title is made from this level.
    PrefsStore::current().setString("KelmCurrentLevel", "4");
    w.adopt(m);
    // The menu registers itself on being adopted, before any frame has run.
    EXPECT_EQ(Manager::StartMenu.get(), m);
    frame();
    EXPECT_EQ(title->text, "Level 4");
    EXPECT_EQ(mission->text, Manager::panelText(false, 10, 60));
    panel->openShop();
    EXPECT_TRUE(shop->gameObject().findChild("shop panel")->activeSelf());
    Time::setTimeScale(0);  // frozen while the menu shows
    // Starting the battle has to undo the freeze as well as hide the menu, or the battle would
    // begin with time standing still.
    panel->startBattle();
    EXPECT_FALSE(m->activeSelf());
    EXPECT_EQ(Time::timeScale(), 1);
}

}  // namespace
}  // namespace kelm::test
