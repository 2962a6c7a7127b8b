// Small scenes for the navigation tests, built in code.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/app/log.h"
#include "platform/core/world.h"
#include "platform/nav/nav_agent.h"
#include "platform/nav/nav_mesh_surface.h"
#include "platform/nav/nav_obstacle.h"
#include "platform/nav/nav_system.h"

namespace kelm::navtest {

constexpr float kFrame = 1.0f / 60.0f;

// Distance on the ground plane. Height is left out because the mesh follows the ground only
// roughly.
inline float planar(Vec3 a, Vec3 b) {
    return Vec3{a.x - b.x, 0, a.z - b.z}.length();
}

class NavScene : public ::testing::Test {
protected:
    // Has to stay above nav, whose initializer uses it: members are initialized in the order they
    // are declared.
    World w;
    NavSystem& nav = w.system<NavSystem>();

    // A flat walkable ground centred on `at`, `sx` by `sz` units.
    SceneObject* ground(float sx = 40, float sz = 40, Vec3 at = {}) {
        auto* o = w.createObject("Ground");
        o->setPosition(at);
        auto* s = o->addComponent<NavMeshSurface>();
        s->size = {sx, 0, sz};
        return o;
    }
    // `at` is the centre of the box, so one that stands on the ground needs y at half its height.
    SceneObject* box(std::string name, Vec3 at, Vec3 size, float yawDegrees = 0,
                     bool isStatic = false) {
        auto* o = w.createObject(std::move(name));
        o->setPosition(at);
        o->setEulerAngles({0, yawDegrees, 0});
        auto* ob = o->addComponent<NavObstacle>();
        ob->size = size;
        ob->isStatic = isStatic;
        return o;
    }
    NavAgent* agent(Vec3 at, std::string name = "Unit") {
        auto* o = w.createObject(std::move(name));
        // Placed before the component is added, since an agent can join an existing mesh right
        // then, without a step.
        o->setPosition(at);
        return o->addComponent<NavAgent>();
    }
    // A failed ASSERT leaves just this function; the calling test goes on.
    void build() { ASSERT_TRUE(nav.build(w)) << nav.lastBuild().error; }
    void run(float seconds) {
        // Rounded to the nearest frame, so that 0.1 seconds gives 6 steps even if the division
        // comes out just below 6.
        int n = static_cast<int>(seconds / kFrame + 0.5f);
        for (int i = 0; i < n; ++i) w.step(kFrame);
    }
    template <class F>
    void runEach(float seconds, F&& eachFrame) {
        int n = static_cast<int>(seconds / kFrame + 0.5f);
        for (int i = 0; i < n; ++i) {
            // Runs before the step, so the callback sees the state left by the previous frame.
            eachFrame(i);
            w.step(kFrame);
        }
    }
};

}  // namespace kelm::navtest
