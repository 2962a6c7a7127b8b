// The audio system: advances every enabled source once per frame in the engine-advance phase
// (real time, see audio_source.h) and hands the process output a snapshot when what should
// sound has changed.
#pragma once

#include <memory>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/core/world.h"

namespace kelm {

class AudioSource;

class AudioSystem : public WorldSystem {
public:
    ~AudioSystem() override;
    void onAdvance(World& w, float dt) override;

    // Enabled sources on active objects.
    const std::vector<AudioSource*>& sources() const { return sources_; }
    size_t playingCount() const;
    // The last snapshot handed to the output (tests, diagnostics).
    const std::shared_ptr<const MixSnapshot>& lastSnapshot() const { return last_; }

    // Called by AudioSource.
    void add(AudioSource* s);
    void remove(AudioSource* s);
    void markDirty() { dirty_ = true; }

private:
    void publish();
    std::vector<AudioSource*> sources_;
    std::shared_ptr<const MixSnapshot> last_;
    bool dirty_ = false;
};

}  // namespace kelm
