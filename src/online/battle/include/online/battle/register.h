#pragma once

namespace kelm {
// The online battle's component types, remote calls, and the rule for networked creations.
void registerOnlineBattleTypes();
}  // namespace kelm
