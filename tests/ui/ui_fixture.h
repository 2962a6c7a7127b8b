// A world with a screen-space canvas at one pixel per unit, and input fed frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/screen.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/ui/canvas.h"
#include "platform/ui/event_system.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_system.h"

namespace kelm::test {

// Tests derive from this, build a canvas with widgets on it, then drive the world by calling the
// input helpers. Input and Screen are static and outlive the world member, so both are reset
// before and after each test to keep pointer or screen state from leaking into the next one.
class UiTest : public ::testing::Test {
protected:
    World w;

    void SetUp() override {
        Input::reset();
        Screen::reset();
        installUiSystems(w);
    }
    void TearDown() override {
        Input::reset();
        Screen::reset();
    }

    // One frame with these events.
    void frame(std::vector<InputEvent> events = {}) {
        // The frame has to be opened before events are pushed, and the step comes last so that the
        // systems run with those events in place. With no events this just advances time by 1/60
        // second.
        Input::beginFrame();
        for (auto& e : events) Input::pushEvent(e);
        w.step(1.0f / 60);
    }
    void moveTo(Vec2 p) { frame({InputEvent::mouseMove(p)}); }
    // The move precedes the button event in the same frame, so the pointer is already at p when
    // the button goes down.
    void press(Vec2 p, int button = 0) {
        frame({InputEvent::mouseMove(p), InputEvent::mouseDown(button, p)});
    }
    void release(Vec2 p, int button = 0) {
        frame({InputEvent::mouseMove(p), InputEvent::mouseUp(button, p)});
    }
    // Takes two frames, so the systems run once with the button down before they see it released.
    // For a drag, call press, moveTo and release separately.
    void click(Vec2 p) {
        press(p);
        release(p);
    }

    SceneObject* canvas(const std::string& name = "Canvas", int sortOrder = 0) {
        SceneObject* o = w.createObject(name);
        auto* c = o->addComponent<Canvas>();
        c->scaleMode = ScaleMode::ConstantPixelSize;
        c->sortOrder = sortOrder;
        o->addComponent<RectTransform>();
        return o;
    }
    // A widget at a pixel rectangle (bottom-left origin) of a one-pixel-per-unit canvas.
    static SceneObject* placed(World& w, SceneObject* parent, const std::string& name, Rect r) {
        // Anchors and pivot sit at the lower-left corner, so the position is the offset between
        // the two corners and sizeDelta is the full size. With a parent at (100, 50), a rectangle
        // at (120, 80) gets position (20, 30).
        SceneObject* o = w.createObject(name, parent);
        auto* rt = o->addComponent<RectTransform>();
        rt->anchorMin = rt->anchorMax = {0, 0};
        rt->pivot = {0, 0};
        // The parent's rectangle is read once, at this call, so place the parent before its
        // children.
        Rect pr = parent->getComponent<RectTransform>()
                      ? parent->getComponent<RectTransform>()->rect()
                      : Rect{};
        rt->anchoredPosition = {r.x - pr.x, r.y - pr.y};
        rt->sizeDelta = {r.width, r.height};
        return o;
    }
    SceneObject* widget(SceneObject* parent, const std::string& name, Rect r,
                        bool withImage = true) {
        SceneObject* o = placed(w, parent, name, r);
        if (withImage) o->addComponent<Image>();
        return o;
    }
    static Vec2 centre(Rect r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
};

}  // namespace kelm::test
