// How far the objects of a unit tag may have moved, so that a unit that was far from every enemy
// can prove it still is without asking the target index.
//
// Why: every unit of the master asks for its nearest enemy in every decision step, and the
// query of a unit far behind its front walks many empty cells before it finds one. A unit that
// found its nearest enemy D away, has itself moved m since, while no enemy moved more than e in
// total (the sum over the frames of the largest move of any object of that tag) and none was
// added, has every enemy at least D - m - e away: when that is beyond its minAttackDistance the
// query could only have sent it to the castle, and it goes there without asking.
//
// The moves are measured once per frame, at the first unit's decision step, over the tag list
// the index itself reads (World::findWithTag): an object in the list that was not in it at the
// last measurement (created, re-tagged, re-enabled) starts a new epoch, and a bound from an
// older epoch is no proof. Objects that leave the list only make enemies farther. Units tell of
// their own arrival and change of side at once (changed()), since they may appear in the middle
// of a frame.
//
// What it cannot do: it trusts that tagged objects move only outside the behaviours' update
// (true on the master: the crowd moves units in the engine advance), so the client, whose
// followed units move in their update, does not use it; a tagged object that is not a unit and
// appears in the middle of a frame is seen at the next frame only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/world.h"

namespace kelm {

class EnemyReach : public WorldSystem {
public:
    struct Mark {
        double travel = 0;
        uint64_t epoch = 0;
    };
    // The tag's state as of now; measures the frame's moves first if this frame has not yet.
    Mark mark(World& w, const std::string& tag);
    // A unit appeared or changed side: every bound so far is void.
    void changed() { ++epoch_; }

    void onSceneUnloading(World&) override {
        tags_.clear();
        ++epoch_;
    }

private:
    struct Seen {
        const SceneObject* obj;
        uint64_t serial;
        Vec3 pos;
    };
    struct Tag {
        std::string name;
        uint64_t frame = UINT64_MAX;
        double travel = 0;
        std::vector<Seen> seen;
    };
    void measure(World& w, Tag& t);

    std::vector<Tag> tags_;
    std::vector<SceneObject*> list_;
    std::vector<Seen> next_;
    uint64_t epoch_ = 0;
};

}  // namespace kelm
