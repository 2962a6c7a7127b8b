// AudioSource: plays one clip at a time, in 2D (no position, no distance fall-off).
//
// Time: sources run in real (unscaled) time, as is usual for game audio: a sound keeps playing
// and a non-looping source still ends while the time scale is 0. The playhead advances in the
// audio system's engine-advance phase by the frame's unscaled delta × pitch; a non-looping source
// stops playing in the frame its playhead reaches the clip's end. Under the headless runner the
// unscaled delta is the fixed frame time, so playing state is the same on every run.
//
// Clip changes: assigning a different clip to `clip` while playing stops the source (it reads as
// not playing at once), so "set the clip, then play if not playing" restarts with the new clip.
// Assigning the same clip changes nothing.
//
// Enabled: a disabled source (or one on an inactive object) is silent and stopped; play() on it
// does nothing. With playOnAwake, a source starts playing each time it becomes enabled and active
// (also when content enables it again), if it has a clip.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio/audio_clip.h"
#include "platform/core/component.h"
#include "platform/core/type_registry.h"

namespace kelm {

class AudioSource : public Component {
public:
    static void describe(TypeBuilder<AudioSource>& t);  // its content fields and methods
    // --- designer fields ---
    Asset<AudioClip> clip;
    bool loop = false;
    bool playOnAwake = true;
    float volume = 1;  // 0..1; values outside are clamped when mixed
    float pitch = 1;   // playback rate, 0.05..4 (clamped); 2 plays an octave up in half the time

    AudioSource() = default;
    // A copy keeps the fields and is not playing.
    AudioSource(const AudioSource& o);

    void play();  // from the start; restarts a playing source
    void stop();
    bool isPlaying() const;
    // Playhead in seconds of the clip (0 when stopped).
    float time() const { return isPlaying() ? static_cast<float>(playhead_) : 0.f; }

    // Advances the playhead by `unscaledDt` seconds; called by AudioSystem.
    void advance(float unscaledDt);
    // Changes whenever play() restarts the source; the mixer tells voices apart by it.
    uint64_t playSerial() const { return serial_; }
    float effectiveVolume() const;
    float effectivePitch() const;

    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

    // Asks the cache for the clip and playing state ahead of a use, in a pass over thousands of
    // sources scattered in memory. Changes nothing.
    void prefetch() const {
        __builtin_prefetch(&clip);
        __builtin_prefetch(&clip.ptr);
        __builtin_prefetch(&playingClip_);
    }
    // Where the clip a play-if-changed check compares lies (for a later prefetch).
    const void* hotData() const { return &clip.ptr; }

private:
    friend class AudioSystem;
    bool playing_ = false;
    double playhead_ = 0;
    std::shared_ptr<const AudioClip> playingClip_;
    uint64_t serial_ = 0;
    size_t systemIndex_ = SIZE_MAX;
};

}  // namespace kelm
