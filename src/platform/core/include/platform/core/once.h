// Run-once for start-up steps (registering a module's types, installing a tool's hooks).
//
// A step may be asked for more than once: test fixtures set up again, a tool and the app need
// the same types. Every such step starts with the same line, so a second call does nothing and
// cannot clear what the first one built:
//     void registerBattleTypes() {
//         if (!runOnce("battle types")) return;
//         ...
//     }
// Main thread only, like the rest of start-up.
#pragma once

#include <string_view>

namespace kelm {

// True the first time `step` is named in this process, false ever after.
bool runOnce(std::string_view step);

}  // namespace kelm
