// The software mixer: renders a snapshot of voices into interleaved float frames.
//
// It keeps a playhead per voice key, so a voice continues smoothly across snapshots; a key that
// is new starts at its startAt, a key that is gone is dropped, and a non-looping voice that ran
// out stays silent until a new key appears. Playback rate = pitch × clip rate / output rate,
// with linear interpolation. At most kMaxVoices voices sound at once (the loudest win) and at
// most kMaxSameClip of them may share a clip, so thirty marching units do not add up to a roar.
//
// Not thread-safe by itself: one thread (the device callback) calls mix().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/audio_output.h"

namespace kelm {

class Mixer {
public:
    static constexpr size_t kMaxVoices = 32;
    static constexpr int kMaxSameClip = 4;

    Mixer();
    // Adds `frames` frames of `channels` channels at `outputRate` Hz into `out` (overwrites).
    // `masterGain` is the global volume.
    void mix(const MixSnapshot& snap, float* out, int frames, int channels, int outputRate,
             float masterGain);
    // Voices that made sound in the last mix() (tests).
    size_t lastVoiceCount() const { return lastVoices_; }

private:
    struct Head {
        uint64_t key;
        double pos;  // in clip frames
        bool done;
    };
    std::vector<Head> heads_;
    std::vector<Head> next_;
    std::vector<uint32_t> order_;
    size_t lastVoices_ = 0;
};

}  // namespace kelm
