// Frame time of the running world. Scaled values stand still while the time scale is 0;
// unscaled values keep running so menus and fades work in a frozen battle.
#pragma once

#include <cstdint>

namespace kelm {

struct TimeState {
    float deltaTime = 0;          // scaled seconds of this frame
    float unscaledDeltaTime = 0;  // real seconds of this frame, capped by maximumDeltaTime
    double time = 0;              // scaled seconds since the world started
    double unscaledTime = 0;
    float timeScale = 1;
    float maximumDeltaTime = 1.0f / 3.0f;  // a long stall (debugger, load) counts as at most this
    float fixedDeltaTime = 0.02f;          // physics step in scaled seconds
    uint64_t frameCount = 0;
    bool inFixedStep = false;
};

// Static accessors for the current world's time; the names match what behaviour code expects.
class Time {
public:
    static float deltaTime();
    static float unscaledDeltaTime();
    static float time();
    static double timeAsDouble();
    static float unscaledTime();
    static float timeScale();
    static void setTimeScale(float s);  // negative values are clamped to 0
    static float fixedDeltaTime();
    static uint64_t frameCount();
};

}  // namespace kelm
