/*
 * Checks the way from JSON to a controller that an Animator can run. The parser returns either a
 * controller or null with a message naming the path at fault, and AnimatorControllers keeps
 * controllers by name and gets unknown ones through a lookup. The Animator's "controller" field
 * goes through that registry, as the fixture shows with files in a temporary folder. The last
 * tests run the shipped content through the same parser and registry. The registry is static, so
 * tests that use it clear it first.
 */
#include "platform/anim/animator_controller.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/anim/anim_types.h"
#include "platform/anim/animator.h"
#include "platform/core/type_registry.h"

namespace kelm {
namespace {

using nlohmann::json;

// One rejected input. The label becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores. The text in `json` must be well-formed JSON, because only its
// meaning is meant to be wrong.
struct BadCase {
    const char* label;
    const char* json;
    const char* error;  // expected fragment of the message
};

class BadController : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadController, IsRejectedWithPathAndReason) {
    const BadCase& c = GetParam();
    std::string err;
    auto ctl = parseAnimatorController(json::parse(c.json), "bad", err);
    EXPECT_EQ(ctl, nullptr);
    // Only a fragment has to match, so the wording around it may change while the path and the
    // reason stay fixed.
    EXPECT_NE(err.find(c.error), std::string::npos) << "got: " << err;
}

// Each input is meant to break a single rule, since a second fault could be reported first and
// hide the one under test. That is why unknown_target gives an exitTime: without it the transition
// would also break the always_firing rule. Paths count from zero, so the second of two states
// named "a" is reported at /states/1/name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadController,
    ::testing::Values(
        BadCase{"not_object", "[1]", "must be a JSON object"},
        BadCase{"no_states", "{}", "/states: missing"},
        BadCase{"empty_states", R"({"states": []})", "/states: must be a non-empty array"},
        BadCase{"unknown_key", R"({"states": [{"name":"a","length":1}], "layers": 2})",
                "/layers: unknown key"},
        BadCase{"zero_length", R"({"states": [{"name":"a","length":0}]})",
                "/states/0/length: must be a number > 0"},
        BadCase{"length_string", R"({"states": [{"name":"a","length":"1"}]})",
                "/states/0/length: must be a number"},
        BadCase{"duplicate_state",
                R"({"states": [{"name":"a","length":1},{"name":"a","length":1}]})",
                "/states/1/name: duplicate state 'a'"},
        BadCase{"reserved_any", R"({"states": [{"name":"any","length":1}]})", "reserved"},
        BadCase{
            "bad_param_type",
            R"({"parameters":[{"name":"x","type":"float"}],"states":[{"name":"a","length":1}]})",
            "/parameters/0/type: unknown parameter type 'float'"},
        BadCase{"unknown_initial", R"({"initial":"b","states":[{"name":"a","length":1}]})",
                "/initial: unknown state 'b'"},
        BadCase{"unknown_target", R"({"states":[{"name":"a","length":1}],
                 "transitions":[{"from":"a","to":"b","exitTime":1}]})",
                "/transitions/0/to: unknown state 'b'"},
        BadCase{"unknown_param", R"({"states":[{"name":"a","length":1},{"name":"b","length":1}],
                 "transitions":[{"from":"a","to":"b","conditions":[{"param":"Go","equals":true}]}]})",
                "/transitions/0/conditions/0/param: unknown parameter 'Go'"},
        BadCase{"bool_without_value", R"({"parameters":[{"name":"Go","type":"bool"}],
                 "states":[{"name":"a","length":1},{"name":"b","length":1}],
                 "transitions":[{"from":"a","to":"b","conditions":[{"param":"Go"}]}]})",
                "/transitions/0/conditions/0/equals: missing"},
        BadCase{"trigger_with_value", R"({"parameters":[{"name":"t","type":"trigger"}],
                 "states":[{"name":"a","length":1},{"name":"b","length":1}],
                 "transitions":[{"from":"a","to":"b","conditions":[{"param":"t","equals":true}]}]})",
                "takes no value"},
        BadCase{"always_firing", R"({"states":[{"name":"a","length":1},{"name":"b","length":1}],
                 "transitions":[{"from":"a","to":"b"}]})",
                "needs at least one condition or an exitTime"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(AnimatorController, ParsesDefaultsAndSortsTransitions) {
    std::string err;
    auto c = parseAnimatorController(json::parse(R"({
      "parameters": [{"name": "Open", "type": "bool", "default": true}, {"name": "t", "type": "trigger"}],
      "states": [{"name": "a", "length": 1.5, "loop": false, "speed": 2}, {"name": "b", "length": 1}],
      "transitions": [{"from": "a", "to": "b", "conditions": [{"param": "Open", "equals": false}]},
                      {"from": "any", "to": "a", "conditions": [{"param": "t"}]}]
    })"),
                                     "door", err);
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(c->name, "door");
    // No "initial" key is given, so the first state in the list is the starting one.
    EXPECT_EQ(c->initialState, 0);
    EXPECT_TRUE(c->params[0].defaultValue);
    EXPECT_FALSE(c->states[0].loop);
    // State b does not mention "loop", so this pins the default to true.
    EXPECT_TRUE(c->states[1].loop);
    EXPECT_FLOAT_EQ(c->states[0].speed, 2);
    // The transition from "any" goes into a list of its own and is not copied into each state.
    // State a keeps only its own transition, and b has none.
    ASSERT_EQ(c->anyStateTransitions.size(), 1u);
    ASSERT_EQ(c->states[0].transitions.size(), 1u);
    EXPECT_TRUE(c->states[1].transitions.empty());

    World w;
    auto* a = w.createObject("door")->addComponent<Animator>();
    a->setController({"door", c});
    EXPECT_TRUE(a->getBool("Open")) << "bools start at their default";
    // 0.25 s at speed 2 is 0.5 s of clip, and 0.5 / 1.5 is about 0.333. "Open" starts true while
    // the transition to b wants false, so the animator is still in a when the time is read.
    w.step(0.25f);  // speed 2 on a 1.5 s clip
    EXPECT_NEAR(a->normalizedTime(), 0.25f * 2 / 1.5f, 1e-5);
}

// Reads content/<folder>/<name>.json from a root, as the content library does.
ContentLookup folderLookup(std::filesystem::path root) {
    // The root is captured by value, because the returned function outlives this call and its
    // parameter.
    return [root](const std::string& folder, const std::string& name) -> std::optional<json> {
        std::ifstream in(root / folder / (name + ".json"));
        // A missing file is a normal "not here" answer, unlike a broken one, which throws. The two
        // lead to different messages further up.
        if (!in) return std::nullopt;
        return json::parse(in);  // throws for broken JSON; the catalogue keeps the message
    };
}

// Reading a field requires a load context, but a controller is found by its name alone. This one
// therefore drops object references and offers no templates.
struct NoContext : LoadContext {
    void deferObjectRef(const std::string&, std::function<void(SceneObject*)>) override {}
    SceneObject* templateRoot(const std::string&) override { return nullptr; }
};

class AnimAssets : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, and the test name
        // separates tests within one process, so none of them sees another's files.
        dir = std::filesystem::temp_directory_path() /
              ("kelm_anim_assets_" +
               std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir / "animators");
        // Two tests use the name "guard" with different contents. A controller left over from an
        // earlier one would answer instead of this test's own file.
        AnimatorControllers::clear();
        // setField looks "Animator" up in the type registry, so the types must be registered
        // before a test sets a field.
        registerAnimTypes();
        registerAnimAssets(folderLookup(dir));
    }
    void TearDown() override {
        AnimatorControllers::clear();
        // The resolver is static as well. Left in place, it would outlive the folder that this
        // test is about to delete.
        AssetCatalog<AnimatorController>::resolver = nullptr;
        std::filesystem::remove_all(dir);
    }
    void write(const std::string& name, const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before any lookup opens it.
        std::ofstream(dir / "animators" / (name + ".json")) << text;
    }
    // Sets the "controller" field the way the content loader does.
    void setField(Animator* a, const json& v) {
        const TypeInfo* ti = TypeRegistry::instance().find("Animator");
        // An ASSERT leaves only this helper, not the test that called it. The test would carry on
        // with the field unset.
        ASSERT_NE(ti, nullptr);
        NoContext ctx;
        ti->field("controller")->read(a, v, ctx);
    }
    std::filesystem::path dir;
    World w;
};

TEST_F(AnimAssets, ContentFieldLoadsAndSharesTheController) {
    write("guard", R"({"states": [{"name": "stand", "length": 2}]})");
    auto* a = w.createObject("a")->addComponent<Animator>();
    auto* b = w.createObject("b")->addComponent<Animator>();
    setField(a, "guard");
    setField(b, "guard");
    // No frame has been stepped yet: assigning the field is enough to put the animator in its
    // initial state.
    EXPECT_EQ(a->currentStateName(), "stand");
    EXPECT_EQ(a->controller.get(), b->controller.get()) << "loaded once, shared";
}

TEST_F(AnimAssets, MissingControllerIsAFieldError) {
    auto* a = w.createObject("a")->addComponent<Animator>();
    try {
        setField(a, "nobody");
        // Reached only when no exception came. Without it, a missing controller that was silently
        // accepted would pass the test.
        FAIL() << "expected a FieldError";
    } catch (const FieldError& e) {
        EXPECT_NE(std::string(e.what()).find("unknown animator controller 'nobody'"),
                  std::string::npos)
            << e.what();
    }
}

// Covers two kinds of fault. "broken" is valid JSON with a forbidden length, so the parser's path
// must appear in the message. "notjson" fails before the parser sees it, and there the message
// only has to name the controller.
TEST_F(AnimAssets, BrokenControllerFileIsAFieldErrorWithTheReason) {
    write("broken", R"({"states": [{"name": "stand", "length": -1}]})");
    write("notjson", "{ states: ");
    auto* a = w.createObject("a")->addComponent<Animator>();
    for (auto [name, fragment] :
         {std::pair{"broken", "/states/0/length"}, std::pair{"notjson", "notjson"}}) {
        try {
            setField(a, name);
            // ADD_FAILURE lets the loop go on to the second name, where FAIL would end the test at
            // the first.
            ADD_FAILURE() << name << ": expected a FieldError";
        } catch (const FieldError& e) {
            EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
        }
    }
    // Neither failed read may leave a half-built controller behind on the animator.
    EXPECT_FALSE(a->hasController());
}

// The same name exists both in a file and in the registry, and the differing state names reveal
// which one answered. The registry is asked first, so the file is not used.
TEST_F(AnimAssets, RegisteredControllersWinOverContent) {
    write("guard", R"({"states": [{"name": "from_file", "length": 2}]})");
    std::string err;
    ASSERT_TRUE(AnimatorControllers::addJson(
        "guard", json::parse(R"({"states": [{"name": "by_hand", "length": 1}]})"), err))
        << err;
    auto* a = w.createObject("a")->addComponent<Animator>();
    setField(a, "guard");
    EXPECT_EQ(a->currentStateName(), "by_hand");
}

TEST(AnimContent, EveryShippedControllerParses) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(KELM_CONTENT_DIR) / "animators";
    ASSERT_TRUE(fs::is_directory(dir));
    // Counts the files actually parsed, so that an empty folder cannot pass by checking nothing.
    // The minimum of four matches the number of controllers the next test asks for by name.
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".json") continue;
        std::ifstream in(e.path());
        std::string err;
        // Calls the parser directly instead of the registry, so the reason for a rejection is at
        // hand to print beside the file's path.
        auto c = parseAnimatorController(json::parse(in), e.path().stem().string(), err);
        EXPECT_TRUE(c) << e.path() << ": " << err;
        ++n;
    }
    EXPECT_GE(n, 4u);
}

TEST(AnimContent, UnitControllersAnswerTheGameParameters) {
    AnimatorControllers::clear();
    AnimatorControllers::setLookup(folderLookup(KELM_CONTENT_DIR));
    World w;
    // The renderer poses by state name: archers draw their bow, the others swing.
    for (auto [name, attackState] : {std::pair{"unit", "attack"}, std::pair{"archer", "shoot"},
                                     std::pair{"wizard", "attack"}}) {
        auto c = AnimatorControllers::find(name);
        ASSERT_TRUE(c) << name;
        auto* a = w.createObject(name)->addComponent<Animator>();
        a->setController({name, c});
        // One step is enough to reach the attack state, even though a transition takes a whole
        // advance. The controllers must therefore lead there directly from where they start.
        a->setBool("Attacking", true);
        w.step(0.1f);
        EXPECT_EQ(a->currentStateName(), attackState) << name;
        EXPECT_TRUE(a->getCurrentStateInfo().loop())
            << name << ": archers read the attack cycle position";
        a->setBool("Attacking", false);
        w.step(0.1f);
        // Ending the attack leads back to "run" without any other parameter being set.
        EXPECT_EQ(a->currentStateName(), "run") << name;
    }
    // The wizard was created last, so this picks it as long as the search lists objects in
    // creation order.
    auto* wiz = w.findObjectsOfType<Animator>().back();
    wiz->setBool("Spawning", true);
    w.step(0.1f);
    EXPECT_EQ(wiz->currentStateName(), "spawn");
    wiz->setBool("Spawning", false);
    w.step(0.1f);
    EXPECT_EQ(wiz->currentStateName(), "run");

    auto banner = AnimatorControllers::find("start_banner");
    ASSERT_TRUE(banner);
    auto* b = w.createObject("startUI")->addComponent<Animator>();
    b->setController({"start_banner", banner});
    b->setTrigger("start");
    w.step(0.1f);
    EXPECT_EQ(b->currentStateName(), "show");
    AnimatorControllers::clear();
}

}  // namespace
}  // namespace kelm
