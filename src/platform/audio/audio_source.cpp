/*
 * Tracks what one source is playing and how far along it is, independently of the mixer's own
 * playheads. play() pins the current clip and takes a new serial; the audio system then calls
 * advance() each frame until the clip ends or is swapped. Stopping marks the system dirty so that
 * the voice list is looked at again.
 */
#include "platform/audio/audio_source.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/audio_system.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

// Playback state and the system index keep their defaults, so a copy registers for itself when it
// is enabled.
AudioSource::AudioSource(const AudioSource& o)
    : Component(o),
      clip(o.clip),
      loop(o.loop),
      playOnAwake(o.playOnAwake),
      volume(o.volume),
      pitch(o.pitch) {}

void AudioSource::play() {
    if (!owner() || !isActiveAndEnabled() || !clip) return;
    playingClip_ = clip.ptr;
    playhead_ = 0;
    playing_ = true;
    // The serial is part of the voice key, so the mixer sees a restart as a new voice instead of
    // carrying on the old one.
    ++serial_;
    if (auto* s = world().findSystem<AudioSystem>()) {
        s->markDirty();
        s->markPlaying(this);
    }
}

void AudioSource::stop() {
    if (!playing_) return;
    playing_ = false;
    playhead_ = 0;
    playingClip_.reset();
    if (owner())
        if (auto* s = world().findSystem<AudioSystem>()) s->markDirty();
}

bool AudioSource::isPlaying() const {
    return playing_ && playingClip_ == clip.ptr;
}

float AudioSource::effectiveVolume() const {
    return std::isnan(volume) ? 0.f : std::clamp(volume, 0.f, 1.f);
}

float AudioSource::effectivePitch() const {
    return std::isnan(pitch) ? 1.f : std::clamp(pitch, 0.05f, 4.f);
}

void AudioSource::advance(float unscaledDt) {
    if (!playing_) return;
    if (playingClip_ != clip.ptr) {  // the clip was swapped under a playing source
        stop();
        return;
    }
    double len = playingClip_->length();
    // A negative delta counts as 0. With a 2 s looping clip at 1.9 s, 0.1 s at pitch 2 gives 2.1,
    // which wraps to 0.1.
    playhead_ += static_cast<double>(std::max(unscaledDt, 0.f)) * effectivePitch();
    if (playhead_ < len) return;
    if (loop && len > 0)
        playhead_ = std::fmod(playhead_, len);
    else
        stop();
}

void AudioSource::onEnable() {
    // Registration comes first: markPlaying() ignores a source that is not in the system's list.
    world().system<AudioSystem>().add(this);
    if (playOnAwake) play();
}

void AudioSource::onDisable() {
    stop();
    if (auto* s = world().findSystem<AudioSystem>()) s->remove(this);
}

void AudioSource::onDestroy() {
    playing_ = false;
    if (auto* s = world().findSystem<AudioSystem>()) s->remove(this);
}

void AudioSource::describe(TypeBuilder<AudioSource>& t) {
    t.field("clip", &AudioSource::clip)
        .field("loop", &AudioSource::loop)
        .field("playOnAwake", &AudioSource::playOnAwake)
        .field("volume", &AudioSource::volume, limits::kNonNegative)
        .field("pitch", &AudioSource::pitch, limits::kNonNegative)
        .method("Play", &AudioSource::play)
        .method("Stop", &AudioSource::stop);
}

}  // namespace kelm
