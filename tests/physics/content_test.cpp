/*
 * Builds small scenes from JSON and from code, and checks which physics values are taken and how
 * bad ones are refused. JSON goes through SceneLoader: a bad field throws a ContentError, and the
 * test matches its text against the file name, the JSON path and the reason. Values set from code
 * take another way: the collider stays on its object but out of the physics world, an error is
 * logged once, and a later sync registers it when the values have become valid. Down rays then
 * tell whether a shape can really be hit.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "physics_fixture.h"
#include "platform/app/log.h"
#include "platform/scene/loader.h"

namespace kelm::testing_physics {
namespace {

using json = nlohmann::json;

// Adds a JSON loader to the physics fixture. Objects that load go into the fixture's w, so several
// calls in one test share a world.
class PhysicsContentTest : public PhysicsTest {
protected:
    // Loads a one-object scene with the given component; returns the error text or "".
    std::string load(const json& component) {
        // json::array is spelled out because nlohmann may read a nested brace list as an object or
        // as a plain copy instead of an array.
        json doc = {{"objects",
                     json::array({{{"name", "Thing"}, {"components", json::array({component})}}})}};
        // A throw skips adoptAll, so a failed build hands no roots to the world. Exceptions other
        // than ContentError are not caught here and fail the test.
        try {
            auto roots = SceneLoader(w, lib).buildSceneJson(doc, "scenes/test.json");
            w.adoptAll(roots);
            return "";
        } catch (const ContentError& e) {
            return e.what();
        }
    }
    ContentLibrary lib;
};

// The error must lead an author to the exact field, so the test asks for the file, the full path
// and the reason, not just for a failure.
TEST_F(PhysicsContentTest, BadShapesFailTheLoadWithTheFieldAndTheReason) {
    struct Row {
        json component;
        const char* path;
        const char* reason;
    };
    // One broken field per row. The path starts below the object, so the first row looks for
    // "/objects/0/components/0/size" in the message. Zero is tried beside negative sizes because
    // the bound excludes it, while drag may be zero. The last row misspells a field name, which
    // must fail rather than be ignored.
    const Row rows[] = {
        {{{"type", "BoxCollider"}, {"size", {1, -2, 1}}},
         "/components/0/size",
         "box size must be positive"},
        {{{"type", "BoxCollider"}, {"size", {1, 0, 1}}},
         "/components/0/size",
         "box size must be positive"},
        {{{"type", "BoxCollider"}, {"size", "big"}}, "/components/0/size", "expected"},
        {{{"type", "BoxCollider"}, {"center", "up"}}, "/components/0/center", "expected"},
        {{{"type", "SphereCollider"}, {"radius", -0.5}},
         "/components/0/radius",
         "sphere radius must be positive"},
        {{{"type", "SphereCollider"}, {"radius", 0}},
         "/components/0/radius",
         "sphere radius must be positive"},
        {{{"type", "CapsuleCollider"}, {"height", -2}},
         "/components/0/height",
         "capsule height must be positive"},
        {{{"type", "CapsuleCollider"}, {"radius", 0}},
         "/components/0/radius",
         "capsule radius must be positive"},
        {{{"type", "CapsuleCollider"}, {"direction", 3}}, "/components/0/direction", "0, 1 or 2"},
        {{{"type", "CapsuleCollider"}, {"direction", "W"}},
         "/components/0/direction",
         "\"X\", \"Y\" or \"Z\""},
        {{{"type", "MeshCollider"}, {"size", {-100, 100}}},
         "/components/0/size",
         "ground size must be positive"},
        {{{"type", "MeshCollider"}, {"columns", 1}}, "/components/0/columns", "at least 2 columns"},
        {{{"type", "MeshCollider"}, {"triangles", {0, 1}}},
         "/components/0/triangles",
         "3 vertex indices"},
        {{{"type", "MeshCollider"}, {"triangles", {0, 1, -2}}},
         "/components/0/triangles",
         "negative"},
        {{{"type", "Rigidbody"}, {"mass", 0}}, "/components/0/mass", "mass must be positive"},
        {{{"type", "Rigidbody"}, {"drag", -1}}, "/components/0/drag", "drag must be zero or more"},
        {{{"type", "Rigidbody"}, {"useGravity", 1}},
         "/components/0/useGravity",
         "expected a boolean"},
        {{{"type", "BoxCollider"}, {"sise", {1, 1, 1}}}, "/components/0/sise", "unknown field"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.component.dump());
        std::string err = load(r.component);
        EXPECT_NE(err.find("scenes/test.json"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("/objects/0") + r.path), std::string::npos) << err;
        EXPECT_NE(err.find(r.reason), std::string::npos) << err;
        // All rows share one world, so a leftover "Thing" would also fail the rows after it.
        EXPECT_EQ(w.find("Thing"), nullptr);  // nothing of a failed file is left behind
    }
}

TEST_F(PhysicsContentTest, GoodContentLoadsAndWorks) {
    // Four heights in two columns make two rows, all at 1: a flat surface at y = 1.
    ASSERT_EQ(load({{"type", "MeshCollider"},
                    {"size", {40, 40}},
                    {"columns", 2},
                    {"heights", {1, 1, 1, 1}}}),
              "");
    // The capsule is centred at 0.9 and 1.8 high, so it reaches from the unit's feet at y = 0 up
    // to 1.8, above the ground at 1.
    json unit = {{"name", "Unit"},
                 {"tag", "Knight"},
                 {"position", {3, 0, 3}},
                 {"components",
                  {{{"type", "CapsuleCollider"},
                    {"radius", 0.4},
                    {"height", 1.8},
                    {"direction", "Y"},
                    {"center", {0, 0.9, 0}}},
                   {{"type", "Rigidbody"}, {"isKinematic", true}, {"mass", 70}}}}};
    // Calls the loader directly because load() wraps a single component, and this unit needs a
    // collider and a body on the same object, plus a tag and a position.
    auto roots = SceneLoader(w, lib).buildSceneJson({{"objects", {unit}}}, "scenes/units.json");
    w.adoptAll(roots);
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycastDown({3, 10, 3}, hit));
    EXPECT_EQ(hit.tag(), "Knight");
    EXPECT_NEAR(hit.point.y, 1.8f, 1e-4f);
    // Away from the unit at (3, 3) the same kind of ray reaches the ground.
    ASSERT_TRUE(Physics::raycastDown({0, 10, 0}, hit));
    EXPECT_NEAR(hit.point.y, 1, 1e-4f);
    auto* cap = w.find("Unit")->getComponent<CapsuleCollider>();
    ASSERT_NE(cap, nullptr);
    EXPECT_NE(cap->attachedRigidbody(), nullptr);
    EXPECT_EQ(cap->attachedRigidbody()->mass, 70);
    // Copies made from the loaded object (as templates are) register on their own.
    SceneObject* copy = w.instantiate(w.find("Unit"), Vec3{-3, 0, -3}, Quat::identity());
    // The hit must belong to the copy, so the copy has a collider of its own in the physics world;
    // the original has to stay registered beside it.
    ASSERT_TRUE(Physics::raycastDown({-3, 10, -3}, hit));
    EXPECT_EQ(hit.object(), copy);
    EXPECT_TRUE(cap->isRegistered());
}

TEST_F(PhysicsContentTest, BadValuesFromCodeAreLoggedAndLeftOutUntilFixed) {
    log::Capture capture(false);
    SceneObject* o = object("Crate", {0, 0, 0});
    // box() sets the size before the component is attached, so the negative y is already there
    // when the collider tries to register.
    BoxCollider* b = box(o, {1, -1, 1});
    EXPECT_FALSE(b->isRegistered());
    EXPECT_TRUE(capture.contains(
        "BoxCollider on 'Crate' is left out of physics: size must be positive", log::Level::Error));
    RaycastHit hit;
    EXPECT_FALSE(Physics::raycastDown({0, 10, 0}, hit));
    // Logged once, not every sync.
    for (int i = 0; i < 5; ++i) w.step(0.02f);
    // The capture has run since before the collider was made, so the count takes in the first
    // report as well as the five steps.
    size_t errors = 0;
    for (auto& l : capture.lines()) errors += l.level == log::Level::Error;
    EXPECT_EQ(errors, 1u);
    // Changing the field alone registers nothing here; the sync that follows checks the values
    // again and lets the collider in.
    b->size = {1, 1, 1};
    Physics::syncTransforms();
    EXPECT_TRUE(b->isRegistered());
    EXPECT_TRUE(Physics::raycastDown({0, 10, 0}, hit));

    // Grid shapes that only fail as a whole are caught when the collider joins.
    SceneObject* g = object("Ground", {50, 0, 0});
    // Four heights cannot fill rows of three. Neither field is wrong alone, so this needs a check
    // on the two together.
    auto* m = add<MeshCollider>(g, [](MeshCollider& mc) {
        mc.columns = 3;
        mc.heights = {0, 0, 0, 0};
    });
    EXPECT_FALSE(m->isRegistered());
    EXPECT_TRUE(capture.contains("must fill whole rows of 3 columns"));
    // Two vertices allow the indices 0 and 1, so the 2 points past the end of the list.
    auto* tri = add<MeshCollider>(object("Ramp", {-50, 0, 0}), [](MeshCollider& mc) {
        mc.vertices = {{0, 0, 0}, {1, 0, 0}};
        mc.triangles = {0, 1, 2};
    });
    EXPECT_FALSE(tri->isRegistered());
    EXPECT_TRUE(capture.contains("outside the 2 vertices"));
    // Both rays come down where the refused shapes stand, and must find nothing of them.
    EXPECT_FALSE(Physics::raycastDown({50, 10, 0}, hit));
    EXPECT_FALSE(Physics::raycastDown({-49.9f, 10, 0.05f}, hit));
}

}  // namespace
}  // namespace kelm::testing_physics
