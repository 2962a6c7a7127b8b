// The player's commands: gold, unit buttons, deployment, selection, move orders and the bomb.
#include <gtest/gtest.h>

#include "command_fixture.h"

namespace kelm::test {
namespace {

// ---------------------------------------------------------------- gold and buttons

TEST_F(CommandTest, GoldStartsAtZeroAndComesInEveryFiveSecondsAfterTheFirst) {
    build();
    // Gold is static. The first step resets it, so the tests that need an amount set it after that
    // step.
    CharacterManager::gold = 77;  // left over from another battle
    step(0.25f);
    EXPECT_EQ(CharacterManager::gold, 0);
    step(0.25f, 3);  // 1.0 s since start-up at 0.25 s... the first tick is due at 1.25 s
    EXPECT_EQ(CharacterManager::gold, 0);
    step(0.25f);
    EXPECT_EQ(CharacterManager::gold, 10);
    // 19 steps are 4.75 s after the first payment, just short of the next one; the twentieth
    // completes the 5 s. Steps of 0.25 add up exactly in floating point, so the limit is not
    // missed by rounding.
    step(0.25f, 19);
    EXPECT_EQ(CharacterManager::gold, 10);
    step(0.25f);
    EXPECT_EQ(CharacterManager::gold, 20);
    step(0.25f);  // the text follows in the next frame step
    EXPECT_EQ(w.find("gold text")->getComponent<Text>()->text, "Your Gold: 20");
}

TEST_F(CommandTest, ButtonsAreNamedByTroopIndexAndOnlyTheFirstIsOutlined) {
    build();
    step();
    cm->addCharacterButtons();
    // Stops the test here, because the loop below would otherwise reach through an empty button.
    ASSERT_TRUE(cm->troops[2].button);
    for (int i = 0; i < 3; ++i) {
        SceneObject* b = cm->troops[size_t(i)].button.get();
        EXPECT_EQ(b->name(), std::to_string(i));
        EXPECT_EQ(b->parent(), w.find("Canvas/Character buttons"));
        EXPECT_EQ(b->getComponent<Outline>()->enabled(), i == 0);
    }
    const std::string stats = cm->troops[1].button->findChild("Stats/Stats text")->getComponent<Text>()->text;
    EXPECT_NE(stats.find("Troop 1"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Cost: 35 gold"), std::string::npos) << stats;
    // Selecting must also take the outline off the previous button, not just add one to the new.
    cm->selectUnit(2);
    EXPECT_FALSE(cm->troops[0].button->getComponent<Outline>()->enabled());
    EXPECT_TRUE(cm->troops[2].button->getComponent<Outline>()->enabled());
    EXPECT_EQ(cm->selectedUnit, 2);
}

TEST_F(CommandTest, WithTheUnitShopOnlyUnlockedTroopsGetButtons) {
    build();
    // An empty object with this name is enough to make the manager look at the unlock settings.
    w.createObject("Unit shop");
    PrefsStore::current().setInt("unit2", 1);
    PrefsStore::current().setInt("unit1", 3);  // only 1 means unlocked
    step();
    cm->addCharacterButtons();
    // No "unit0" setting was written, yet the first troop still gets its button.
    EXPECT_TRUE(cm->troops[0].button);
    EXPECT_FALSE(cm->troops[1].button);
    ASSERT_TRUE(cm->troops[2].button);
    // The name is the troop's index, not its place in the row. A press selects by that name, so
    // renumbering after the gap would choose the wrong troop.
    EXPECT_EQ(cm->troops[2].button->name(), "2");
}

TEST_F(CommandTest, ButtonStatsShowsOnHoverAndSelectsByItsName) {
    build();
    step();
    cm->addCharacterButtons();
    // Gives the new buttons their own start-up, after which the stats panel is hidden.
    step();
    SceneObject* b = cm->troops[1].button.get();
    auto* bs = b->getComponent<buttonStats>();
    SceneObject* stats = b->findChild("Stats");
    EXPECT_FALSE(stats->activeSelf());
    bs->onPointerEnter({});
    EXPECT_TRUE(stats->activeSelf());
    // A press hides the panel again and turns the button's name "1" into the selected index.
    bs->onPointerDown({});
    EXPECT_FALSE(stats->activeSelf());
    EXPECT_EQ(cm->selectedUnit, 1);
}

TEST_F(CommandTest, ButtonTurnsGreyExactlyWhileGoldIsShort) {
    build();
    step();
    cm->addCharacterButtons();
    auto colour = [&](int i) { return cm->troops[size_t(i)].button->getComponent<Image>()->color; };
    // One short of troop 1's cost of 35 but enough for troop 0's 20, so the two buttons must
    // differ.
    CharacterManager::gold = 34;
    step();
    EXPECT_EQ(colour(0), Color::white());
    EXPECT_EQ(colour(1), Color(0.7f, 0.7f, 0.7f, 1));
    CharacterManager::gold = 35;
    step();
    EXPECT_EQ(colour(1), Color::white());
}

// Gold changes from every source a frame has: the button follows in that same frame.
struct TintCase {
    const char* name;
    bool income;  // the income timer pays; else an enemy's reward
    // Chosen around the cost of 35: 25 + 10 income and 15 + 20 reward just reach it, while 5 + 20
    // stops at 25.
    int goldBefore;
    bool white;
};
class TintSameFrame : public CommandTest, public ::testing::WithParamInterface<TintCase> {};

TEST_P(TintSameFrame, ButtonTintFollowsGoldInTheFrameItChanges) {
    const TintCase c = GetParam();
    build();
    step(0.25f);
    cm->addCharacterButtons();
    CharacterManager::gold = c.goldBefore;
    // An enemy created after the manager runs its frame step after the manager's.
    Character* e = c.income ? nullptr : unit("Enemy", {30, 0, 0});
    // Paid out when this enemy dies, in its own frame step.
    if (e) e->addGold = 20;
    step(0.25f);  // 0.5 s
    Image* img = cm->troops[1].button->getComponent<Image>();
    // Proves the button was grey beforehand, so a white one at the end can come from nothing but
    // the change under test.
    ASSERT_EQ(img->color, Color(0.7f, 0.7f, 0.7f, 1));  // short of 35
    if (c.income) {
        step(0.25f, 3);  // the first tick is due 1 s after start-up (0.25 s)
        ASSERT_EQ(CharacterManager::gold, c.goldBefore + CharacterManager::kIncome);
    } else {
        // The enemy's step pays the reward after the manager's step has run in this frame, so a
        // tint set just there would lag one frame behind.
        e->lives = 0;
        // Short enough to stay at 0.6 s, before the first income tick, so the reward is the sole
        // change.
        step(0.1f);
        ASSERT_EQ(CharacterManager::gold, c.goldBefore + 20);
    }
    EXPECT_EQ(img->color, c.white ? Color::white() : Color(0.7f, 0.7f, 0.7f, 1));
}

INSTANTIATE_TEST_SUITE_P(Command, TintSameFrame,
                         ::testing::Values(TintCase{"IncomeTick", true, 25, true},
                                           TintCase{"EnemyReward", false, 15, true},
                                           TintCase{"RewardStillShort", false, 5, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- deployment

TEST_F(CommandTest, DeployingWithExactGoldLeavesZeroAndRetargetsEveryone) {
    build();
    Character* enemy = unit("Enemy", {30, 0, 0});
    // No object carries this tag, so the enemy finds nobody to fight and stays out of the result.
    enemy->attackTag = "none";
    step();
    CharacterManager::gold = 20;
    // Troop 0 is selected from the start and costs 20, exactly the gold at hand.
    tap(screenOf({10, 0, 5}));
    ASSERT_EQ(knights().size(), 1u);
    SceneObject* k = knights()[0];
    // The tolerance covers the trip from world point to screen point and back.
    EXPECT_NEAR(distance(k->position(), Vec3(10, 0, 5)), 0, 0.05f);
    EXPECT_NEAR(k->eulerAngles().y, 90, 1e-3);  // the template's own rotation
    EXPECT_EQ(k->parent(), w.find("Characters"));
    EXPECT_EQ(CharacterManager::gold, 0);
    EXPECT_EQ(CharacterManager::unitsDeployed, 1);
    // The new knight must already have its target when the tap ends, without waiting for a later
    // search.
    EXPECT_EQ(k->getComponent<Character>()->currentTarget.get(), enemy->owner());
}

TEST_F(CommandTest, ShortGoldWarnsForTwoSecondsWithoutDeployingOrRestarting) {
    build();
    step();
    CharacterManager::gold = 0;  // the income ticks keep it below the cost of 20 meanwhile
    SceneObject* warning = findByName(w, "gold warning");
    tap(screenOf({0, 0, 0}));
    EXPECT_TRUE(knights().empty());
    EXPECT_TRUE(warning->activeSelf());
    // One second passes before the second press. Had that press restarted the warning, it would
    // still be showing at the last check, about two seconds after the first.
    step(0.25f, 4);
    tap(screenOf({0, 0, 0}));  // pressing again neither restarts nor extends it
    step(0.25f, 2);
    EXPECT_TRUE(warning->activeSelf());
    step(0.25f, 2);
    EXPECT_FALSE(warning->activeSelf());
    EXPECT_TRUE(knights().empty());
    // One income tick fell within the wait. Its 10 gold are still there and below the cost of 20,
    // so nothing was bought.
    EXPECT_EQ(CharacterManager::gold, 10);
}

TEST_F(CommandTest, PressOverAWidgetNeitherWarnsNorDeploys) {
    build();
    step();
    // Covers the screen centre, with open ground behind it at the world origin.
    widget("Panel", {600, 320, 80, 80});
    CharacterManager::gold = 0;
    tap({640, 360});
    EXPECT_FALSE(findByName(w, "gold warning")->activeSelf());
    // The same press with plenty of gold: the empty purse above tests the warning, this one tests
    // the deployment.
    CharacterManager::gold = 100;
    tap({640, 360});
    EXPECT_TRUE(knights().empty());
    EXPECT_EQ(CharacterManager::gold, 100);
}

struct BlockCase {
    const char* name;
    // Each case sets one of these, so each is shown to block deployment by itself.
    bool selection, bombArmed, mobileOff;
};

class DeployBlocked : public CommandTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(DeployBlocked, PressDeploysNothing) {
    build();
    if (GetParam().mobileOff) {
        makeMobile();
        SceneObject* mob = w.find("Mobile");
        (void)mob;
        // The controls have to exist for this flag to matter; without them the other tests deploy
        // freely.
        Mobile::deployMode = false;
    }
    step();
    CharacterManager::selectionMode = GetParam().selection;
    cm->isPlacingBomb = GetParam().bombArmed;
    cm->bombProgress = 0;
    // The gold check comes ahead of the blocking modes, so a press below the cost of 20 warns even
    // where no unit could be placed.
    CharacterManager::gold = 5;  // short: the warning still shows
    tap(screenOf({40, 0, 0}));
    EXPECT_TRUE(knights().empty());
    EXPECT_TRUE(findByName(w, "gold warning")->activeSelf());
    CharacterManager::gold = 100;
    cm->isPlacingBomb = false;  // (the armed bomb went off on the first tap)
    // Armed anew for the second tap, or the bomb case would no longer be blocked and would deploy.
    cm->isPlacingBomb = GetParam().bombArmed;
    tap(screenOf({-40, 0, 0}));
    EXPECT_TRUE(knights().empty());
}

INSTANTIATE_TEST_SUITE_P(Command, DeployBlocked,
                         ::testing::Values(BlockCase{"selection_mode", true, false, false},
                                           BlockCase{"bomb_armed", false, true, false},
                                           BlockCase{"touch_controls_not_in_deploy_mode", false,
                                                     false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CommandTest, TapOnSomethingOtherThanTheGroundDeploysNothing) {
    build();
    SceneObject* rock = w.createObject("rock");
    rock->setPosition({0, 1, 0});
    // Centred at height 1 and 2 high, so it stands on the ground and hides the origin from the
    // camera above.
    rock->addComponent<BoxCollider>()->size = {4, 2, 4};
    step();
    CharacterManager::gold = 100;
    tap(screenOf({0, 0, 0}));
    EXPECT_TRUE(knights().empty());
    EXPECT_EQ(CharacterManager::gold, 100);
}

// ---------------------------------------------------------------- selection and orders

class SelectionTest : public CommandTest {
protected:
    // Ordered from left to right, x = -20, -10, 10, 20. The tests rely on these indexes, and
    // selected() answers in the same order.
    std::vector<Character*> army;
    void SetUp() override {
        CommandTest::SetUp();
        build();
        for (float x : {-20.0f, -10.0f, 10.0f, 20.0f}) {
            Character* k = unit("Knight", {x, 0, 0});
            k->attackTag = "none";
            army.push_back(k);
        }
        step();
        // Set directly and after the first step, so the tests begin in selection mode without
        // pressing the button for it.
        CharacterManager::selectionMode = true;
    }
    // Spread over four frames like a real drag: press, halfway, end point, release. The selection
    // is read after the release.
    void drag(Vec2 a, Vec2 b) {
        frame({InputEvent::mouseMove(a), InputEvent::mouseDown(0, a)});
        frame({InputEvent::mouseMove((a + b) * 0.5f)});
        frame({InputEvent::mouseMove(b)});
        frame({InputEvent::mouseUp(0, b)});
    }
    std::vector<bool> selected() {
        std::vector<bool> s;
        for (auto* k : army) s.push_back(k->selected);
        return s;
    }
};

TEST_F(SelectionTest, RectangleSelectsTheSameUnitsWhicheverWayItIsDragged) {
    // Spans x from -25 to 0, so it holds the units at -20 and -10 and leaves out 10 and 20.
    Vec2 a = screenOf({-25, 0, -5}), b = screenOf({0, 0, 5});
    // One diagonal both ways, then the other diagonal, so width and height each turn negative at
    // least once.
    for (auto [from, to] :
         {std::pair{a, b}, std::pair{b, a}, std::pair{Vec2{a.x, b.y}, Vec2{b.x, a.y}}}) {
        // Rectangles add to the selection, so without this a later drag could pass on the result
        // of an earlier one.
        for (auto* k : army) k->selected = false;
        drag(from, to);
        EXPECT_EQ(selected(), (std::vector<bool>{true, true, false, false}));
    }
    EXPECT_TRUE(army[0]->selectedObject->activeSelf());
    EXPECT_FALSE(cm->visible);
}

TEST_F(SelectionTest, SecondRectangleAddsAndAClickSelectsNothing) {
    drag(screenOf({-25, 0, -5}), screenOf({-15, 0, 5}));
    // The unit at -20 from the first rectangle must stay selected when this one adds the unit at
    // 20.
    drag(screenOf({15, 0, -5}), screenOf({25, 0, 5}));
    EXPECT_EQ(selected(), (std::vector<bool>{true, false, false, true}));
    for (auto* k : army) k->selected = false;
    // Right on top of a unit, to show that a rectangle without size picks nothing, not even what
    // lies under it.
    Vec2 onUnit = screenOf({10, 0, 0});
    frame({InputEvent::mouseMove(onUnit), InputEvent::mouseDown(0, onUnit)});
    frame({InputEvent::mouseUp(0, onUnit)});
    EXPECT_EQ(selected(), (std::vector<bool>(4, false)));
}

TEST_F(SelectionTest, DeselectKeyAndLeavingSelectionModeClearTheSelection) {
    drag(screenOf({-25, 0, -5}), screenOf({25, 0, 5}));
    EXPECT_EQ(selected(), (std::vector<bool>(4, true)));
    // Clears the selection but leaves the mode on, which is why the next drag can select again.
    frame({InputEvent::keyDown(KeyCode::Escape)});
    EXPECT_EQ(selected(), (std::vector<bool>(4, false)));
    EXPECT_FALSE(army[2]->selectedObject->activeSelf());
    drag(screenOf({-25, 0, -5}), screenOf({25, 0, 5}));
    // Switched on by hand, so that its disappearance below is a real change.
    CharacterManager::target->setActive(true);
    // Space leaves selection mode. Escape is released in the same frame, so the clearing is not
    // put down to a key still held.
    frame({InputEvent::keyUp(KeyCode::Escape), InputEvent::keyDown(KeyCode::Space)});
    EXPECT_FALSE(CharacterManager::selectionMode);
    EXPECT_EQ(selected(), (std::vector<bool>(4, false)));
    EXPECT_FALSE(CharacterManager::target->activeSelf());
    EXPECT_EQ(findByName(w, "Character selection button")->getComponent<Image>()->color,
              Color::white());
}

TEST_F(SelectionTest, RightClickOrdersTheSelectedUnitsEvenOverAWidget) {
    drag(screenOf({-25, 0, -5}), screenOf({-5, 0, 5}));
    // A left press here would be stopped by the panel; the right press must pass it and reach the
    // ground behind.
    widget("Panel", {600, 320, 80, 80});
    Vec2 p{640, 360};  // the world origin, behind the panel
    frame({InputEvent::mouseMove(p), InputEvent::mouseDown(1, p)});
    for (int i : {0, 1}) {
        EXPECT_TRUE(army[size_t(i)]->goingToClickedPos);
        EXPECT_NEAR(army[size_t(i)]->targetPosition.x, 0, 0.05f);
    }
    // The unit at 10 lay outside the rectangle and must not follow the order.
    EXPECT_FALSE(army[2]->goingToClickedPos);
    EXPECT_NEAR(CharacterManager::clickedPos.z, 0, 0.05f);
    EXPECT_TRUE(CharacterManager::target->activeSelf());
    EXPECT_FALSE(cm->visible);  // a right press starts no rectangle
}

TEST_F(SelectionTest, TouchControlsInMoveModeTurnTapsIntoOrders) {
    makeMobile();
    SceneObject* mob = w.find("Mobile");
    (void)mob;
    step();
    drag(screenOf({-25, 0, -5}), screenOf({-5, 0, 5}));  // select mode: taps draw rectangles
    ASSERT_TRUE(army[0]->selected);
    EXPECT_FALSE(army[0]->goingToClickedPos);
    // From here the same left press that began a rectangle sends the units selected earlier to the
    // point.
    Mobile::selectionModeMove = true;
    Vec2 p = screenOf({30, 0, 0});
    frame({InputEvent::mouseMove(p), InputEvent::mouseDown(0, p)});
    EXPECT_TRUE(army[0]->goingToClickedPos);
    EXPECT_FALSE(cm->isDown);  // and no rectangle
    frame({InputEvent::mouseUp(0, p)});
    // A right click means nothing with the touch controls present.
    army[0]->goingToClickedPos = false;
    // The pointer is still on open ground, so the touch controls are what makes this click do
    // nothing.
    frame({InputEvent::mouseDown(1, p)});
    EXPECT_FALSE(army[0]->goingToClickedPos);
}

TEST_F(SelectionTest, DeployModeAndSelectionModeExcludeEachOther) {
    auto* mobile = makeMobile();
    SceneObject* mob = w.find("Mobile");
    (void)mob;
    // Not part of build(), so it is added here to carry the colour that shows the mode: red for
    // on, white for off.
    widget("Deploy units button", {10, 10, 40, 40});
    step();
    // Selection mode is on (fixture); turning deploy mode on leaves it and clears the selection.
    Mobile::deployMode = false;
    // Selects all four, so that the empty selection after the switch means something.
    drag(screenOf({-25, 0, -5}), screenOf({25, 0, 5}));
    mobile->toggleDeployMode();
    EXPECT_TRUE(Mobile::deployMode);
    EXPECT_FALSE(CharacterManager::selectionMode);
    EXPECT_EQ(selected(), (std::vector<bool>(4, false)));
    EXPECT_EQ(findByName(w, "Deploy units button")->getComponent<Image>()->color, Color::red());
    // Turning selection mode on turns deploy mode off.
    cm->selectCharacters();
    EXPECT_TRUE(CharacterManager::selectionMode);
    EXPECT_FALSE(Mobile::deployMode);
    EXPECT_EQ(findByName(w, "Deploy units button")->getComponent<Image>()->color, Color::white());
}

// ---------------------------------------------------------------- the bomb

TEST_F(CommandTest, BombKillsEnemiesWithinHalfItsRangeAndSparesFriends) {
    build();
    // The range of 10 is a diameter, so the bomb reaches 5: a unit at exactly 5 dies and one at
    // 5.01 lives.
    Character* edge = unit("Enemy", {5, 0, 0});
    Character* beyond = unit("Enemy", {0, 0, 5.01f});
    Character* friendUnit = unit("Knight", {1, 0, 0});
    // Nobody fights, so any lost life is the bomb's doing.
    for (auto* c : {edge, beyond, friendUnit}) c->attackTag = "none";
    // Both carry a reward, so 15 gold at the end means one of them paid, where 30 would mean both.
    edge->addGold = beyond->addGold = 15;
    step();
    // Turns empty once the character is destroyed. The plain pointer would dangle and must not be
    // read after the drop.
    Ref<Character> edgeRef = edge;
    cm->placeBomb();
    Vec2 p{640, 360};
    frame({InputEvent::mouseMove(p), InputEvent::mouseDown(0, p)});
    EXPECT_FALSE(cm->isPlacingBomb);
    EXPECT_EQ(cm->bombProgress, 0);
    // Zeroed, and gone already if its frame step came after the drop.
    EXPECT_TRUE(!edgeRef || edgeRef->lives == 0);
    EXPECT_EQ(beyond->lives, 100);
    EXPECT_EQ(friendUnit->lives, 100);
    // The release brings one more frame, in which the dead enemy is counted and its reward paid if
    // that had not happened yet.
    frame({InputEvent::mouseUp(0, p)});
    EXPECT_EQ(Manager::enemiesKilled, 1);
    EXPECT_EQ(CharacterManager::gold, 15);
    EXPECT_FALSE(findByName(w, "Bomb range")->activeSelf());
}

TEST_F(CommandTest, BombChargeFillsTheButtonAndArmingNeverWaitsForIt) {
    build();
    step(0.5f / 2, 1);
    // With the step before, 2.25 s at 0.1 per second makes 0.225.
    step(0.25f, 8);  // 0.1 per second
    auto* fill = findByName(w, "Bomb button")->getComponent<Image>();
    EXPECT_NEAR(cm->bombProgress, 0.225f, 1e-4);
    EXPECT_NEAR(fill->fillAmount, cm->bombProgress, 1e-6);
    cm->placeBomb();
    frame({InputEvent::mouseMove({640, 360}), InputEvent::mouseDown(0, {640, 360})});
    // The drop takes the whole charge, although it was less than a quarter full.
    EXPECT_EQ(cm->bombProgress, 0);
    frame({InputEvent::mouseUp(0, {640, 360})});
    cm->placeBomb();  // again at once, on an empty charge
    EXPECT_TRUE(cm->isPlacingBomb);
}

TEST_F(CommandTest, AimMarkerFollowsThePointerHighAboveTheHit) {
    build();
    step();
    cm->placeBomb();
    Vec2 p = screenOf({12, 0, -7});
    // A move without a press: aiming follows the pointer and leaves the bomb armed.
    frame({InputEvent::mouseMove(p)});
    SceneObject* marker = findByName(w, "Bomb range");
    EXPECT_TRUE(marker->activeSelf());
    EXPECT_NEAR(marker->position().x, 12, 0.05f);
    // A fixed height, while x and z come from the point that was hit.
    EXPECT_EQ(marker->position().y, 75);
    EXPECT_NEAR(marker->position().z, -7, 0.05f);
    // The light's angle is the manager's BombRange.
    EXPECT_EQ(marker->getComponent<Light>()->spotAngle, 10);
}

TEST_F(CommandTest, PressOnAWidgetDisarmsTheBombOnlyWithTheGroundBehindIt) {
    build();
    widget("Panel", {600, 320, 80, 80});
    SceneObject* roof = w.createObject("roof");
    roof->setPosition({60, 10, 0});
    roof->addComponent<BoxCollider>()->size = {20, 1, 20};
    step();
    cm->placeBomb();
    // The top of the roof, 10 plus half its thickness of 1. Seen from above, its height shifts it
    // on screen, so the pixel is worked out for that height.
    Vec2 onRoofPanel = screenOf({60, 10.5f, 0});
    // 40 x 40 pixels centred on that pixel, so the press meets the panel first and the roof behind
    // it.
    widget("Roof panel", {onRoofPanel.x - 20, onRoofPanel.y - 20, 40, 40});
    tap(onRoofPanel);
    EXPECT_TRUE(cm->isPlacingBomb);  // the roof is not the battlefield
    // The same kind of press with open ground behind the panel. Here the bomb is put away.
    tap({640, 360});
    EXPECT_FALSE(cm->isPlacingBomb);
    EXPECT_EQ(w.findWithTag("Enemy").size(), 0u);
}

TEST_F(SelectionTest, DropWithSelectionModeOnAlsoStartsARectangle) {
    cm->placeBomb();
    Vec2 p = screenOf({-30, 0, 8});
    // One press does both jobs in the same frame. There is no release yet, so the rectangle is
    // still open when checked.
    frame({InputEvent::mouseMove(p), InputEvent::mouseDown(0, p)});
    EXPECT_FALSE(cm->isPlacingBomb);
    EXPECT_TRUE(cm->isDown);
}

}  // namespace
}  // namespace kelm::test
