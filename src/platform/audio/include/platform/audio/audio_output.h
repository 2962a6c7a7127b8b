// Where the mix goes: the sound device, or nowhere.
//
// The game thread owns every source; once per frame the audio system hands the output a snapshot
// of what should sound (a list of voices). The device output mixes on its own thread from the
// latest snapshot, keeping its own playheads per voice, so game state is never touched off the
// main thread. The silent output drops snapshots; playing state is tracked by the audio system
// either way, so headless runs and tests behave the same as windowed ones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/audio_clip.h"

namespace kelm {

struct MixVoice {
    uint64_t key = 0;  // identifies one playback (source id + play serial)
    std::shared_ptr<const AudioClip> clip;
    float gain = 1;   // source volume, 0..1 (the global volume is applied by the mixer)
    float pitch = 1;  // 0.05..4
    bool loop = false;
    double startAt = 0;  // clip seconds to start from when the voice is new to the mixer
};

struct MixSnapshot {
    std::vector<MixVoice> voices;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Called on the main thread, at most once per frame, only when the voice list changed.
    virtual void submit(std::shared_ptr<const MixSnapshot> snapshot) = 0;
    // True once sound actually reaches a device.
    virtual bool audible() const = 0;
};

// Drops every snapshot.
class SilentAudioOutput : public AudioOutput {
public:
    void submit(std::shared_ptr<const MixSnapshot>) override {}
    bool audible() const override { return false; }
};

// The process-wide output. Silent until the application installs a device output (the game does
// at start-up; the headless runner and tests never do).
AudioOutput& audioOutput();
void setAudioOutput(std::unique_ptr<AudioOutput> out);

}  // namespace kelm
