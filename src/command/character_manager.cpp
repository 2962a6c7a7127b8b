/*
 * Runs the player's side of the battle: income, troop buttons, deployment, the bomb and rectangle
 * selection. awake finds the scene objects that the later steps use, and start resets the battle
 * values. Each update then works in a fixed order, from bomb charge and gold text through the
 * pointer press to selection and keys. isPlacingBomb and selectionMode decide what a press on the
 * field does. update records the rectangle and lists the knights, and onGui draws it and marks the
 * units inside.
 */
#include "command/character_manager.h"

#include <cmath>
#include <string>

#include "battle/character.h"
#include "battle/manager.h"
#include "command/button_stats.h"
#include "command/mobile.h"
#include "platform/app/screen.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/input/input.h"
#include "platform/prefs/prefs_store.h"
#include "platform/render/camera.h"
#include "platform/render/light.h"
#include "platform/ui/cursor.h"
#include "platform/ui/event_system.h"
#include "platform/ui/image.h"
#include "platform/ui/outline.h"
#include "platform/ui/text.h"

namespace kelm {

namespace {
void tint(const Ref<SceneObject>& o, Color c) {
    if (o)
        if (auto* img = o->getComponent<Image>()) img->color = c;
}
}  // namespace

// Returns the turn that carries one direction onto the other, or identity if either vector is
// zero. From forward to up the dot product is 0, so the result is 90 degrees about (-1, 0, 0).
Quat fromToRotation(Vec3 from, Vec3 to) {
    Vec3 a = from.normalized(), b = to.normalized();
    if (a == Vec3::zero() || b == Vec3::zero()) return Quat::identity();
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    float c = clamp(dot(a, b), -1.0f, 1.0f);
    Vec3 axis = cross(a, b);
    // Parallel vectors leave no usable axis, and the sign of c tells the same direction from the
    // opposite one. For opposite vectors, the test on a.x avoids a cross product with an axis
    // nearly parallel to `a`.
    if (axis.lengthSq() < 1e-12f) {
        if (c > 0) return Quat::identity();
        // Opposite: any axis at right angles to `a`.
        axis = std::fabs(a.x) < 0.9f ? cross(a, Vec3::right()) : cross(a, Vec3::up());
    }
    return Quat::angleAxis(std::acos(c) * kRad2Deg, axis);
}

// The first touch takes precedence over the mouse while there is one.
Vec2 CharacterManager::pointerPosition() {
    if (Input::touchCount() > 0) return Input::getTouch(0).position;
    return Input::mousePosition2D();
}

bool CharacterManager::primaryDown() {
    return Input::getMouseButtonDown(0) ||
           (Input::touchCount() > 0 && Input::getTouch(0).phase == TouchPhase::Began);
}

// A cancelled touch counts as a release, so an interrupted drag still ends.
bool CharacterManager::primaryUp() {
    if (Input::getMouseButtonUp(0)) return true;
    if (Input::touchCount() > 0) {
        TouchPhase p = Input::getTouch(0).phase;
        return p == TouchPhase::Ended || p == TouchPhase::Canceled;
    }
    return false;
}

// Takes the corners in either order and flips y from bottom-up to top-down. On a screen 600 high,
// (100, 500) and (300, 200) give x 100, y 100, width 200 and height 300.
Rect CharacterManager::guiRect(Vec2 a, Vec2 b, float screenHeight) {
    return {std::min(a.x, b.x), screenHeight - std::max(a.y, b.y), std::fabs(a.x - b.x),
            std::fabs(a.y - b.y)};
}

bool CharacterManager::mobilePresent() const {
    return world().find("Mobile") != nullptr;
}

std::string CharacterManager::describeTroop(const Troop& t) {
    const SceneObject* root = t.deployableTroops.get();
    if (!root) return "";
    std::string out = root->name() + "\nCost: " + std::to_string(t.troopCosts) + " gold";
    if (auto* c = root->getComponent<Character>()) {
        // The casts drop the fraction, so 12.9 lives are shown as 12.
        out += "\nLives: " + std::to_string(static_cast<int>(c->lives)) +
               "   Damage: " + std::to_string(static_cast<int>(c->damage)) + "/s";
        if (c->wizard) out += "\nSummons " + std::to_string(c->skeletonAmount) + " skeletons";
    }
    return out;
}

int CharacterManager::selectedCost() const {
    if (selectedUnit < 0 || selectedUnit >= static_cast<int>(troops.size())) return 0;
    return troops[static_cast<size_t>(selectedUnit)].troopCosts;
}

// ---------------------------------------------------------------- set-up

void CharacterManager::awake() {
    World& w = world();
    characterParent = w.createObject("Characters");
    selectButton = findByName(w, "Character selection button");
    target = findByName(w, "target");
    characterList = findByName(w, "Character buttons");
    goldText = findByName(w, "gold text");
    addedGoldText = findByName(w, "added gold text");
    goldWarning = findByName(w, "gold warning");
    bombLoadingBar = findByName(w, "Bomb button");
    bombRange = findByName(w, "Bomb range");
}

void CharacterManager::start() {
    setShown(target, false);
    Cursor::set(cursorTexture, {0, 0});
    // These counters are static and outlive the object, so each battle has to reset them here.
    gold = startGold;
    unitsDeployed = 0;
    setShown(addedGoldText, false);
    setShown(goldWarning, false);
    // The method is named by a string, so the compiler does not catch a rename of AddGold here.
    invokeRepeating("AddGold", kFirstIncome, kIncomeInterval);
    setShown(bombRange, false);
    isPlacingBomb = false;
}

// ---------------------------------------------------------------- gold

void CharacterManager::AddGold() {
    gold += kIncome;
    startRoutine("addedGold", addedGoldSequence());
}

Routine CharacterManager::addedGoldSequence() {
    setShown(addedGoldText, true);
    co_await Wait(0.7);
    setShown(addedGoldText, false);
}

Routine CharacterManager::goldWarningSequence() {
    // If the warning is already showing, a new sequence ends at once and changes nothing.
    if (!goldWarning || goldWarning->activeSelf()) co_return;
    goldWarning->setActive(true);
    co_await Wait(2.0);
    setShown(goldWarning, false);
}

// ---------------------------------------------------------------- unit buttons

void CharacterManager::addCharacterButtons() {
    const bool shop = world().find("Unit shop") != nullptr;
    for (size_t i = 0; i < troops.size(); ++i) {
        // The first troop needs no unlocking. For troop 2 the stored key is "unit2", and only the
        // value 1 unlocks it.
        bool unlocked = i == 0 || PrefsStore::current().getInt("unit" + std::to_string(i)) == 1;
        // Locks count only in a scene with a "Unit shop" object; elsewhere they are ignored.
        if (shop && !unlocked) continue;
        buildTroopButton(i, i == 0 && highlightSelectedButton);
    }
}

SceneObject* CharacterManager::buildTroopButton(size_t i, bool outlined) {
    if (i >= troops.size()) return nullptr;
    SceneObject* b = world().instantiate(button.get(), characterList.get(), false);
    if (!b) return nullptr;
    if (auto* outline = b->getComponent<Outline>()) {
        outline->effectColor = buttonHighlight;
        outline->setEnabled(outlined);
    }
    if (auto* img = b->getComponent<Image>()) img->sprite = troops[i].buttonImage;
    // buttonStats::press parses this name back into the troop index, so it must stay a plain
    // number.
    b->setName(std::to_string(i));
    // selectUnit, lateUpdate and the autoplay reach the button through this reference.
    troops[i].button = b;
    // One button template serves every type: its statistics panel is filled per troop.
    if (SceneObject* stats = b->findChild("Stats"))
        if (auto* t = stats->getComponentInChildren<Text>(true)) t->text = describeTroop(troops[i]);
    return b;
}

void CharacterManager::selectUnit(int unit) {
    if (highlightSelectedButton) {
        // All outlines go off before one is turned on, so at most one troop button stays
        // highlighted.
        for (auto& t : troops)
            if (t.button)
                if (auto* o = t.button->getComponent<Outline>()) o->setEnabled(false);
        if (unit >= 0 && unit < static_cast<int>(troops.size()))
            if (SceneObject* b = troops[static_cast<size_t>(unit)].button.get())
                if (auto* o = b->getComponent<Outline>()) o->setEnabled(true);
    }
    selectedUnit = unit;
}

// ---------------------------------------------------------------- frame step

void CharacterManager::update() {
    // 1. Bomb charge.
    if (bombProgress < 1)
        bombProgress += Time::deltaTime() * bombLoadingSpeed;
    else
        bombProgress = 1;
    // The charge can stand above 1 for a frame, say 0.98 + 0.05 = 1.03, before the next update
    // sets it to 1. Readiness is therefore a test for at least 1, not for equality.
    if (bombLoadingBar)
        if (auto* img = bombLoadingBar->getComponent<Image>()) img->fillAmount = bombProgress;

    // 2. Gold.
    if (goldText)
        if (auto* t = goldText->getComponentInChildren<Text>(true))
            t->text = "Your Gold: " + std::to_string(gold);

    // 3. The pointer ray.
    const Vec2 pointer = pointerPosition();
    RaycastHit hit;
    Physics::raycastFromScreen(pointer, hit);
    // Asked only when a press or the bomb aim needs it (it lays the widgets out), and then
    // before this frame's press changes anything.
    bool overWidget = false;

    // 4. Primary press.
    if (primaryDown()) {
        overWidget = EventSystem::isPointerOverWidget();
        // An empty troop list counts as unaffordable, which keeps deploy from indexing into it.
        const bool affordable = !troops.empty() && gold >= selectedCost();
        if (!affordable && !overWidget) startRoutine("goldWarning", goldWarningSequence());
        if (hit) {
            // A unit is placed only on the battle ground with no other mode active, and in a scene
            // with a Mobile object only in its deploy mode. The widget raycast comes last, so it
            // runs only when everything else allows the deployment.
            if (hit.tag() == "Battle ground" && !selectionMode && !isPlacingBomb && !overWidget &&
                affordable && (!mobilePresent() || Mobile::deployMode) &&
                EventSystem::raycastAll(pointer).empty())
                deploy(hit);
            // The bomb lands on whatever the ray hit, without a tag test. A press on a widget with
            // the battle ground behind it cancels the aim instead.
            if (isPlacingBomb && !overWidget) {
                dropBomb(hit);
            } else if (hit.tag() == "Battle ground" && isPlacingBomb && overWidget) {
                isPlacingBomb = false;
                setShown(bombRange, false);
            }
        }
    }

    // 5. Aim marker.
    if (hit && isPlacingBomb && bombRange && !primaryDown())
        overWidget = EventSystem::isPointerOverWidget();
    if (hit && isPlacingBomb && !overWidget && bombRange) {
        // Only x and z follow the pointer; the height stays at 75. BombRange serves as the light's
        // cone angle here and as twice the blast radius in dropBomb, so changing it affects both.
        bombRange->setPosition({hit.point.x, 75, hit.point.z});
        if (auto* spot = bombRange->getComponent<Light>()) spot->spotAngle = BombRange;
        bombRange->setActive(true);
    }

    // 6. Selection rectangle.
    if (primaryDown() && selectionMode && !isPlacingBomb &&
        (!mobilePresent() || !Mobile::selectionModeMove)) {
        mouseDownPos = pointer;
        visible = true;
        isDown = true;
    }
    // This also runs on the frame of the press, so the rectangle starts with both corners at the
    // pointer. Once the release clears `visible`, onGui marks no more units.
    if (isDown) {
        mouseLastPos = pointer;
        if (primaryUp()) {
            visible = false;
            isDown = false;
        }
    }

    // 7. Unit list and keys.
    knights.clear();
    // Being static, the buffer can reuse its memory from frame to frame. knights is refilled
    // before the keys are read because clearSelection walks it.
    static thread_local std::vector<SceneObject*> tagged;
    world().findWithTag("Knight", tagged);
    for (SceneObject* k : tagged) knights.emplace_back(k);
    if (deselectKey.code != KeyCode::None && Input::getKeyDown(deselectKey.code)) clearSelection();
    if (Input::getKeyDown(KeyCode::Space)) selectCharacters();
}

// A troop that costs exactly the gold in hand stays white, in line with the test made on a press.
void CharacterManager::lateUpdate() {
    // 8. Button tint.
    for (auto& t : troops)
        if (t.button)
            if (auto* img = t.button->getComponent<Image>())
                img->color = gold < t.troopCosts ? Color{0.7f, 0.7f, 0.7f, 1} : Color::white();
}

void CharacterManager::deploy(const RaycastHit& hit) {
    const Troop& troop = troops[static_cast<size_t>(selectedUnit)];
    // A troop without a prefab is refused before any gold is taken. The price itself is not
    // checked here, so the caller must have done that.
    if (!troop.deployableTroops) return;
    const Vec3 at = hit.point;
    SceneObject* unit = world().instantiate(troop.deployableTroops, at,
                                            troop.deployableTroops.get()->localRotation());
    // The effect's forward axis is turned onto the surface normal, so on level ground it points
    // straight up.
    if (newUnitEffect)
        world().instantiate(newUnitEffect, at, fromToRotation(Vec3::forward(), hit.normal));
    if (unit && characterParent) unit->setParent(characterParent.get(), true);
    gold -= troop.troopCosts;
    ++unitsDeployed;
    static thread_local std::vector<Character*> all;
    world().findObjectsOfExactType(all);
    // The loop walks a copy, so a change to the static buffer during findCurrentTarget cannot
    // invalidate it. Every unit found looks for a target again, not just the new one.
    auto units = all;
    for (Character* c : units) c->findCurrentTarget();
}

void CharacterManager::dropBomb(const RaycastHit& hit) {
    const Vec3 at = hit.point;
    if (bombExplosion) world().instantiate(bombExplosion, at, Quat::identity());
    bombProgress = 0;
    isPlacingBomb = false;
    setShown(bombRange, false);
    // With BombRange 40 the blast reaches 20 units, and an enemy at exactly 20 is hit. Enemies are
    // not destroyed here; only their lives are set to 0.
    const float reach = BombRange * 0.5f;
    for (SceneObject* e : world().findWithTag("Enemy"))
        if (distance(e->position(), at) <= reach)
            if (auto* c = e->getComponent<Character>()) c->lives = 0;
}

// Only starts the aim: update then moves the marker, and a later press drops the bomb or cancels.
void CharacterManager::placeBomb() {
    isPlacingBomb = true;
}

// ---------------------------------------------------------------- selection

void CharacterManager::onGui() {
    if (!visible) return;
    const float h = static_cast<float>(Screen::height());
    const Rect r = guiRect(mouseDownPos, mouseLastPos, h);
    Gui::box(r, "", rectangleStyle);
    Camera* cam = Camera::main();
    if (!cam) return;
    // Marking only ever adds units. One that the rectangle has covered stays selected when the
    // drag shrinks again, until clearSelection runs.
    for (auto& k : knights) {
        SceneObject* o = k.get();
        // The list dates from the last update, so an entry may no longer have an object.
        if (!o) continue;
        Vec3 s = cam->worldToScreenPoint(o->position());
        if (s.z <= 0) continue;  // behind the camera: not on screen at all
        // Screen y is flipped to match guiRect: on a screen 600 high, 450 becomes 150.
        if (r.contains({s.x, h - s.y})) {
            if (auto* c = o->getComponent<Character>()) {
                c->selected = true;
                if (c->selectedObject) c->selectedObject->setActive(true);
            }
        }
    }
}

// Reaches only the units in knights, which are those tagged "Knight" at the last update.
void CharacterManager::clearSelection() {
    for (auto& k : knights)
        if (SceneObject* o = k.get())
            if (auto* c = o->getComponent<Character>()) {
                c->selected = false;
                if (c->selectedObject) c->selectedObject->setActive(false);
            }
}

void CharacterManager::selectCharacters() {
    selectionMode = !selectionMode;
    if (selectionMode) {
        tint(selectButton, Color::red());
        Cursor::set(cursorTexture1, {0, 0});
        // The toggle is called only while deploy mode is on, since it would otherwise switch that
        // mode on.
        if (SceneObject* m = world().find("Mobile"))
            if (Mobile::deployMode)
                if (auto* mobile = m->getComponent<Mobile>()) mobile->toggleDeployMode();
    } else {
        tint(selectButton, Color::white());
        Cursor::set(cursorTexture, {0, 0});
        // Leaving the mode drops the selection, so move orders have to be given before it ends.
        clearSelection();
        setShown(target, false);
    }
}

// The names are plain strings, so renaming a member does not rename its entry. BombRange and
// bombRange are separate entries that differ only in case: the first is the size of the blast, the
// second the marker object.
void CharacterManager::describe(TypeBuilder<CharacterManager>& t) {
    t.staticField("startGold", &CharacterManager::startGold)
        .field("rectangleStyle", &CharacterManager::rectangleStyle)
        .field("newUnitEffect", &CharacterManager::newUnitEffect)
        .field("cursorTexture", &CharacterManager::cursorTexture)
        .field("cursorTexture1", &CharacterManager::cursorTexture1)
        .field("highlightSelectedButton", &CharacterManager::highlightSelectedButton)
        .field("buttonHighlight", &CharacterManager::buttonHighlight)
        .field("button", &CharacterManager::button)
        .field("bombLoadingSpeed", &CharacterManager::bombLoadingSpeed, limits::kNonNegative)
        .field("BombRange", &CharacterManager::BombRange, limits::kNonNegative)
        .field("bombExplosion", &CharacterManager::bombExplosion)
        .field("deselectKey", &CharacterManager::deselectKey)
        .field("troops", &CharacterManager::troops)
        .staticField("clickedPos", &CharacterManager::clickedPos)
        .staticField("gold", &CharacterManager::gold)
        .staticField("target", &CharacterManager::target)
        .field("mouseDownPos", &CharacterManager::mouseDownPos)
        .field("mouseLastPos", &CharacterManager::mouseLastPos)
        .field("visible", &CharacterManager::visible)
        .field("isDown", &CharacterManager::isDown)
        .field("knights", &CharacterManager::knights)
        .field("selectedUnit", &CharacterManager::selectedUnit)
        .field("goldText", &CharacterManager::goldText)
        .field("goldWarning", &CharacterManager::goldWarning)
        .field("addedGoldText", &CharacterManager::addedGoldText)
        .field("characterList", &CharacterManager::characterList)
        .field("characterParent", &CharacterManager::characterParent)
        .field("selectButton", &CharacterManager::selectButton)
        .field("bombLoadingBar", &CharacterManager::bombLoadingBar)
        .field("bombProgress", &CharacterManager::bombProgress)
        .field("isPlacingBomb", &CharacterManager::isPlacingBomb)
        .field("bombRange", &CharacterManager::bombRange, limits::kNonNegative)
        .staticField("selectionMode", &CharacterManager::selectionMode)
        .staticField("unitsDeployed", &CharacterManager::unitsDeployed)
        .method("addCharacterButtons", &CharacterManager::addCharacterButtons)
        .method("selectUnit", &CharacterManager::selectUnit)
        .method("AddGold", &CharacterManager::AddGold)
        .method("selectCharacters", &CharacterManager::selectCharacters)
        .method("placeBomb", &CharacterManager::placeBomb);
}

}  // namespace kelm
