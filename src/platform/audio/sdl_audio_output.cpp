/*
 * Connects the game thread to SDL's audio callback. submit() opens the device when first needed
 * and leaves the newest snapshot in pending_; the callback picks it up under the same mutex and
 * mixes outside it. A snapshot replaced before the callback runs is never heard, which is fine
 * because each one is a full voice list.
 */
#include "platform/audio/sdl_audio_output.h"

#include <SDL.h>

#include <string>

#include "platform/app/log.h"
#include "platform/audio/audio_listener.h"

namespace kelm {

SdlAudioOutput::SdlAudioOutput() = default;

SdlAudioOutput::~SdlAudioOutput() {
    if (device_) SDL_CloseAudioDevice(device_);  // waits for a running callback
    if (initedSubsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioOutput::open() {
    auto giveUp = [&](const char* what) {
        failed_ = true;
        log::warn(std::string("No sound: ") + what + " (" + log::printable(SDL_GetError()) +
                  "); playing silently");
        return false;
    };
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return giveUp("the audio driver did not start");
        // Remembered so that the destructor shuts down the audio subsystem only if this object
        // started it.
        initedSubsystem_ = true;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = 44100;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;  // ~23 ms: short enough for taps, long enough not to starve
    want.callback = &SdlAudioOutput::callback;
    want.userdata = this;
    // Rate and channel count may differ from the request, so they are read back below; the sample
    // format may not, so the callback can rely on floats.
    device_ =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) return giveUp("no audio device could be opened");
    rate_ = have.freq;
    channels_ = have.channels;
    // The device opens paused. Unpausing comes last because the callback reads rate_ and channels_
    // without the lock.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlAudioOutput::submit(std::shared_ptr<const MixSnapshot> snapshot) {
    if (failed_) return;
    if (!device_) {
        if (!snapshot || snapshot->voices.empty()) return;
        if (!open()) return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(snapshot);
}

void SdlAudioOutput::callback(void* self, unsigned char* stream, int len) {
    auto* me = static_cast<SdlAudioOutput*>(self);
    {
        std::lock_guard<std::mutex> lock(me->mutex_);
        // Sharing ownership keeps the snapshot alive during the mix, after the lock is released.
        if (me->pending_ != me->playing_) me->playing_ = me->pending_;
    }
    auto* out = reinterpret_cast<float*>(stream);
    // len is in bytes: 8192 bytes of stereo float are 1024 frames.
    int frames = len / static_cast<int>(sizeof(float)) / me->channels_;
    static const MixSnapshot kEmpty;
    me->mixer_.mix(me->playing_ ? *me->playing_ : kEmpty, out, frames, me->channels_, me->rate_,
                   AudioListener::volume());
}

}  // namespace kelm
