#include "platform/fx/fx_system.h"

#include "platform/fx/particle_system.h"

namespace kelm {

void FxSystem::onAdvance(World&, float dt) {
    if (!(dt > 0)) return;  // frozen: no system moves or emits
    // Each system is two dependent loads away (the object, then its particles): ask for them a
    // few live systems ahead so the misses overlap instead of queueing.
    constexpr size_t kAhead = 8;
    const size_t n = systems_.size();
    for (size_t i = 0; i < n; ++i) {
        if (size_t j = i + kAhead; j < n && live_[j]) systems_[j]->prefetch(true);
        if (size_t j = i + kAhead / 2; j < n && live_[j])
            __builtin_prefetch(systems_[j]->particles_.data());
        if (!live_[i]) continue;
        ParticleSystem* p = systems_[i];
        size_t budget = maxTotal_ > liveParticles_ ? maxTotal_ - liveParticles_ : 0;
        p->simulate(dt, budget);  // keeps liveParticles_
        if (!p->isPlaying()) live_[i] = 0;
    }
}

void FxSystem::markLive(const ParticleSystem* p) {
    size_t i = p->systemIndex_;
    if (i < systems_.size() && systems_[i] == p) live_[i] = 1;
}

void FxSystem::add(ParticleSystem* p) {
    if (p->systemIndex_ != SIZE_MAX) return;
    p->systemIndex_ = systems_.size();
    p->fx_ = this;
    systems_.push_back(p);
    live_.push_back(p->isPlaying() ? 1 : 0);
    liveParticles_ += p->particleCount();
}

void FxSystem::remove(ParticleSystem* p) {
    size_t i = p->systemIndex_;
    if (i == SIZE_MAX || i >= systems_.size() || systems_[i] != p) return;
    systems_.erase(systems_.begin() + static_cast<long>(i));
    live_.erase(live_.begin() + static_cast<long>(i));
    for (size_t k = i; k < systems_.size(); ++k) systems_[k]->systemIndex_ = k;
    liveParticles_ -= p->particleCount();
    p->systemIndex_ = SIZE_MAX;
    p->fx_ = nullptr;
}

}  // namespace kelm
