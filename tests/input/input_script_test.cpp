/*
 * Covers the input script from JSON text to input state. The InputScriptParse tests feed lines to
 * the parser and look at the steps and errors it returns; the ScriptedInputTest ones hand a parsed
 * script to ScriptedInput and read the effect back through the static Input class. Playback keeps
 * one order per frame: Input::beginFrame, then update with the run time, then the queries, because
 * down and up edges last for a single frame. Steps that name an object, a widget or a world point
 * also need a resolver callback that turns them into a screen position.
 */
#include "platform/input/input_script.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/app/log.h"

namespace kelm {
namespace {

using Kind = ScriptStep::Kind;

// Each row is parsed as a script of its own, so its step has index 0 and line number 1.
TEST(InputScriptParse, GoodLines) {
    struct Case {
        const char* line;
        Kind kind;
        double t;
        // Empty means that the line gave no screen position, which is different from (0, 0). A tap
        // on a world point, object or widget has none either, as its place is worked out during
        // playback.
        std::optional<Vec2> position;
    };
    const Case cases[] = {
        {R"({"t":1.5,"key":"space","action":"down"})", Kind::KeyDown, 1.5, {}},
        {R"({"t":2,"key":"left shift","action":"up"})", Kind::KeyUp, 2, {}},
        {R"({"t":0,"key":"escape","action":"press"})", Kind::KeyPress, 0, {}},
        {R"({"t":2,"pointer":"down","x":640,"y":360,"button":0})", Kind::PointerDown, 2,
         Vec2{640, 360}},
        {R"({"t":2,"pointer":"up","button":1})", Kind::PointerUp, 2, {}},
        {R"({"t":2.25,"pointer":"move","x":1,"y":2})", Kind::PointerMove, 2.25, Vec2{1, 2}},
        {R"({"t":3,"tap":{"x":10.5,"y":20}})", Kind::Tap, 3, Vec2{10.5f, 20}},
        {R"({"t":4,"tap_world":[1,0,-5]})", Kind::TapWorld, 4, {}},
        {R"({"t":4,"tap_object":"Battle ground"})", Kind::TapObject, 4, {}},
        {R"({"t":5,"press":"PlayButton"})", Kind::PressWidget, 5, {}},
        {R"({"t":6,"touch":"begin","finger":2,"x":3,"y":4})", Kind::TouchBegin, 6, Vec2{3, 4}},
        {R"({"t":6,"touch":"end"})", Kind::TouchEnd, 6, {}},
        {R"({"t":7,"text":"Ada \u00e4"})", Kind::Text, 7, {}},
        {R"(  {"t":8,"scroll":[0,-1]}  )", Kind::Scroll, 8, {}},
    };
    for (const Case& c : cases) {
        InputScript s = InputScript::parse(c.line);
        // ASSERT is needed here and on the size, since steps[0] below would read past the end of
        // an empty vector.
        ASSERT_TRUE(s.ok()) << c.line << "\n" << (s.errors.empty() ? "" : s.errors[0]);
        ASSERT_EQ(s.steps.size(), 1u) << c.line;
        const ScriptStep& step = s.steps[0];
        EXPECT_EQ(step.kind, c.kind) << c.line;
        // Exact comparison of doubles works because the times in the table, such as 1.5 and 2.25,
        // have exact binary values.
        EXPECT_EQ(step.time, c.t) << c.line;
        EXPECT_EQ(step.position, c.position) << c.line;
        EXPECT_EQ(step.line, 1);
    }
    // Field values that the table does not show.
    auto one = [](const char* line) { return InputScript::parse(line).steps.at(0); };
    // The at(0) in the helper throws when a line yields no step, so a parse failure fails the test
    // instead of reading out of bounds.
    EXPECT_EQ(one(R"({"t":1,"key":"left shift","action":"up"})").key, KeyCode::LeftShift);
    EXPECT_EQ(one(R"({"t":1,"pointer":"up","button":1})").button, 1);
    EXPECT_EQ(one(R"({"t":1,"tap_world":[1,0,-5]})").world, (Vec3{1, 0, -5}));
    EXPECT_EQ(one(R"({"t":1,"tap_object":"Battle ground"})").name, "Battle ground");
    EXPECT_EQ(one(R"({"t":1,"touch":"begin","finger":2,"x":3,"y":4})").fingerId, 2);
    // The raw literal keeps the backslash, so the parser does the decoding: code point U+00E4
    // becomes the two UTF-8 bytes C3 A4. Typed text and target names share the `name` field.
    EXPECT_EQ(one(R"({"t":1,"text":"Ada \u00e4"})").name, "Ada \xc3\xa4");
    EXPECT_EQ(one(R"({"t":1,"scroll":[0,-1]})").delta, (Vec2{0, -1}));
}

// A bad line gives exactly one error and no step, and parsing goes on with the next line. That is
// why all cases fit in one script.
TEST(InputScriptParse, MalformedLinesAreReportedWithTheirNumbers) {
    struct Case {
        const char* line;
        const char* reason;
    };
    // Row order matters, as the index gives the expected line number. The row with both "key" and
    // "tap" also lacks "action", yet the error has to be about the two actions, so that check
    // comes before the checks of a single action's fields.
    const Case cases[] = {
        {R"({"t":1,"key":"space")", "not valid JSON"},
        {R"([1,2,3])", "must be a JSON object"},
        {R"({"key":"space","action":"down"})", "missing \"t\""},
        {R"({"t":"1","key":"space","action":"down"})", "\"t\" must be a number"},
        {R"({"t":-0.5,"key":"space","action":"down"})", "\"t\" must be >= 0"},
        {R"({"t":1})", "no action"},
        {R"({"t":1,"key":"space","tap":{"x":1,"y":1}})", "one action per line"},
        {R"({"t":1,"key":"spacebar","action":"down"})", "unknown key name \"spacebar\""},
        {R"({"t":1,"key":"space"})", "missing \"action\""},
        {R"({"t":1,"key":"space","action":"hold"})", "\"action\" must be"},
        {R"({"t":1,"key":"space","action":"down","x":3})", "unknown field \"x\""},
        {R"({"t":1,"pointer":"drag","x":1,"y":1})", "\"pointer\" must be"},
        {R"({"t":1,"pointer":"move","x":1})", "move needs"},
        {R"({"t":1,"pointer":"down","x":1})", "both \"x\" and \"y\""},
        {R"({"t":1,"pointer":"down","button":3})", "\"button\" must be 0..2"},
        {R"({"t":1,"pointer":"down","button":0.5})", "\"button\" must be an integer"},
        {R"({"t":1,"tap":[1,2]})", "\"tap\" must be an object"},
        {R"({"t":1,"tap":{"x":1}})", "needs \"x\" and \"y\""},
        {R"({"t":1,"tap":{"x":"1","y":2}})", "\"x\" must be a number"},
        {R"({"t":1,"tap_world":[1,2]})", "array of 3 numbers"},
        {R"({"t":1,"tap_world":[1,"a",2]})", "finite numbers"},
        {R"({"t":1,"tap_object":""})", "needs a name"},
        {R"({"t":1,"press":7})", "\"press\" must be a string"},
        {R"({"t":1,"touch":"begin"})", "needs \"x\" and \"y\""},
        {R"({"t":1,"touch":"end","finger":-1})", "\"finger\" must be"},
        {R"({"t":1,"scroll":[1]})", "array of 2 numbers"},
    };
    // One script: a good line first, a comment and a blank line, then each bad line, so the
    // line numbers in the errors are checked too.
    std::string text = "{\"t\":0,\"key\":\"a\",\"action\":\"down\"}\n# comment\n\r\n";
    // These lines end in CRLF and the first two in LF, so both endings must count as one line
    // break. The third line holds only a carriage return and must pass as blank.
    for (const Case& c : cases) text += std::string(c.line) + "\r\n";
    InputScript s = InputScript::parse(text, "battle.jsonl");
    EXPECT_EQ(s.steps.size(), 1u);
    // The loop below indexes the errors by case, so a different count has to stop the test here.
    ASSERT_EQ(s.errors.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string prefix = "battle.jsonl:" + std::to_string(i + 4) + ": ";
        // With a start of 0, rfind can match only at index 0, which makes this a prefix test.
        EXPECT_EQ(s.errors[i].rfind(prefix, 0), 0u) << s.errors[i];
        EXPECT_NE(s.errors[i].find(cases[i].reason), std::string::npos)
            << cases[i].line << " gave: " << s.errors[i];
    }
}

TEST(InputScriptParse, StepsAreSortedByTimeKeepingFileOrderForTies) {
    InputScript s = InputScript::parse(
        "{\"t\":2,\"text\":\"c\"}\n{\"t\":1,\"text\":\"a\"}\n{\"t\":2,\"text\":\"d\"}\n"
        "{\"t\":1,\"text\":\"b\"}");
    ASSERT_TRUE(s.ok());
    std::string order;
    for (const auto& st : s.steps) order += st.name;
    EXPECT_EQ(order, "abcd");
    // Sorting must not renumber the steps: "a" is first now but still carries the line it was
    // written on.
    EXPECT_EQ(s.steps[0].line, 2);
}

// A file that can't be read is reported in `errors`, the same place as bad lines, and not by an
// exception.
TEST(InputScriptParse, MissingFileIsAnError) {
    InputScript s = InputScript::load("/nonexistent/kelm/input.jsonl");
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_NE(s.errors[0].find("cannot read"), std::string::npos);
}

class ScriptedInputTest : public testing::Test {
protected:
    // Input is static, so it is cleared before and after: a test neither inherits held buttons nor
    // leaves them behind, whatever order the tests run in.
    void SetUp() override { Input::reset(); }
    void TearDown() override { Input::reset(); }

    // Runs frames of `dt` seconds, the run time summed frame by frame as a runner does, and
    // calls `look` after each update with the frame index.
    void run(ScriptedInput& in, double dt, int frames, const std::function<void(int)>& look) {
        // Adding up dt keeps the rounding drift of a real loop. Computing f * dt would give
        // exactly 0.8 for frame 8 at 0.1 s and hide the case that the next test is about.
        double time = 0;
        for (int f = 0; f < frames; ++f) {
            // Must come before update: it ends the edges and text of the last frame, and if called
            // later it would wipe what update had just delivered.
            Input::beginFrame();
            in.update(time);
            look(f);
            time += dt;
        }
    }
};

TEST_F(ScriptedInputTest, StepsArriveInTheFirstFrameAtOrAfterTheirTime) {
    // At 0.1 s per frame the summed run time falls just short of 0.8 at frame 8
    // (0.7999999999999999); the steps at 0.8 are still due there.
    InputScript script = InputScript::parse(
        "{\"t\":0,\"text\":\"a\"}\n"
        "{\"t\":0.05,\"text\":\"b\"}\n"
        "{\"t\":0.3,\"text\":\"c\"}\n"
        "{\"t\":0.8,\"text\":\"d\"}\n"
        "{\"t\":0.8,\"text\":\"e\"}\n"
        "{\"t\":0.81,\"text\":\"f\"}\n");
    ASSERT_TRUE(script.ok());
    ScriptedInput in(std::move(script));
    std::map<int, std::string> seen;
    run(in, 0.1, 11, [&](int f) {
        // Only frames with text are recorded, so comparing the whole map also shows that the other
        // frames stayed empty.
        if (!Input::inputString().empty()) seen[f] = Input::inputString();
    });
    // Frame 8 pins the tolerance of the due check from both sides: it must cover a shortfall of
    // about 1e-16 for the steps at 0.8, but not the 0.01 s that would pull "f" forward from frame
    // 9.
    EXPECT_EQ(seen,
              (std::map<int, std::string>{{0, "a"}, {1, "b"}, {3, "c"}, {8, "de"}, {9, "f"}}));
    EXPECT_TRUE(in.finished());
    EXPECT_EQ(in.deliveredSteps(), 6u);
    // The end time is that of the last step, not of the frame that delivered it, which ran at
    // about 0.9.
    EXPECT_DOUBLE_EQ(in.endTime(), 0.81);
}

TEST_F(ScriptedInputTest, TapIsDownOneFrameAndUpTheNext) {
    // The frames run at 0, 0.25, 0.5, 0.75 and 1 s, so the press falls in frame 2. The release has
    // no step of its own, so ScriptedInput has to remember it until the next update.
    ScriptedInput in(InputScript::parse("{\"t\":0.5,\"tap\":{\"x\":640,\"y\":100}}"));
    std::vector<std::string> frames;
    run(in, 0.25, 5, [&](int) {
        std::string f;
        if (Input::getMouseButtonDown(0)) f += "down ";
        if (Input::getMouseButton(0)) f += "held ";
        if (Input::getMouseButtonUp(0)) f += "up ";
        frames.push_back(f);
        if (!f.empty()) {
            EXPECT_EQ(Input::mousePosition2D(), (Vec2{640, 100}));
        }
    });
    EXPECT_EQ(frames, (std::vector<std::string>{"", "", "down held ", "up ", ""}));
}

TEST_F(ScriptedInputTest, PointerAndKeyStepsDriveInput) {
    ScriptedInput in(
        InputScript::parse("{\"t\":0,\"pointer\":\"down\",\"x\":10,\"y\":20,\"button\":1}\n"
                           "{\"t\":0,\"key\":\"space\",\"action\":\"press\"}\n"
                           "{\"t\":1,\"pointer\":\"move\",\"x\":30,\"y\":40}\n"
                           "{\"t\":2,\"pointer\":\"up\",\"button\":1}\n"));
    // With a dt of 1 the frame index equals the run time in seconds, so the case labels match the
    // "t" values above.
    run(in, 1.0, 3, [&](int f) {
        switch (f) {
            case 0:
                EXPECT_TRUE(Input::getMouseButtonDown(1));
                EXPECT_TRUE(Input::getKeyDown(KeyCode::Space));
                EXPECT_EQ(Input::mousePosition2D(), (Vec2{10, 20}));
                break;
            case 1:
                EXPECT_TRUE(Input::getMouseButton(1));
                EXPECT_TRUE(Input::getKeyUp(KeyCode::Space));  // press: up in the next frame
                EXPECT_EQ(Input::mousePosition2D(), (Vec2{30, 40}));
                break;
            case 2:
                EXPECT_TRUE(Input::getMouseButtonUp(1));
                EXPECT_EQ(Input::mousePosition2D(), (Vec2{30, 40}));  // up without x, y
                break;
        }
    });
}

TEST_F(ScriptedInputTest, SceneTargetsGoThroughTheResolver) {
    ScriptedInput in(
        InputScript::parse("{\"t\":0,\"tap_object\":\"Tower\"}\n"
                           "{\"t\":1,\"tap_world\":[1,2,3]}\n"
                           "{\"t\":2,\"press\":\"PlayButton\"}\n"
                           "{\"t\":3,\"tap_object\":\"Nowhere\"}\n"));
    std::vector<ScriptTarget> asked;
    // The answer depends on the number of calls so far (x is 100, then 200, then 300), so `tapped`
    // shows which answer led to which tap.
    in.setResolver([&](const ScriptTarget& t) -> std::optional<Vec2> {
        asked.push_back(t);
        if (t.name == "Nowhere") return std::nullopt;
        return Vec2{static_cast<float>(asked.size()) * 100, 50};
    });
    std::vector<Vec2> tapped;
    log::Capture cap(false);
    // The targets come in consecutive frames, so frame 1 holds both the release of the first tap
    // and the press of the second, which must still register as a new down.
    run(in, 1.0, 5, [&](int) {
        if (Input::getMouseButtonDown(0)) tapped.push_back(Input::mousePosition2D());
    });
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].kind, ScriptTarget::Kind::Object);
    EXPECT_EQ(asked[0].name, "Tower");
    EXPECT_EQ(asked[1].kind, ScriptTarget::Kind::WorldPoint);
    EXPECT_EQ(asked[1].world, (Vec3{1, 2, 3}));
    EXPECT_EQ(asked[2].kind, ScriptTarget::Kind::Widget);
    EXPECT_EQ(asked[2].name, "PlayButton");
    EXPECT_EQ(asked[3].line, 4);
    // The fourth target got no position, so it adds an error but no tap.
    EXPECT_EQ(tapped, (std::vector<Vec2>{{100, 50}, {200, 50}, {300, 50}}));
    EXPECT_TRUE(
        cap.contains("input script line 4: cannot place object \"Nowhere\"", log::Level::Error));
}

TEST_F(ScriptedInputTest, WithoutAResolverSceneTargetsAreSkippedAndLogged) {
    ScriptedInput in(InputScript::parse("{\"t\":0,\"press\":\"PlayButton\"}"));
    log::Capture cap(false);
    run(in, 1.0, 2, [&](int) { EXPECT_FALSE(Input::getMouseButtonDown(0)); });
    EXPECT_TRUE(cap.contains("(no resolver)", log::Level::Error));
    // A step that can't be placed still counts as used up; otherwise a runner that waits for
    // finished() would never stop.
    EXPECT_TRUE(in.finished());
}

TEST_F(ScriptedInputTest, TapsCanBeTouches) {
    ScriptedInput in(InputScript::parse("{\"t\":0,\"tap\":{\"x\":5,\"y\":6}}"),
                     ScriptedInput::Options{.tapsAsTouches = true});
    std::vector<TouchPhase> phases;
    // The tap keeps its two-frame shape as a touch: Began in frame 0, Ended in frame 1, and no
    // touch left in frame 2.
    run(in, 0.5, 3, [&](int) {
        if (Input::touchCount() > 0) phases.push_back(Input::getTouch(0).phase);
    });
    EXPECT_EQ(phases, (std::vector<TouchPhase>{TouchPhase::Began, TouchPhase::Ended}));
}

TEST_F(ScriptedInputTest, TouchStepsWithoutPositionStayWhereTheFingerIs) {
    ScriptedInput in(
        InputScript::parse("{\"t\":0,\"touch\":\"begin\",\"finger\":1,\"x\":5,\"y\":6}\n"
                           "{\"t\":1,\"touch\":\"move\",\"finger\":1,\"x\":9,\"y\":6}\n"
                           "{\"t\":2,\"touch\":\"end\",\"finger\":1}\n"));
    std::vector<std::pair<TouchPhase, Vec2>> seen;
    run(in, 1.0, 4, [&](int) {
        if (Input::touchCount() > 0)
            seen.push_back({Input::getTouch(0).phase, Input::getTouch(0).position});
    });
    using P = std::pair<TouchPhase, Vec2>;
    // The end step has no x and y, so the finger lifts at its last place, (9, 6), rather than
    // jumping to the origin.
    EXPECT_EQ(seen, (std::vector<P>{{TouchPhase::Began, {5, 6}},
                                    {TouchPhase::Moved, {9, 6}},
                                    {TouchPhase::Ended, {9, 6}}}));
}

}  // namespace
}  // namespace kelm
