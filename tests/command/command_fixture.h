// A battlefield for the player's commands: ground, a camera looking straight down at the
// origin (so the screen centre is the world origin), a manager with two troop types and the HUD
// objects it looks up.
#pragma once

#include "../battle/battle_fixture.h"
#include "command/button_stats.h"
#include "platform/core/scene_helpers.h"
#include "platform/render/light.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/outline.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"

namespace kelm::test {

// Builds the scene that the command tests play in and turns screen points into input. A test calls
// build() first, since widget() hangs new objects under the canvas made there, and then steps once
// so that the manager starts up before gold or modes are set. From there tap() sends presses
// through the input system, and knights() shows which units stand on the field.
class CommandTest : public BattleTest {
protected:
    CharacterManager* cm = nullptr;
    SceneObject* canvas = nullptr;
    // Entries past troopCount stay null. The array and the cost table hold three, so build() must
    // not be asked for more.
    SceneObject* unitTmpl[3] = {};

    // Anchors and pivot sit at the bottom left, so px is in screen pixels for a direct child of
    // the canvas: {600, 320, 80, 80} covers the screen centre at 640, 360.
    SceneObject* widget(const std::string& name, Rect px, SceneObject* parent = nullptr) {
        SceneObject* o = w.createObject(name, parent ? parent : canvas);
        auto* rt = o->addComponent<RectTransform>();
        rt->anchorMin = rt->anchorMax = {0, 0};
        rt->pivot = {0, 0};
        rt->anchoredPosition = {px.x, px.y};
        rt->sizeDelta = {px.width, px.height};
        o->addComponent<Image>();
        return o;
    }

    void build(int troopCount = 3, bool withHud = true) {
        groundAndCamera();
        canvas = w.createObject("Canvas");
        auto* c = canvas->addComponent<Canvas>();
        c->scaleMode = ScaleMode::ConstantPixelSize;
        canvas->addComponent<RectTransform>();
        if (withHud) {
            widget("Bomb button", {1200, 20, 60, 60});
            widget("Character selection button", {1120, 20, 60, 60});
            SceneObject* list = w.createObject("Character buttons", canvas);
            auto* rt = list->addComponent<RectTransform>();
            rt->anchorMin = rt->anchorMax = {0, 0};
            rt->pivot = {0, 0};
            rt->sizeDelta = {400, 80};
            // Taken out of pointer hits, so the text cannot swallow a press meant for the ground.
            w.createObject("gold text", canvas)->addComponent<Text>()->raycastTarget = false;
            w.createObject("gold warning", canvas);
            w.createObject("added gold text", canvas);
            SceneObject* marker = w.createObject("target");
            (void)marker;
            SceneObject* bomb = w.createObject("Bomb range");
            bomb->addComponent<Light>()->type = LightType::Spot;
        }
        SceneObject* buttonTmpl = w.createDetached("Unit button");
        auto* brt = buttonTmpl->addComponent<RectTransform>();
        brt->anchorMin = brt->anchorMax = {0, 0};
        brt->pivot = {0, 0};
        brt->sizeDelta = {80, 80};
        buttonTmpl->addComponent<Image>();
        buttonTmpl->addComponent<Outline>();
        buttonTmpl->addComponent<buttonStats>();
        SceneObject* stats = w.createDetached("Stats");
        stats->setParent(buttonTmpl, false);
        SceneObject* statsText = w.createDetached("Stats text");
        statsText->addComponent<Text>();
        statsText->setParent(stats, false);

        SceneObject* m = w.createObject("Manager");
        cm = m->addComponent<CharacterManager>();
        cm->button = Template{buttonTmpl, "Unit button"};
        cm->BombRange = 10;
        cm->bombLoadingSpeed = 0.1f;
        // Spread out so that a test can pick gold between two costs: 34 pays for troop 0 but not
        // for troop 1.
        const int costs[3] = {20, 35, 50};
        for (int i = 0; i < troopCount; ++i) {
            SceneObject* t = w.createDetached("Troop " + std::to_string(i));
            // Tagged like a unit on the field, but detached, so knights() does not count the
            // templates.
            t->setTag("Knight");
            auto* ch = t->addComponent<Character>();
            ch->attackTag = "Enemy";
            t->addComponent<NavAgent>();
            // An unusual heading, so a deployed copy can be seen to keep it.
            t->setLocalEulerAngles({0, 90, 0});
            unitTmpl[i] = t;
            Troop troop;
            troop.deployableTroops = Template{t, t->name()};
            troop.troopCosts = costs[i];
            cm->troops.push_back(troop);
        }
    }
    // Press and release of the left button at a screen point, over two frames.
    void tap(Vec2 p) {
        // The move comes before the press in the same frame, so the press lands at p.
        frame({InputEvent::mouseMove(p), InputEvent::mouseDown(0, p)});
        frame({InputEvent::mouseUp(0, p)});
    }
    std::vector<SceneObject*> knights() { return w.findWithTag("Knight"); }
};

}  // namespace kelm::test
