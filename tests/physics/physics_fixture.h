// Small scenes built in code for the physics tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/world.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"

namespace kelm::testing_physics {

// Records every trigger contact start it is told about, by the other object's name.
struct TriggerLog : Behaviour {
    std::vector<std::string> others;
    void onTriggerEnter(SceneObject& other) override { others.push_back(other.name()); }
};

class PhysicsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerPhysicsTypes(); }

    SceneObject* object(const std::string& name, Vec3 pos = {}, const std::string& tag = "",
                        SceneObject* parent = nullptr) {
        SceneObject* o = w.createObject(name, parent);
        o->setLocalPosition(pos);
        if (!tag.empty()) o->setTag(tag);
        return o;
    }

    // Attaches a component whose fields are set before it registers (as content loading does).
    template <class C, class Init>
    C* add(SceneObject* o, Init&& init) {
        auto c = std::make_unique<C>();
        init(*c);
        C* raw = c.get();
        o->attach(std::move(c));
        return raw;
    }
    template <class C>
    C* add(SceneObject* o) {
        return add<C>(o, [](C&) {});
    }

    BoxCollider* box(SceneObject* o, Vec3 size, bool trigger = false, Vec3 center = {}) {
        return add<BoxCollider>(o, [&](BoxCollider& c) {
            c.size = size;
            c.isTrigger = trigger;
            c.center = center;
        });
    }
    SphereCollider* sphere(SceneObject* o, float r, bool trigger = false) {
        return add<SphereCollider>(o, [&](SphereCollider& c) {
            c.radius = r;
            c.isTrigger = trigger;
        });
    }
    // A flat ground plane of size x by z at the object's height, tagged "Battle ground".
    SceneObject* ground(Vec2 size = {100, 100}, float y = 0) {
        SceneObject* g = object("Ground", {0, y, 0}, "Battle ground");
        add<MeshCollider>(g, [&](MeshCollider& m) { m.size = size; });
        return g;
    }

    void steps(int n) {
        for (int i = 0; i < n; ++i) w.step(0.02f);
    }

    World w;
};

}  // namespace kelm::testing_physics
