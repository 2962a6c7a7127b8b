/*
 * Holds the screen size and sleep timeout in process-wide atomics, checking new values before they
 * are stored. Only an accepted sleep timeout is passed on to the application backend; size changes
 * are just stored and read back.
 */
#include "platform/app/screen.h"

#include <atomic>
#include <string>

#include "platform/app/application.h"
#include "platform/app/log.h"

namespace kelm {
namespace {

// Constant-initialised: usable from any static constructor without ordering concerns.
constinit std::atomic<int> gWidth{Screen::kDefaultWidth};
constinit std::atomic<int> gHeight{Screen::kDefaultHeight};
constinit std::atomic<int> gSleepTimeout{Screen::kSystemSetting};

constexpr int kMaxSide = 65536;

}  // namespace

int Screen::width() {
    return gWidth.load(std::memory_order_relaxed);
}
int Screen::height() {
    return gHeight.load(std::memory_order_relaxed);
}

bool Screen::setSize(int width, int height) {
    // Both sides are checked before either is stored, so a bad height leaves the width alone too.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        log::error("screen size " + std::to_string(width) + "x" + std::to_string(height) +
                   " refused: each side must be 1.." + std::to_string(kMaxSide) + " pixels");
        return false;
    }
    gWidth.store(width, std::memory_order_relaxed);
    gHeight.store(height, std::memory_order_relaxed);
    return true;
}

int Screen::sleepTimeout() {
    return gSleepTimeout.load(std::memory_order_relaxed);
}

bool Screen::setSleepTimeout(int value) {
    // kSystemSetting is -2, so -3 is refused while -2, -1 and 0 upwards pass.
    if (value < kSystemSetting) {
        log::error("sleep timeout " + std::to_string(value) +
                   " refused: use seconds >= 0, kNeverSleep or kSystemSetting");
        return false;
    }
    // Stored first, so a backend that reads sleepTimeout() during the call gets the new value.
    gSleepTimeout.store(value, std::memory_order_relaxed);
    Application::backend()->sleepTimeoutChanged(value);
    return true;
}

void Screen::reset() {
    gWidth.store(kDefaultWidth, std::memory_order_relaxed);
    gHeight.store(kDefaultHeight, std::memory_order_relaxed);
    gSleepTimeout.store(kSystemSetting, std::memory_order_relaxed);
}

}  // namespace kelm
