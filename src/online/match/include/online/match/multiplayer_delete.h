// MultiplayerDelete: removes a short-lived networked object (an effect) `lifetime` seconds after
// it starts; only the master destroys it, for both peers.
#pragma once

#include "platform/core/type_registry.h"

#include "platform/core/component.h"

namespace kelm {

class MultiplayerDelete : public Behaviour {
public:
    static void describe(TypeBuilder<MultiplayerDelete>& t);
    float lifetime = 2;
    void start() override;

private:
    Routine expire();
};

}  // namespace kelm
