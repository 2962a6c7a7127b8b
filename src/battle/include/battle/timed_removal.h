// Effects and debris that remove themselves: DeleteParticles after `lifetime` seconds, stone
// after 0.8 seconds (scaled time, so both wait while the battle is frozen).
#pragma once

#include "platform/core/component.h"

namespace kelm {

class DeleteParticles : public Behaviour {
public:
    static void describe(TypeBuilder<DeleteParticles>& t);  // its content fields and methods
    float lifetime = 1;  // seconds
    void start() override;
};

class stone : public Behaviour {
public:
    static constexpr float kLifetime = 0.8f;
    void start() override;
};

}  // namespace kelm
