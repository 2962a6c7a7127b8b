// Timed sequences as C++20 coroutines.
//
// A behaviour method returning Routine may co_await:
//   co_await Wait(seconds)   scaled game seconds; stands still while the time scale is 0
//   co_await WaitRealtime(s) unscaled seconds
//   co_await NextFrame{}     resume in the next frame's routine phase
//   co_await EndOfFrame{}    resume at the end of this frame (after rendering)
//   co_await WaitUntil{pred} resume in the first routine phase where pred() holds
// Behaviour::startRoutine() runs the body at once up to its first co_await, then the world's
// scheduler resumes it. A routine ends with its owner: when the owner's object is destroyed or
// deactivated, or the behaviour stops it, the coroutine frame is destroyed without resuming.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace kelm {

enum class WaitKind : uint8_t { None, Seconds, RealSeconds, NextFrame, EndOfFrame, Until };

class Routine {
public:
    struct promise_type {
        WaitKind wait = WaitKind::None;
        double resumeAt = 0;
        uint64_t suspendFrame = 0;
        std::function<bool()> until;
        Routine get_return_object() {
            return Routine{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
        std::exception_ptr exception;
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : h_(h) {}
    Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() {
        if (h_) h_.destroy();
    }
    Handle release() { return std::exchange(h_, {}); }
    explicit operator bool() const { return static_cast<bool>(h_); }

private:
    Handle h_;
};

namespace detail {
// Filled in by the scheduler: the current frame and game time.
double routineNow(WaitKind kind);
uint64_t routineFrame();
}  // namespace detail

struct Wait {
    double seconds;
    explicit Wait(double s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept {
        auto& p = h.promise();
        p.wait = WaitKind::Seconds;
        p.resumeAt = detail::routineNow(WaitKind::Seconds) + seconds;
        p.suspendFrame = detail::routineFrame();
    }
    void await_resume() const noexcept {}
};

struct WaitRealtime {
    double seconds;
    explicit WaitRealtime(double s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept {
        auto& p = h.promise();
        p.wait = WaitKind::RealSeconds;
        p.resumeAt = detail::routineNow(WaitKind::RealSeconds) + seconds;
        p.suspendFrame = detail::routineFrame();
    }
    void await_resume() const noexcept {}
};

struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept {
        h.promise().wait = WaitKind::NextFrame;
        h.promise().suspendFrame = detail::routineFrame();
    }
    void await_resume() const noexcept {}
};

struct EndOfFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept {
        h.promise().wait = WaitKind::EndOfFrame;
        h.promise().suspendFrame = detail::routineFrame();
    }
    void await_resume() const noexcept {}
};

struct WaitUntil {
    std::function<bool()> pred;
    bool await_ready() const { return pred(); }
    void await_suspend(Routine::Handle h) noexcept {
        h.promise().wait = WaitKind::Until;
        h.promise().until = std::move(pred);
        h.promise().suspendFrame = detail::routineFrame();
    }
    void await_resume() const noexcept {}
};

// Identifies a started routine so that it can be stopped. A default handle stops nothing.
struct RoutineHandle {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const RoutineHandle&) const = default;
};

}  // namespace kelm
