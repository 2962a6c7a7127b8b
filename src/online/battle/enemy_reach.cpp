#include "enemy_reach.h"

#include <algorithm>
#include <cmath>

#include "platform/core/scene_object.h"

namespace kelm {

EnemyReach::Mark EnemyReach::mark(World& w, const std::string& tag) {
    Tag* t = nullptr;
    for (Tag& x : tags_)
        if (x.name == tag) t = &x;
    if (!t) {
        tags_.push_back({tag, UINT64_MAX, 0, {}});
        t = &tags_.back();
        ++epoch_;  // nothing measured yet
    }
    if (t->frame != w.time().frameCount) measure(w, *t);
    return {t->travel, epoch_};
}

void EnemyReach::measure(World& w, Tag& t) {
    t.frame = w.time().frameCount;
    w.findWithTag(t.name, list_);
    next_.clear();
    next_.reserve(list_.size());
    // Survivors keep their order in the tag list and newcomers join at its end, so one walk
    // pairs them; an object the walk cannot pair counts as new (a new epoch, never a wrong
    // bound).
    size_t j = 0;
    float most = 0;
    bool added = false;
    for (SceneObject* o : list_) {
        const Seen now{o, o->serial(), o->position()};
        while (j < t.seen.size() && (t.seen[j].obj != o || t.seen[j].serial != now.serial)) ++j;
        if (j == t.seen.size()) {
            added = true;
        } else {
            const float d = distance(t.seen[j].pos, now.pos);
            if (std::isfinite(d)) most = std::max(most, d);
            else added = true;
            ++j;
        }
        next_.push_back(now);
    }
    t.seen.swap(next_);
    t.travel += most;
    if (added) ++epoch_;
}

}  // namespace kelm
