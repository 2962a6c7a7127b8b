#include "platform/audio/audio_system.h"

#include <algorithm>

#include "platform/audio/audio_source.h"

namespace kelm {

namespace {
MixVoice voiceOf(const AudioSource& s, const std::shared_ptr<const AudioClip>& clip,
                 double playhead) {
    MixVoice v;
    v.key = (static_cast<uint64_t>(s.slot()) << 32) ^ s.playSerial();
    v.clip = clip;
    v.gain = s.effectiveVolume();
    v.pitch = s.effectivePitch();
    v.loop = s.loop;
    v.startAt = playhead;
    return v;
}
}  // namespace

AudioSystem::~AudioSystem() {
    // The world is going away: nothing of it may keep sounding.
    if (last_ && !last_->voices.empty()) audioOutput().submit(std::make_shared<MixSnapshot>());
}

void AudioSystem::onAdvance(World& w, float) {
    // Publish first: a source played during this frame's steps is handed over at playhead 0, so
    // the mixer never skips the attack of a short sound. A sound that ends during the advance
    // below is left by the mixer at its clip end and leaves the list next frame. (Both happen in
    // one walk: each source's voice is read before its own advance, and an advance changes no
    // other source.)
    const float real = w.time().unscaledDeltaTime;
    const bool dirtyBefore = dirty_;
    dirty_ = false;  // from here on: what this frame's advances change, for the next frame
    const MixSnapshot* last = last_.get();
    const size_t lastCount = last ? last->voices.size() : 0;
    // startAt is ignored by the comparison: a running voice's playhead belongs to the mixer.
    auto sameAsLast = [&](const AudioSource& s, size_t k) {
        if (k >= lastCount) return false;
        const MixVoice& x = last->voices[k];
        return x.key == ((static_cast<uint64_t>(s.slot()) << 32) ^ s.playSerial()) &&
               x.clip == s.playingClip_ && x.gain == s.effectiveVolume() &&
               x.pitch == s.effectivePitch() && x.loop == s.loop;
    };
    // The voices that matched so far, made for real from the last list and their playheads.
    auto build = [&]() {
        voices_.clear();
        voices_.reserve(std::max(lastCount, playheads_.size() + 1));
        for (size_t j = 0; j < playheads_.size(); ++j) {
            voices_.push_back(last->voices[j]);
            voices_.back().startAt = playheads_[j];
        }
    };
    bool building = dirtyBefore || !last;  // a snapshot goes out anyway: make the list at once
    size_t count = 0;
    voices_.clear();
    playheads_.clear();
    constexpr size_t kAhead = 8;  // sources are scattered: ask for one a few steps ahead
    const size_t n = sources_.size();
    for (size_t i = 0; i < n; ++i) {
        if (size_t j = i + kAhead; j < n && playing_[j]) {
            sources_[j]->prefetch();
            __builtin_prefetch(&sources_[j]->serial_);
        }
        if (!playing_[i]) continue;
        AudioSource* s = sources_[i];
        if (s->isPlaying()) {
            if (!building && sameAsLast(*s, count)) {
                playheads_.push_back(s->playhead_);
            } else {
                if (!building) {
                    build();
                    building = true;
                }
                voices_.push_back(voiceOf(*s, s->playingClip_, s->playhead_));
            }
            ++count;
        }
        s->advance(real);
        if (!s->playing_) playing_[i] = 0;
    }
    const bool changedByAdvance = dirty_;
    if (!dirtyBefore && last && !building && count == lastCount) {
        dirty_ = changedByAdvance;
        return;
    }
    if (!last && count == 0) {
        dirty_ = dirtyBefore || changedByAdvance;
        return;
    }
    if (!building) build();
    dirty_ = changedByAdvance;
    auto snap = std::make_shared<MixSnapshot>();
    snap->voices = std::move(voices_);
    voices_ = {};
    last_ = snap;
    audioOutput().submit(last_);
}

size_t AudioSystem::playingCount() const {
    size_t n = 0;
    for (auto* s : sources_) n += s->isPlaying();
    return n;
}

void AudioSystem::markPlaying(const AudioSource* s) {
    size_t i = s->systemIndex_;
    if (i < sources_.size() && sources_[i] == s) playing_[i] = 1;
}

void AudioSystem::add(AudioSource* s) {
    if (s->systemIndex_ != SIZE_MAX) return;
    s->systemIndex_ = sources_.size();
    sources_.push_back(s);
    playing_.push_back(s->playing_ ? 1 : 0);
}

void AudioSystem::remove(AudioSource* s) {
    size_t i = s->systemIndex_;
    if (i == SIZE_MAX || i >= sources_.size() || sources_[i] != s) return;
    sources_.erase(sources_.begin() + static_cast<long>(i));
    playing_.erase(playing_.begin() + static_cast<long>(i));
    for (size_t k = i; k < sources_.size(); ++k) sources_[k]->systemIndex_ = k;
    s->systemIndex_ = SIZE_MAX;
    dirty_ = true;
}

}  // namespace kelm
