#include "platform/anim/anim_system.h"

#include <atomic>

#include "platform/anim/animator.h"

namespace kelm {

std::uint64_t AnimSystem::nextVersion() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void AnimSystem::onAdvance(World& w, float dt) {
    float real = w.time().unscaledDeltaTime;
    // Index loop: advancing never enables or disables animators, but stay safe if it ever does.
    // Animators lie scattered over the heap: ask for one a few steps ahead, straight from the
    // list, so the misses overlap instead of queueing.
    constexpr size_t kAhead = 32;
    for (size_t i = 0; i < animators_.size(); ++i) {
        if (i + kAhead < animators_.size()) animators_[i + kAhead]->prefetch();
        Animator* a = animators_[i];
        a->advance(a->unscaledTime ? real : dt);
    }
}

void AnimSystem::add(Animator* a) {
    if (a->systemIndex_ != SIZE_MAX) return;
    a->systemIndex_ = animators_.size();
    animators_.push_back(a);
    version_ = nextVersion();
}

void AnimSystem::remove(Animator* a) {
    size_t i = a->systemIndex_;
    if (i == SIZE_MAX || i >= animators_.size() || animators_[i] != a) return;
    // Keep enable order: the renderer and tests read the list in a stable order.
    animators_.erase(animators_.begin() + static_cast<long>(i));
    for (size_t k = i; k < animators_.size(); ++k) animators_[k]->systemIndex_ = k;
    a->systemIndex_ = SIZE_MAX;
    version_ = nextVersion();
}

}  // namespace kelm
