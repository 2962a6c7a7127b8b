// The battle HUD of the real content: what covers what, and the touch arrows held together.
#include <algorithm>

#include "battle/manager.h"
#include "command/cam_controller.h"
#include "content_fixture.h"
#include "platform/ui/button.h"
#include "platform/render/camera.h"
#include "platform/render/mesh_renderer.h"
#include "platform/ui/rect_transform.h"

namespace kelm::test {
namespace {

bool overlap(const Rect& a, const Rect& b) {
    return a.x < b.xMax() && b.x < a.xMax() && a.y < b.yMax() && b.y < a.yMax();
}

bool inside(SceneObject* o, SceneObject* root) {
    for (SceneObject* p = o; p; p = p->parent())
        if (p == root) return true;
    return false;
}

using Hud = ContentBattle;

TEST_F(Hud, NoButtonCoversTheShownMinimap) {
    loadBattle();
    auto* m = w->findObjectOfType<Manager>();
    ASSERT_TRUE(m);
    m->showHideMinimap();
    step(2);
    SceneObject* minimap = w->find("Minimap");
    ASSERT_TRUE(minimap && minimap->activeInHierarchy());
    const Rect map = minimap->getComponent<RectTransform>()->rect();
    int checked = 0;
    for (Button* b : w->findObjectsOfType<Button>()) {
        SceneObject& o = b->gameObject();
        if (!o.activeInHierarchy() || inside(&o, minimap)) continue;
        auto* rt = o.getComponent<RectTransform>();
        if (!rt) continue;
        ++checked;
        EXPECT_FALSE(overlap(rt->rect(), map)) << o.name() << " covers the minimap";
    }
    EXPECT_GE(checked, 5);
}

class TouchArrows : public ContentBattle {
protected:
    void SetUp() override {
        ContentBattle::SetUp();
        Input::setTouchSupported(true);
    }
    Vec2 centre(const char* name) {
        SceneObject* o = w->find(name);
        EXPECT_TRUE(o) << name;
        Rect r = o->getComponent<RectTransform>()->rect();
        return {r.x + r.width / 2, r.y + r.height / 2};
    }
    // Holds the arrows named for `seconds`, each with a finger of its own.
    Vec3 hold(std::vector<const char*> arrows, float seconds) {
        SceneObject* rig = w->find("Camera rig");
        const Vec3 before = rig->position();
        std::vector<InputEvent> down, up;
        for (size_t i = 0; i < arrows.size(); ++i) {
            down.push_back(InputEvent::touchBegin(int(i), centre(arrows[i])));
            up.push_back(InputEvent::touchEnd(int(i), centre(arrows[i])));
        }
        auto frame = [&](const std::vector<InputEvent>& ev) {
            Input::beginFrame();
            for (auto& e : ev) Input::pushEvent(e);
            w->step(kFrame);
        };
        frame(down);
        for (int f = 1; f < std::lround(seconds / kFrame); ++f) frame({});
        frame(up);
        return rig->position() - before;
    }
};

TEST_F(TouchArrows, HeldArrowsAddUp) {
    loadBattle();
    step(2);
    const float speed = CamController::movespeed;
    ASSERT_GT(speed, 0);
    Vec3 still = hold({"Move left", "Move right"}, 1);
    EXPECT_NEAR(still.x, 0, 1e-3);
    EXPECT_NEAR(still.z, 0, 1e-3);
    Vec3 diagonal = hold({"Move up", "Move right"}, 0.3f);
    EXPECT_NEAR(diagonal.x, speed * 0.3f, speed * kFrame * 1.5f);
    EXPECT_NEAR(diagonal.z, speed * 0.3f, speed * kFrame * 1.5f);  // up pans across the field
    Vec3 left = hold({"Move left"}, 0.3f);
    EXPECT_NEAR(left.x, -speed * 0.3f, speed * kFrame * 1.5f);
}

}  // namespace
}  // namespace kelm::test

namespace kelm::test {
namespace {

// ---------------------------------------------------------------- the battle view

using View = ContentBattle;

// Screen height in pixels of a unit standing at `at`, from its feet to the top of its model.
float pixelHeight(SceneObject* unit) {
    Camera* cam = Camera::main();
    float top = 0;
    std::vector<SceneObject*> stack{unit};
    while (!stack.empty()) {
        SceneObject* o = stack.back();
        stack.pop_back();
        if (o->name() == "Health" || o->name() == "selected object") continue;
        for (auto* r : o->getComponents<MeshRenderer>())
            top = std::max(top, o->position().y + (r->offset.y + r->size.y / 2) * o->lossyScale().y);
        for (SceneObject* c : o->children()) stack.push_back(c);
    }
    const Vec3 feet = unit->position();
    Vec3 a = cam->worldToScreenPoint(feet), b = cam->worldToScreenPoint({feet.x, top, feet.z});
    return std::abs(b.y - a.y);
}

bool onScreen(Vec3 p) {
    Vec3 s = Camera::main()->worldToScreenPoint(p);
    return s.z > 0 && s.x >= 0 && s.x < 1280 && s.y >= 0 && s.y < 720;
}

// At the default view every unit type stands at least 40 px tall where the player looks (the
// middle of the screen) and on the far half of the field that is in view.
TEST_F(View, UnitsReadAtTheDefaultView) {
    loadBattle();
    step();
    Camera* cam = Camera::main();
    ASSERT_TRUE(cam);
    const char* types[] = {"Swordsman", "Spearman", "Knight", "Archer", "Wizard", "Skeleton",
                           "Raider", "Brute", "Enemy archer"};
    Vec3 rig = w->find("Camera rig")->position();
    for (const char* t : types) {
        for (float dz : {0.0f, 6.0f}) {
            Character* c = place(t, {rig.x, 0, rig.z + dz});
            ASSERT_TRUE(c);
            ASSERT_TRUE(onScreen(c->gameObject().position())) << t;
            float h = pixelHeight(&c->gameObject());
            EXPECT_GE(h, 40) << t << " at " << dz << " beyond the view's centre is " << h << " px";
            w->destroyImmediate(&c->gameObject());
        }
    }
}

// Panning to the borders brings either castle's gate into view.
TEST_F(View, BothCastlesAreReachableByPanning) {
    loadBattle();
    SceneObject* rig = w->find("Camera rig");
    SceneObject* gates[2] = {w->find("Player castle/Castle gate"), w->find("Enemy castle/Castle gate")};
    ASSERT_TRUE(gates[0] && gates[1]);
    bool seen[2] = {false, false};
    for (float x : {-1000.0f, 1000.0f}) {
        rig->setPosition({x, 0, 0});
        step();  // the border puts the rig back on its limit
        for (int g = 0; g < 2; ++g) seen[g] |= onScreen(gates[g]->position() + Vec3{0, 3, 0});
    }
    EXPECT_TRUE(seen[0]) << "the player's castle";
    EXPECT_TRUE(seen[1]) << "the enemy's castle";
}

}  // namespace
}  // namespace kelm::test
