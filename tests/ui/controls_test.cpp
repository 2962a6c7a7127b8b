/*
 * Checks sliders, drop-downs and input fields both through their setters and through simulated
 * mouse and keyboard frames. The controls are built in the fixture's world, and listeners append
 * what they hear to vectors; comparing a whole vector catches a missing, extra or misplaced call
 * as well as a wrong value. The last test leaves input aside and fills components by field name
 * through the type registry.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/button.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/input_field.h"
#include "platform/ui/slider.h"
#include "platform/ui/ui_types.h"
#include "ui_fixture.h"

namespace kelm::test {
namespace {

// ---------------------------------------------------------------- slider values

struct SliderCase {
    const char* name;
    float min, max;
    bool whole;
    float start;
    float set;
    // Both the value held after the set and, if listeners are called, the value they are given.
    float expected;
    // False when the set, once clamped and rounded, leaves the value as it was.
    bool notifies;
};

class SliderValues : public UiTest, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(SliderValues, ClampRoundAndNotify) {
    const SliderCase& c = GetParam();
    auto* s = w.createObject("S")->addComponent<Slider>();
    s->setMinValue(c.min);
    s->setMaxValue(c.max);
    s->setWholeNumbers(c.whole);
    // The range and rounding are in place before the start value, and the listener joins after it,
    // so `heard` holds only what setValue causes.
    s->setValueWithoutNotify(c.start);
    std::vector<float> heard;
    s->onValueChanged.addListener([&](float v) { heard.push_back(v); });
    s->setValue(c.set);
    EXPECT_FLOAT_EQ(s->value(), c.expected);
    if (c.notifies) {
        // Fatal on purpose: the next line indexes the vector.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_FLOAT_EQ(heard[0], c.expected);
    } else {
        EXPECT_TRUE(heard.empty());
    }
}

// A call depends on the final value, not on the argument: 99 on a 0 to 10 slider that holds 10
// clamps back to 10 and stays silent, and 3.2 rounds to the 3 already there. NaN must land on the
// minimum, here 2. With the limits reversed (10, 0), 20 ends at 10. The lambda makes test names
// out of `name`, so names must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, SliderValues,
    ::testing::Values(SliderCase{"InRange", 0, 1, false, 0, 0.4f, 0.4f, true},
                      SliderCase{"AboveMax", 0, 10, false, 2, 12, 10, true},
                      SliderCase{"BelowMin", 5, 10, false, 7, -3, 5, true},
                      SliderCase{"SameValueIsSilent", 0, 1, false, 0.5f, 0.5f, 0.5f, false},
                      SliderCase{"ClampedToCurrentIsSilent", 0, 10, false, 10, 99, 10, false},
                      SliderCase{"WholeRoundsUp", 0, 10, true, 0, 3.6f, 4, true},
                      SliderCase{"WholeRoundsDown", 0, 10, true, 0, 3.4f, 3, true},
                      SliderCase{"WholeSameAfterRounding", 0, 10, true, 3, 3.2f, 3, false},
                      SliderCase{"NotANumberGoesToMin", 2, 10, false, 5, NAN, 2, true},
                      SliderCase{"ReversedRange", 10, 0, false, 5, 20, 10, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(UiTest, SliderRangeChangeReclampsAndNotifies) {
    auto* s = w.createObject("Health")->addComponent<Slider>();
    s->setMaxValue(100);
    s->setValue(80);
    std::vector<float> heard;
    s->onValueChanged.addListener([&](float v) { heard.push_back(v); });
    // Lowering the limit to 50 pulls the value down from 80, which counts as a change and is heard
    // once.
    s->setMaxValue(50);
    EXPECT_FLOAT_EQ(s->value(), 50);
    s->setMaxValue(200);  // value still fits: no change, no call
    EXPECT_EQ(heard, (std::vector<float>{50}));
    // The value stays 50 in a range of 0 to 200, so its share is 50 / 200 = 0.25.
    EXPECT_FLOAT_EQ(s->normalizedValue(), 0.25f);
}

TEST_F(UiTest, SliderBindingsReceiveTheValue) {
    struct Zoom : Behaviour {
        // Starts at a value the test never sends, so a binding that isn't called shows up.
        float last = -1;
        void setZoom(float v) { last = v; }
    };
    registerComponent<Zoom>("ZoomProbe").method("SetZoom", &Zoom::setZoom);
    SceneObject* target = w.createObject("Cam");
    auto* zoom = target->addComponent<Zoom>();
    auto* s = w.createObject("S")->addComponent<Slider>();
    s->setMaxValue(20);
    // The binding names its receiver by text: the component under its registered name, "ZoomProbe"
    // rather than the struct's own, and the method as "SetZoom". Both have to match the
    // registration above.
    s->onValueChanged.bindings.push_back(EventBinding{target, "ZoomProbe", "SetZoom", nullptr});
    s->setValue(12.5f);
    EXPECT_FLOAT_EQ(zoom->last, 12.5f);
}

TEST_F(UiTest, SliderFollowsThePointerAndDrivesFillAndHandle) {
    SceneObject* c = canvas();
    SceneObject* so = widget(c, "Slider", {100, 100, 200, 20});
    auto* s = so->addComponent<Slider>();
    SceneObject* fill = placed(w, so, "Fill", {100, 100, 200, 20});
    SceneObject* handle = placed(w, so, "Handle", {100, 100, 10, 20});
    auto* fillRt = fill->getComponent<RectTransform>();
    auto* handleRt = handle->getComponent<RectTransform>();
    // Driven widgets stretch from their anchors.
    fillRt->sizeDelta = {0, 0};
    fillRt->anchoredPosition = {0, 0};
    // With the pivot in the middle, the handle's position is its centre, which is what the check
    // on 150 below relies on.
    handleRt->pivot = {0.5f, 0.5f};
    handleRt->anchoredPosition = {0, 0};
    handleRt->sizeDelta = {10, 0};
    s->fillRect = fillRt;
    s->handleRect = handleRt;
    s->setMaxValue(4);
    std::vector<float> heard;
    s->onValueChanged.addListener([&](float v) { heard.push_back(v); });

    // The track runs from x = 100 to 300 and the range is 0 to 4, so x = 150 gives (150 - 100) /
    // 200 * 4 = 1, and 250 gives 3.
    press({150, 110});  // a quarter along the track
    EXPECT_FLOAT_EQ(s->value(), 1);
    frame({InputEvent::mouseMove({250, 110})});  // drag to three quarters
    EXPECT_FLOAT_EQ(s->value(), 3);
    frame({InputEvent::mouseMove({900, 110})});  // past the end: clamped
    EXPECT_FLOAT_EQ(s->value(), 4);
    release({900, 110});
    // The release at the spot of the last move adds no fourth entry.
    EXPECT_EQ(heard, (std::vector<float>{1, 3, 4}));

    // Now the other direction, from value to widgets: 1 of 4 fills a quarter of the 200 wide
    // track, 50, and puts the handle at 100 + 50.
    s->setValue(1);
    Rect fr = fillRt->rect();
    EXPECT_FLOAT_EQ(fr.x, 100);
    EXPECT_FLOAT_EQ(fr.width, 50);
    EXPECT_FLOAT_EQ(handleRt->position().x, 150);

    s->interactable = false;
    // On an enabled slider this press would give 3.8.
    press({290, 110});
    release({290, 110});
    EXPECT_FLOAT_EQ(s->value(), 1);
}

// ---------------------------------------------------------------- drop-down

class DropdownTest : public UiTest {
protected:
    Dropdown* d = nullptr;
    Text* caption = nullptr;
    std::vector<int> heard;
    void SetUp() override {
        // The base set-up comes first, since the canvas and widgets are built on what it prepares.
        UiTest::SetUp();
        SceneObject* c = canvas();
        SceneObject* o = widget(c, "Quality", {100, 500, 200, 40});
        d = o->addComponent<Dropdown>();
        caption = placed(w, o, "Label", {110, 500, 150, 40})->addComponent<Text>();
        d->captionText = caption;
        // The options go in before the listener is added, so `heard` starts empty for each test.
        d->setOptions({"Low", "Medium", "High"});
        d->onValueChanged.addListener([&](int v) { heard.push_back(v); });
        frame();
    }
};

TEST_F(DropdownTest, ClickOpensAndPickingSetsTheValue) {
    EXPECT_EQ(caption->text, "Low");
    click({150, 520});
    ASSERT_TRUE(d->isExpanded());
    // Rows lie below the control, one control height each.
    Rect row2 = d->rowRect(2);
    // The y axis points up: 500 is the control's bottom edge, so a row below it has its top under
    // 500.
    EXPECT_LT(row2.yMax(), 500.0f);
    click(centre(row2));
    EXPECT_FALSE(d->isExpanded());
    EXPECT_EQ(d->value(), 2);
    EXPECT_EQ(caption->text, "High");
    EXPECT_EQ(heard, (std::vector<int>{2}));
    // Picking the chosen option again is silent.
    click({150, 520});
    // The list was closed by the first pick, so it has to be opened again before a row can be
    // clicked.
    click(centre(d->rowRect(2)));
    EXPECT_EQ(heard, (std::vector<int>{2}));
}

TEST_F(DropdownTest, PressOutsideClosesWithoutChange) {
    click({150, 520});
    ASSERT_TRUE(d->isExpanded());
    // This point is clear of the control, which covers x 100 to 300 and y 500 to 540, and of its
    // rows.
    click({900, 100});
    EXPECT_FALSE(d->isExpanded());
    EXPECT_EQ(d->value(), 0);
    EXPECT_TRUE(heard.empty());
}

TEST_F(DropdownTest, EscapeCloses) {
    click({150, 520});
    frame({InputEvent::keyDown(KeyCode::Escape)});
    EXPECT_FALSE(d->isExpanded());
}

// With three options, 7 clamps to 2 and -3 to 0, and both are heard; a second 0 is not. The silent
// setter still refreshes the caption. When the list shrinks to one entry the chosen index 1 no
// longer fits and falls to 0, and with no options at all the value stays 0 whatever is set.
TEST_F(DropdownTest, ValuesClampAndNotifyOnChangeOnly) {
    d->setValue(7);
    EXPECT_EQ(d->value(), 2);
    d->setValue(-3);
    EXPECT_EQ(d->value(), 0);
    d->setValue(0);
    d->setValueWithoutNotify(1);
    EXPECT_EQ(caption->text, "Medium");
    EXPECT_EQ(heard, (std::vector<int>{2, 0}));
    d->setOptions({"Off"});
    EXPECT_EQ(d->value(), 0);
    d->setOptions({});
    d->setValue(4);
    EXPECT_EQ(d->value(), 0);
}

TEST_F(DropdownTest, NonInteractableDoesNotOpen) {
    d->interactable = false;
    click({150, 520});
    EXPECT_FALSE(d->isExpanded());
}

// ---------------------------------------------------------------- input field

class InputFieldTest : public UiTest {
protected:
    InputField* f = nullptr;
    // `changes` gets the text after each edit, `ends` the text once per finished edit.
    std::vector<std::string> changes, ends;
    void SetUp() override {
        UiTest::SetUp();
        SceneObject* c = canvas();
        f = widget(c, "Name", {100, 100, 300, 40})->addComponent<InputField>();
        f->characterLimit = 8;
        f->onValueChanged.addListener([&](const std::string& s) { changes.push_back(s); });
        f->onEndEdit.addListener([&](const std::string& s) { ends.push_back(s); });
        frame();
    }
};

// Backspace takes off the whole "é", although it is two bytes in UTF-8, leaving "Ad". The next
// text loses its tab and would make "Adalovelace!", which the limit of 8 cuts to "Adalovel". Home
// and Delete then drop the first letter, and Return ends the edit. Caret moves and focus changes
// add nothing to `changes`, hence its four entries.
TEST_F(InputFieldTest, TypingEditingAndEnter) {
    frame({InputEvent::textInput("ignored")});
    EXPECT_EQ(f->text(), "");  // not focused yet
    click({150, 120});
    ASSERT_TRUE(f->isFocused());
    frame({InputEvent::textInput("Adé")});
    frame({InputEvent::keyDown(KeyCode::Backspace)});
    frame({InputEvent::keyUp(KeyCode::Backspace),
           InputEvent::textInput("a\tlovelace!")});  // tab dropped, cut at 8
    EXPECT_EQ(f->text(), "Adalovel");
    EXPECT_EQ(f->caretPosition(), 8);
    frame({InputEvent::keyDown(KeyCode::Home)});
    frame({InputEvent::keyUp(KeyCode::Home), InputEvent::keyDown(KeyCode::Delete)});
    EXPECT_EQ(f->text(), "dalovel");
    frame({InputEvent::keyUp(KeyCode::Delete), InputEvent::keyDown(KeyCode::Return)});
    EXPECT_FALSE(f->isFocused());
    EXPECT_EQ(changes, (std::vector<std::string>{"Adé", "Ad", "Adalovel", "dalovel"}));
    EXPECT_EQ(ends, (std::vector<std::string>{"dalovel"}));
}

TEST_F(InputFieldTest, EscapeRestoresAndPressElsewhereEnds) {
    f->setTextWithoutNotify("Bob");
    click({150, 120});
    frame({InputEvent::textInput("by")});
    // Escape goes back to the text the field had when it gained focus, yet still reports the end
    // of the edit, with the restored text.
    frame({InputEvent::keyDown(KeyCode::Escape)});
    EXPECT_EQ(f->text(), "Bob");
    EXPECT_EQ(ends, (std::vector<std::string>{"Bob"}));
    click({150, 120});
    frame({InputEvent::textInput("!")});
    // A press outside the field keeps what was typed, unlike Escape.
    click({900, 600});
    EXPECT_FALSE(f->isFocused());
    EXPECT_EQ(ends.back(), "Bob!");
}

TEST_F(InputFieldTest, SetTextCutsAndNotifies) {
    f->setText("Constantinople");
    EXPECT_EQ(f->text(), "Constant");
    // Equal to the text already cut to 8 characters, so no second call.
    f->setText("Constant");
    EXPECT_EQ(changes, (std::vector<std::string>{"Constant"}));
}

// ---------------------------------------------------------------- content fields

struct NoRefs : LoadContext {
    void deferObjectRef(const std::string&, std::function<void(SceneObject*)>) override {}
    SceneObject* templateRoot(const std::string&) override { throw FieldError("no templates"); }
};

TEST_F(UiTest, ContentFieldsReadNamesAndReportBadValues) {
    registerUiTypes();
    const TypeInfo* ti = TypeRegistry::instance().find("Image");
    ASSERT_NE(ti, nullptr);
    Image img;
    NoRefs ctx;
    // "type" names the component in content, so the image type is "imageType".
    ASSERT_NE(ti->field("imageType"), nullptr);
    // The plain name must stay unknown, or content that names its component would also write to
    // the image.
    EXPECT_EQ(ti->field("type"), nullptr);
    ti->field("imageType")->read(&img, "Filled", ctx);
    ti->field("fillMethod")->read(&img, "Radial360", ctx);
    ti->field("fillAmount")->read(&img, 0.25, ctx);
    EXPECT_EQ(img.type, ImageType::Filled);
    EXPECT_EQ(img.fillMethod, FillMethod::Radial360);
    // An enum field takes a number as well as a name; 1 is Vertical.
    ti->field("fillMethod")->read(&img, 1, ctx);
    EXPECT_EQ(img.fillMethod, FillMethod::Vertical);
    try {
        ti->field("fillMethod")->read(&img, "Round", ctx);
        FAIL() << "bad enum accepted";
    } catch (const FieldError& e) {
        // The message has to list the accepted names, so whoever wrote "Round" can see what is
        // possible.
        EXPECT_NE(std::string(e.what()).find("Radial360"), std::string::npos) << e.what();
    }
    const TypeInfo* slider = TypeRegistry::instance().find("Slider");
    ASSERT_NE(slider, nullptr);
    Slider s;
    // The limit goes in before the value, so that 4 is within the range when it is read.
    slider->field("maxValue")->read(&s, 10, ctx);
    slider->field("value")->read(&s, 4, ctx);
    slider->field("colors")->read(&s, json{{"pressedColor", "#404040"}}, ctx);
    EXPECT_FLOAT_EQ(s.maxValue(), 10);
    EXPECT_FLOAT_EQ(s.value(), 4);
    // Hex 40 is 64, and 64 / 255 is about 0.251.
    EXPECT_NEAR(s.colors.pressedColor.r, 0.25f, 0.01f);
    // An unknown key inside the colours is an error rather than being ignored, so a misspelt name
    // can't pass unnoticed.
    EXPECT_THROW(slider->field("colors")->read(&s, json{{"pressed", "#404040"}}, ctx), FieldError);
}

}  // namespace
}  // namespace kelm::test
