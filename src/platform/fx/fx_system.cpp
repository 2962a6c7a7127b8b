#include "platform/fx/fx_system.h"

#include "platform/fx/particle_system.h"

namespace kelm {

void FxSystem::onAdvance(World&, float dt) {
    size_t live = liveParticles();
    for (size_t i = 0; i < systems_.size(); ++i) {
        ParticleSystem* p = systems_[i];
        size_t before = p->particleCount();
        size_t budget = maxTotal_ > live ? maxTotal_ - live : 0;
        p->simulate(dt, budget);
        live = live - before + p->particleCount();
    }
}

size_t FxSystem::liveParticles() const {
    size_t n = 0;
    for (auto* p : systems_) n += p->particleCount();
    return n;
}

void FxSystem::add(ParticleSystem* p) {
    if (p->systemIndex_ != SIZE_MAX) return;
    p->systemIndex_ = systems_.size();
    systems_.push_back(p);
}

void FxSystem::remove(ParticleSystem* p) {
    size_t i = p->systemIndex_;
    if (i == SIZE_MAX || i >= systems_.size() || systems_[i] != p) return;
    systems_.erase(systems_.begin() + static_cast<long>(i));
    for (size_t k = i; k < systems_.size(); ++k) systems_[k]->systemIndex_ = k;
    p->systemIndex_ = SIZE_MAX;
}

}  // namespace kelm
