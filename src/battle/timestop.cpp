/*
 * Holds the time scale at zero by setting it again on every update.
 */
#include "battle/timestop.h"

#include "platform/core/time.h"

namespace kelm {

void Timestop::update() {
    Time::setTimeScale(0);
}

}  // namespace kelm
