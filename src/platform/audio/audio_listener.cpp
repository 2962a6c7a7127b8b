/*
 * Keeps one process-wide volume in a relaxed atomic, so threads share it without a lock.
 */
#include "platform/audio/audio_listener.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kelm {

namespace {
std::atomic<float> gVolume{1.0f};
}

float AudioListener::volume() {
    return gVolume.load(std::memory_order_relaxed);
}

void AudioListener::setVolume(float v) {
    // NaN would pass through std::clamp unchanged, so it is caught first.
    gVolume.store(std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f), std::memory_order_relaxed);
}

}  // namespace kelm
