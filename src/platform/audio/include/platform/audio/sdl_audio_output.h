// The SDL sound device output.
//
// The device opens lazily, on the first snapshot with a voice, as 44.1 kHz stereo float. When no
// device can be opened (no sound card, no SDL audio driver) it logs one warning and stays
// silent for the rest of the run; the game is unaffected. Snapshots are handed to the device
// thread under a short lock; the mixer runs on SDL's callback thread.
#pragma once

#include <memory>
#include <mutex>

#include "platform/audio/audio_output.h"
#include "platform/audio/mixer.h"

namespace kelm {

class SdlAudioOutput : public AudioOutput {
public:
    SdlAudioOutput();
    ~SdlAudioOutput() override;
    SdlAudioOutput(const SdlAudioOutput&) = delete;
    SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

    void submit(std::shared_ptr<const MixSnapshot> snapshot) override;
    bool audible() const override { return device_ != 0; }
    // True once opening was tried and failed.
    bool failed() const { return failed_; }

private:
    static void callback(void* self, unsigned char* stream, int len);
    bool open();

    std::mutex mutex_;
    std::shared_ptr<const MixSnapshot> pending_;  // guarded by mutex_
    Mixer mixer_;                                 // device thread only
    std::shared_ptr<const MixSnapshot> playing_;  // device thread only
    unsigned device_ = 0;
    int rate_ = 44100;
    int channels_ = 2;
    bool failed_ = false;
    bool initedSubsystem_ = false;
};

}  // namespace kelm
