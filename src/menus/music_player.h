// Music that survives scene loads: the first holder created in the run makes one music player
// ("musicPlayerStatic") from its template and keeps it for the whole run; later holders, in
// later scenes or on a second visit, do nothing.
#pragma once

#include "platform/core/component.h"
#include "platform/core/world.h"

namespace kelm {

class musicPlayerAlwaysAlive : public Behaviour {
public:
    Template musicPlayerObject;                    // designer: the music player template
    static inline bool initFirstInstance = false;  // never reset in a run

    void awake() override;
};

// On the music player: keeps its audio source enabled every frame.
class musicPlayer : public Behaviour {
public:
    void update() override;
};

}  // namespace kelm
