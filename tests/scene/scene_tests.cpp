/*
 * Tests loading scenes and templates from JSON into a World, in process and against small files
 * written for each test. The fixture registers a few test components by name, makes a temporary
 * content root and sets a library over it as the current one. The tests then load through
 * SceneManager, or through SceneLoader directly where the thrown error itself is checked. They
 * cover overrides, references, error messages, the clean-up after a failed load, the order of
 * content roots and the switch made by an asynchronous load. Component types must be registered
 * before a scene that names them is loaded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/type_registry.h"
#include "platform/scene/loader.h"
#include "platform/scene/scene_manager.h"

namespace kelm {
namespace {

namespace fs = std::filesystem;

// Test component with one field of each kind the loader must fill: number, template, object
// reference and list. The defaults differ from the values in the files, so an unset field shows.
// awoke is not registered and is set by awake alone.
struct Segment : Behaviour {
    float lives = 100;
    float size = 1;
    Template fracture;
    Ref<SceneObject> marker;
    std::vector<int> costs;
    bool awoke = false;
    void awake() override {
        // Other objects of the scene can be found from awake.
        awoke = World::current().find("Marker") != nullptr;
    }
};

// Plain record without behaviour, used as the element of a list field in Army.
struct TroopRow {
    std::string name;
    int cost = 0;
};
}  // namespace
}  // namespace kelm
// The macro is used at global scope with the full type name, so both namespaces are closed before
// it and reopened after it. Within one source file the reopened unnamed namespace is the same one.
KELM_RECORD(kelm::TroopRow);
namespace kelm {
namespace {

struct Army : Behaviour {
    std::vector<TroopRow> troops;
};

// Owns the content root and the library for one test. Each test gets a new fixture object and so a
// library without roots from earlier tests.
class Content : public ::testing::Test {
protected:
    // Runs once for the whole suite, before its first test. The strings given here are the type
    // and field names the JSON texts use.
    static void SetUpTestSuite() {
        registerComponent<Segment>("Segment")
            .field("lives", &Segment::lives)
            .field("size", &Segment::size)
            .field("fracture", &Segment::fracture)
            .field("marker", &Segment::marker)
            .field("costs", &Segment::costs);
        registerRecord<TroopRow>("TroopRow").field("name", &TroopRow::name).field("cost", &TroopRow::cost);
        registerComponent<Army>("Army").field("troops", &Army::troops);
    }
    void SetUp() override {
        root = fs::temp_directory_path() / ("kelm-scene-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        for (auto k : {"scenes", "templates"}) fs::create_directories(root / k);
        // The folders must exist by now: addRoot throws a ContentError for a missing one, as a
        // later test checks.
        lib.addRoot(root);
        ContentLibrary::setCurrent(&lib);
    }
    void TearDown() override {
        // The current library is set by pointer to a member of this fixture, so it is cleared
        // before that member is destroyed.
        ContentLibrary::setCurrent(nullptr);
        fs::remove_all(root);
    }
    // Writes a file below the root and closes it before returning. The folder must exist already,
    // and SetUp makes only scenes and templates.
    void write(const std::string& rel, const std::string& text) {
        std::ofstream(root / rel) << text;
    }
    fs::path root;
    ContentLibrary lib;
};

TEST_F(Content, LoadsObjectsTemplatesReferencesAndRecords) {
    write("templates/Rubble.json", R"({"name": "Rubble", "components": [{"type": "Segment", "lives": 0}]})");
    // The marker path starts with the template's own root name, "Wall". It must still resolve in
    // the copies, which are renamed "Wall 1" and "Wall 2".
    write("templates/Wall.json", R"({"name": "Wall", "tag": "Enemy Castle",
        "components": [{"type": "Segment", "lives": 300, "fracture": "Rubble", "marker": "Wall/Flag"}],
        "children": [{"name": "Flag", "position": [0, 3, 0]}]})");
    write("scenes/castle.json", R"({"objects": [
        {"name": "Marker", "position": [1, 2, 3], "rotation": [0, 90, 0]},
        {"name": "Castle", "children": [
            {"template": "Wall", "name": "Wall 1", "position": [10, 0, 0], "set": {"Segment": {"lives": 250}}},
            {"template": "Wall", "name": "Wall 2", "position": [20, 0, 0]}]},
        {"name": "Manager", "components": [
            {"type": "Segment", "marker": "Marker", "costs": [10, 20]},
            {"type": "Army", "troops": [{"name": "Swordsman", "cost": 30}, {"name": "Archer", "cost": 45}]}]}]})");
    World w;
    SceneManager::loadSceneNow(w, "castle");
    // The scene sets no tag on either wall, so finding two shows that the tag came from the
    // template. They are expected in file order.
    auto walls = w.findWithTag("Enemy Castle");
    ASSERT_EQ(walls.size(), 2u);
    auto* s1 = walls[0]->getComponent<Segment>();
    auto* s2 = walls[1]->getComponent<Segment>();
    EXPECT_EQ(walls[0]->name(), "Wall 1");
    EXPECT_FLOAT_EQ(s1->lives, 250) << "instance override";
    EXPECT_FLOAT_EQ(s2->lives, 300) << "template value";
    EXPECT_EQ(s1->marker.get(), walls[0]->findChild("Flag")) << "a template's own reference follows each copy";
    EXPECT_EQ(s2->marker.get(), walls[1]->findChild("Flag"));
    EXPECT_TRUE(s1->fracture);
    // Castle has no position of its own, so the wall's world position equals the one in the file.
    EXPECT_NEAR(walls[1]->position().x, 20, 1e-5);
    auto* m = w.find("Manager")->getComponent<Segment>();
    EXPECT_EQ(m->marker.get(), w.find("Marker"));
    EXPECT_EQ(m->costs, (std::vector<int>{10, 20}));
    EXPECT_TRUE(m->awoke) << "awake runs after the whole scene exists";
    auto* army = w.find("Manager")->getComponent<Army>();
    ASSERT_EQ(army->troops.size(), 2u);
    EXPECT_EQ(army->troops[1].name, "Archer");
    EXPECT_EQ(army->troops[1].cost, 45);
    EXPECT_NEAR(w.find("Marker")->eulerAngles().y, 90, 1e-3);
    // The fracture template can be copied at run time.
    SceneObject* rubble = w.instantiate(s1->fracture, {5, 0, 5}, Quat::identity());
    ASSERT_NE(rubble, nullptr);
    // The default for lives is 100, so 0 can only come from the Rubble template.
    EXPECT_EQ(rubble->getComponent<Segment>()->lives, 0);
}

TEST_F(Content, BrokenFilesGiveOneClearLineAndLeaveNothingBehind) {
    // A template that contains itself. Only the case that names Loop reaches it; the other cases
    // are not affected.
    write("templates/Loop.json", R"({"name": "Loop", "children": [{"template": "Loop"}]})");
    struct Case {
        const char* name;
        const char* scene;  // nullptr: the scene file is missing
        const char* path;   // expected JSON pointer
        const char* reason; // expected fragment of the reason
    };
    std::vector<Case> cases = {
        {"bad JSON", "{\"objects\": [ {\"name\": \"A\",, } ]}", "", "invalid JSON at line 1"},
        {"unknown component", R"({"objects": [{"name": "A", "components": [{"type": "Nope"}]}]})", "/objects/0/components/0/type", "unknown component type 'Nope'"},
        {"unknown field", R"({"objects": [{"name": "A", "components": [{"type": "Segment", "lifes": 3}]}]})", "/objects/0/components/0/lifes", "unknown field 'lifes' of Segment"},
        {"wrong value type", R"({"objects": [{"name": "A", "components": [{"type": "Segment", "lives": "many"}]}]})", "/objects/0/components/0/lives", "expected a number, got a string"},
        {"dangling reference", R"({"objects": [{"name": "A", "components": [{"type": "Segment", "marker": "Nowhere"}]}]})", "/objects/0/components/0/marker", "no object 'Nowhere'"},
        {"missing template", R"({"objects": [{"template": "Ghost"}]})", "/objects/0/template", "no template named 'Ghost'"},
        {"template including itself", R"({"objects": [{"template": "Loop"}]})", "", "includes itself"},
        {"unknown object key", R"({"objects": [{"name": "A", "colour": 3}]})", "/objects/0/colour", "unknown key 'colour'"},
        {"record field", R"({"objects": [{"name": "A", "components": [{"type": "Army", "troops": [{"name": "x", "cost": 1.5}]}]}]})", "/objects/0/components/0/troops/0/cost", "expected an integer"},
        {"missing scene", nullptr, "", "no scene named 'broken'"},
    };
    for (auto& c : cases) {
        fs::remove(root / "scenes/broken.json");
        if (c.scene) write("scenes/broken.json", c.scene);
        World w;
        // One object exists before each failed load. The count afterwards must match, so neither
        // leftovers nor a lost survivor go unnoticed.
        w.createObject("survivor");
        size_t before = w.liveObjectCount();
        try {
            // Calls the loader directly so that the ContentError reaches this test.
            SceneLoader(w, lib).buildScene("broken");
            // Reached only if nothing was thrown. It records a failure without leaving the test,
            // so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ContentError& e) {
            std::string line = e.what();
            EXPECT_EQ(line.find('\n'), std::string::npos) << c.name;
            // For the self-including template only the reason is checked, so the empty path in its
            // row is not compared. For bad JSON and the missing scene the empty path is compared:
            // the error belongs to no single value.
            if (std::string(c.name) != "template including itself") {
                EXPECT_NE(line.find("broken.json"), std::string::npos) << c.name << ": " << line;
                EXPECT_EQ(e.path, c.path) << c.name << ": " << line;
            }
            EXPECT_NE(e.reason.find(c.reason), std::string::npos) << c.name << ": " << line;
        }
        EXPECT_EQ(w.liveObjectCount(), before) << c.name;
        EXPECT_EQ(w.find("A"), nullptr) << c.name << ": nothing half-loaded";
    }
}

TEST_F(Content, FailedSceneChangeKeepsTheCurrentScene) {
    write("scenes/good.json", R"({"objects": [{"name": "Keep"}]})");
    write("scenes/bad.json", R"({"objects": [{"name": "X", "components": [{"type": "Nope"}]}]})");
    World w;
    SceneManager::loadSceneNow(w, "good");
    std::vector<std::string> errors;
    // The handler refers to the local list, so it is reset right after the step, before that list
    // goes out of scope.
    SceneManager::onLoadError = [&](const ContentError& e) { errors.push_back(e.what()); };
    SceneManager::loadScene("bad");
    // The request is carried out during a step, so the error arrives here and not through an
    // exception from loadScene.
    w.step(0.016f);
    SceneManager::onLoadError = nullptr;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(w.find("Keep"), nullptr);
    EXPECT_EQ(w.activeSceneName(), "good");
}

TEST_F(Content, LaterRootOverridesByFileNameAndNamesCannotEscape) {
    write("scenes/menu.json", R"({"objects": [{"name": "Built-in"}]})");
    fs::path extra = root / "extra";
    fs::create_directories(extra / "scenes");
    std::ofstream(extra / "scenes/menu.json") << R"({"objects": [{"name": "Mine"}]})";
    // Added after the root from SetUp and so takes precedence: both have scenes/menu.json and only
    // the object "Mine" may appear.
    lib.addRoot(extra);
    World w;
    SceneManager::loadSceneNow(w, "menu");
    EXPECT_NE(w.find("Mine"), nullptr);
    EXPECT_EQ(w.find("Built-in"), nullptr);
    // The path would lead back to the existing menu.json, so the lookup fails because of the form
    // of the name and not for want of a file.
    EXPECT_FALSE(lib.find("scenes", "../scenes/menu"));
    EXPECT_FALSE(lib.find("scenes", "/etc/passwd"));
    EXPECT_THROW(lib.addRoot(root / "no-such-folder"), ContentError);
}

TEST_F(Content, AsyncLoadReportsProgressUpToNinetyPercentThenSwitches) {
    write("scenes/a.json", R"({"objects": [{"name": "A"}]})");
    write("scenes/b.json", R"({"objects": [{"name": "B"}]})");
    World w;
    SceneManager::loadSceneNow(w, "a");
    auto op = SceneManager::loadSceneAsync("b");
    std::vector<float> seen;
    // The bound of 200 steps, 3.2 seconds of game time, ends the test if the load never completes.
    for (int i = 0; i < 200 && !op->isDone; ++i) {
        // Sampled before each step, so the list holds only values from before the switch and the
        // final 1.0 is not among them.
        seen.push_back(op->progress);
        w.step(0.016f);
    }
    ASSERT_TRUE(op->isDone);
    EXPECT_EQ(w.activeSceneName(), "b");
    EXPECT_NE(w.find("B"), nullptr);
    EXPECT_EQ(w.find("A"), nullptr);
    for (float p : seen) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 0.9f);
    }
    // Sorted samples mean that progress never moved backwards; equal neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_FLOAT_EQ(op->progress, 1.0f);
}

}  // namespace
}  // namespace kelm
