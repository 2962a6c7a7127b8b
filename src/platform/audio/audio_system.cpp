#include "platform/audio/audio_system.h"

#include "platform/audio/audio_source.h"

namespace kelm {

namespace {
bool sameVoices(const MixSnapshot& a, const std::vector<MixVoice>& b) {
    if (a.voices.size() != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i) {
        const MixVoice &x = a.voices[i], &y = b[i];
        // startAt is ignored: a running voice's playhead belongs to the mixer.
        if (x.key != y.key || x.clip != y.clip || x.gain != y.gain || x.pitch != y.pitch ||
            x.loop != y.loop)
            return false;
    }
    return true;
}
}  // namespace

AudioSystem::~AudioSystem() {
    // The world is going away: nothing of it may keep sounding.
    if (last_ && !last_->voices.empty()) audioOutput().submit(std::make_shared<MixSnapshot>());
}

void AudioSystem::onAdvance(World& w, float) {
    // Publish first: a source played during this frame's steps is handed over at playhead 0, so
    // the mixer never skips the attack of a short sound. A sound that ends during the advance
    // below is left by the mixer at its clip end and leaves the list next frame.
    publish();
    float real = w.time().unscaledDeltaTime;
    for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->advance(real);
}

size_t AudioSystem::playingCount() const {
    size_t n = 0;
    for (auto* s : sources_) n += s->isPlaying();
    return n;
}

void AudioSystem::publish() {
    std::vector<MixVoice> voices;
    for (AudioSource* s : sources_) {
        if (!s->isPlaying()) continue;
        MixVoice v;
        v.key = (static_cast<uint64_t>(s->slot()) << 32) ^ s->playSerial();
        v.clip = s->playingClip_;
        v.gain = s->effectiveVolume();
        v.pitch = s->effectivePitch();
        v.loop = s->loop;
        v.startAt = s->playhead_;
        voices.push_back(std::move(v));
    }
    if (!dirty_ && last_ && sameVoices(*last_, voices)) return;
    if (!last_ && voices.empty()) return;
    dirty_ = false;
    auto snap = std::make_shared<MixSnapshot>();
    snap->voices = std::move(voices);
    last_ = snap;
    audioOutput().submit(last_);
}

void AudioSystem::add(AudioSource* s) {
    if (s->systemIndex_ != SIZE_MAX) return;
    s->systemIndex_ = sources_.size();
    sources_.push_back(s);
}

void AudioSystem::remove(AudioSource* s) {
    size_t i = s->systemIndex_;
    if (i == SIZE_MAX || i >= sources_.size() || sources_[i] != s) return;
    sources_.erase(sources_.begin() + static_cast<long>(i));
    for (size_t k = i; k < sources_.size(); ++k) sources_[k]->systemIndex_ = k;
    s->systemIndex_ = SIZE_MAX;
    dirty_ = true;
}

}  // namespace kelm
