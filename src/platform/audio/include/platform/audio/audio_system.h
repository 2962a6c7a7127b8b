// The audio system: advances every enabled source once per frame in the engine-advance phase
// (real time, see audio_source.h) and hands the process output a snapshot when what should
// sound has changed.
//
// A big battle holds thousands of sources, so one frame visits each playing source once: the
// voice it would hand over is compared in place with the last snapshot's (no list is built
// while nothing changed), then the playhead moves on. Sources that are not playing are not
// visited at all; play() marks a source for the walk and the walk drops it once it stops.
// Sources are still walked in the order they were enabled, so the voice list keeps its order.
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
    // A registered source started playing.
    void markPlaying(const AudioSource* s);

private:
    std::vector<AudioSource*> sources_;
    std::vector<uint8_t> playing_;  // per entry of sources_: may be playing
    std::vector<MixVoice> voices_;  // scratch of the walk
    std::vector<double> playheads_;  // scratch: playheads of voices that matched the last list
    std::shared_ptr<const MixSnapshot> last_;
    bool dirty_ = false;
};

}  // namespace kelm
