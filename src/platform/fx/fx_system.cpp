#include "platform/fx/fx_system.h"

#include <algorithm>

#include "platform/core/prefetch.h"
#include "platform/fx/particle_system.h"

namespace kelm {

namespace {
// A system's own fields, past the component it is (which a step does not read), to its end.
[[gnu::always_inline]] inline void prefetchSystem(const ParticleSystem* p) {
    const char* b = reinterpret_cast<const char*>(p);
    prefetchSpan<true>(b + sizeof(Component), b + sizeof(ParticleSystem));
}
}  // namespace

void FxSystem::onAdvance(World&, float dt) {
    if (!(dt > 0)) return;  // frozen: no system moves or emits
    // Systems and their particles lie scattered over the heap: ask for those a few entries
    // ahead, from this list and the hints alone (no read of a system on the way), so the misses
    // overlap instead of queueing.
    constexpr size_t kAhead = 32;
    constexpr uint32_t kMaxBytes = 10 * 64;
    const size_t n = systems_.size();
    for (size_t i = 0; i < n; ++i) {
        if (size_t j = i + kAhead; j < n && live_[j]) {
            const Hint& h = hints_[j];
            prefetchSystem(systems_[j]);
            const char* q = static_cast<const char*>(h.particles);
            prefetchSpan<true>(q, q + std::min(h.bytes, kMaxBytes));
        }
        if (!live_[i]) continue;
        ParticleSystem* p = systems_[i];
        size_t budget = maxTotal_ > liveParticles_ ? maxTotal_ - liveParticles_ : 0;
        p->simulate(dt, budget);  // keeps liveParticles_
        hints_[i].particles = p->particles_.data();
        hints_[i].bytes = static_cast<uint32_t>(p->particles_.size() * sizeof(Particle));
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
    hints_.push_back({p->particles_.data(),
                      static_cast<uint32_t>(p->particles_.size() * sizeof(Particle))});
    liveParticles_ += p->particleCount();
}

void FxSystem::remove(ParticleSystem* p) {
    size_t i = p->systemIndex_;
    if (i == SIZE_MAX || i >= systems_.size() || systems_[i] != p) return;
    systems_.erase(systems_.begin() + static_cast<long>(i));
    live_.erase(live_.begin() + static_cast<long>(i));
    hints_.erase(hints_.begin() + static_cast<long>(i));
    for (size_t k = i; k < systems_.size(); ++k) systems_[k]->systemIndex_ = k;
    liveParticles_ -= p->particleCount();
    p->systemIndex_ = SIZE_MAX;
    p->fx_ = nullptr;
}

}  // namespace kelm
