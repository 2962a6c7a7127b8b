// Animator: runs an animator controller's state machine for one scene object.
//
// Game code sets parameters (setBool, setTrigger) during its frame step; the animation system
// then, in the engine-advance phase of the same frame, fires at most one transition and advances
// the current state's normalised time. So a value set in update() shows in
// getCurrentStateInfo() from the next frame step on.
//
// Normalised time = seconds spent in the current state × speed × state speed / clip length. It
// starts at 0 on entering a state and keeps growing past 1 (for looping and non-looping clips
// alike), so for a looping clip fmod(t, 1) is the position within the current cycle; for a
// non-looping clip the pose holds at the end (see AnimatorStateInfo::cyclePosition()). It
// advances in scaled time and stands still while the time scale is 0, unless `unscaledTime` is
// set (menu banners that must move over a frozen battle). Transitions are still checked at time
// scale 0, so a trigger fired on a frozen screen switches state at once.
//
// A unit often carries several animators (one per body part); AnimatorSet sets a parameter on
// all of them and reads the first.
//
// Limits: one layer; no blending or cross-fades; bool and trigger parameters only (no floats or
// ints); a parameter name the controller does not know is ignored with one warning per animator
// and name; getBool of an unknown name reads false.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/anim/animator_controller.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/prefetch.h"
#include "platform/core/type_registry.h"

namespace kelm {

class SceneObject;

// The current state of an animator's first layer. Cheap to copy: it points into the shared
// controller, which outlives it as long as the animator keeps its controller.
struct AnimatorStateInfo {
    const AnimState* state = nullptr;  // nullptr when the animator has no controller
    float normalizedTime = 0;

    std::string_view name() const {
        return state ? std::string_view(state->name) : std::string_view();
    }
    bool isName(std::string_view n) const { return state && state->name == n; }
    float length() const { return state ? state->length : 0; }
    bool loop() const { return state && state->loop; }
    // Position in the clip, 0..1: the fractional part for looping clips, clamped at 1 otherwise.
    float cyclePosition() const;
};

class Animator : public Component {
public:
    static void describe(TypeBuilder<Animator>& t);  // its content fields and methods
    // --- designer fields ---
    Asset<AnimatorController> controller;
    float speed = 1;            // factor on time, >= 0 (negative values count as 0)
    bool unscaledTime = false;  // advance in real time instead of scaled time

    Animator() = default;
    // A copy keeps the controller and fields and starts fresh in the initial state.
    Animator(const Animator& o);

    // Replaces the controller; parameters return to their defaults, the state to the initial one.
    void setController(Asset<AnimatorController> c);
    bool hasController() const { return static_cast<bool>(controller); }

    // --- parameters ---
    void setBool(std::string_view name, bool value);
    bool getBool(std::string_view name) const;
    // Sets a trigger; it stays set until a transition that tests it fires or resetTrigger().
    void setTrigger(std::string_view name);
    void resetTrigger(std::string_view name);
    // Reads a trigger (true while set and not yet consumed).
    bool getTrigger(std::string_view name) const;

    // Hot path: the index of a parameter in the current controller (-1 when unknown), valid
    // until the controller changes.
    int parameterId(std::string_view name) const;
    void setBool(int id, bool value);
    bool getBool(int id) const;

    // --- state ---
    // Layer 0 only; any other layer reads as no state.
    AnimatorStateInfo getCurrentStateInfo(int layer = 0) const;
    const std::string& currentStateName() const;
    float normalizedTime() const { return normTime_; }
    // Jumps to a state by name (false when unknown); normalised time starts at `normalizedTime`.
    bool play(std::string_view state, float normalizedTime = 0);

    // One step of the state machine: at most one transition, then time advances by `dt` seconds.
    // Called by AnimSystem; tests may call it directly.
    void advance(float dt);

    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

    // Asks the cache for what a parameter read or an advance touches (the fields from the
    // controller to the normalised time), ahead of the use, in a pass over thousands of
    // animators scattered in memory. Changes nothing.
    void prefetch() const { prefetchSpan<true>(hotData(), &normTime_ + 1); }
    // Where the fields a parameter read touches lie (for a later prefetch): from hotData() to
    // hotDataEnd(), which may span two cache lines.
    const void* hotData() const { return &controller.ptr; }
    const void* hotDataEnd() const { return &values_ + 1; }

private:
    friend class AnimSystem;
    // Parameter values: a unit's controller has a handful, kept inside the animator so reading
    // one costs no extra cache miss; bigger controllers spill to the heap.
    class Values {
    public:
        void assign(size_t n) {
            n_ = n;
            big_.assign(n > kInline ? n : 0, 0);
            std::fill(small_, small_ + kInline, uint8_t{0});
        }
        void clear() { assign(0); }
        size_t size() const { return n_; }
        uint8_t& operator[](size_t i) { return n_ > kInline ? big_[i] : small_[i]; }
        uint8_t operator[](size_t i) const { return n_ > kInline ? big_[i] : small_[i]; }

    private:
        static constexpr size_t kInline = 16;
        uint8_t small_[kInline] = {};
        size_t n_ = 0;
        std::vector<uint8_t> big_;
    };
    // Binds the runtime state to `controller` when it changed (content sets the field directly).
    void sync() const {
        if (controller.ptr.get() != bound_) rebind();
    }
    void rebind() const;
    int lookup(std::string_view name, AnimParamType expected, const char* what) const;
    void enter(int state, float t);
    bool holds(const AnimTransition& t) const;
    void fire(const AnimTransition& t);

    mutable const AnimatorController* bound_ = nullptr;
    mutable Values values_;  // per parameter: bool value or trigger set
    mutable int state_ = -1;
    mutable float normTime_ = 0;
    mutable std::vector<std::string> warned_;
    size_t systemIndex_ = SIZE_MAX;  // position in AnimSystem's list
};

// Every animator of a unit: parameters go to all of them, reads come from the first.
class AnimatorSet {
public:
    AnimatorSet() = default;
    // The animators on `root` and its descendants, depth-first (root first).
    static AnimatorSet inChildren(const SceneObject& root, bool includeInactive = false);
    void add(Animator* a) {
        if (animators_.empty() && a) head_ = {a->slot(), a->generation()};
        animators_.emplace_back(a);
    }

    void setBool(std::string_view name, bool value) const;
    void setTrigger(std::string_view name) const;
    void resetTrigger(std::string_view name) const;
    // From the first animator that still exists; false when there is none.
    bool getBool(std::string_view name) const;
    AnimatorStateInfo getCurrentStateInfo(int layer = 0) const;
    Animator* first() const;

    size_t size() const { return animators_.size(); }
    bool empty() const { return animators_.empty(); }
    const std::vector<Ref<Animator>>& animators() const { return animators_; }
    // Where first() looks first, for a prefetch (see detail::slotAddress).
    const void* firstSlotAddress() const {
        return head_.slot ? detail::slotAddress(head_.slot) : nullptr;
    }

private:
    // The first animator again, beside the list: most units have one, and a frame step that
    // reads or sets it then needs no trip to the list's memory. A bare handle, not a Ref: it
    // only repeats the list's first entry, which is what copies and checks look at.
    struct Handle {
        uint32_t slot = 0, gen = 0;
    } head_;
    Animator* head() const {
        return head_.slot ? static_cast<Animator*>(detail::resolveSlot(head_.slot, head_.gen))
                          : nullptr;
    }
    std::vector<Ref<Animator>> animators_;
};

}  // namespace kelm
