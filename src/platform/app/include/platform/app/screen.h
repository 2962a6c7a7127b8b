// The size of the screen (the window's drawable area, or the headless runner's virtual screen)
// and how long the display may stay on without input.
//
// The window or the headless runner sets the size; game code only reads it. Values are plain
// atomics, so reading from any thread is safe, but the size may change between two reads.
#pragma once

namespace kelm {

class Screen {
public:
    // Sleep timeout values with a special meaning (anything >= 0 is seconds without input).
    static constexpr int kNeverSleep = -1;     // keep the display on
    static constexpr int kSystemSetting = -2;  // leave it to the system (the default)

    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 720;

    // Pixels; 1280 x 720 until the window or the runner sets them.
    static int width();
    static int height();

    // Sets the size in pixels. Sizes below 1 or above 65536 are refused with a log error and
    // leave the size unchanged; returns whether the size was taken.
    static bool setSize(int width, int height);

    // kSystemSetting until changed. Values below kSystemSetting are refused (logged, returns
    // false). The change is passed to the application backend, which may keep the display on.
    static int sleepTimeout();
    static bool setSleepTimeout(int value);

    // Back to 1280 x 720 and kSystemSetting (tests and the runner between runs).
    static void reset();
};

}  // namespace kelm
