/*
 * Owns the process's single audio output, built silent on first use so that submitting needs no
 * null check.
 */
#include "platform/audio/audio_output.h"

namespace kelm {

namespace {
std::unique_ptr<AudioOutput>& slot() {
    static std::unique_ptr<AudioOutput> out = std::make_unique<SilentAudioOutput>();
    return out;
}
}  // namespace

AudioOutput& audioOutput() {
    return *slot();
}

void setAudioOutput(std::unique_ptr<AudioOutput> out) {
    // Null falls back to silence. The previous output is destroyed here, so references taken
    // earlier from audioOutput() dangle.
    slot() = out ? std::move(out) : std::make_unique<SilentAudioOutput>();
}

}  // namespace kelm
