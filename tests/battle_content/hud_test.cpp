// The battle HUD of the real content: what covers what, and the touch arrows held together.
#include "battle/manager.h"
#include "command/cam_controller.h"
#include "content_fixture.h"
#include "platform/ui/button.h"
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
