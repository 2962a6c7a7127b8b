/*
 * Binds a unit type's fields to their content names, with the cost limited to non-negative values.
 */
#include "command/troop.h"

namespace kelm {

void Troop::describe(TypeBuilder<Troop>& t) {
    t.field("deployableTroops", &Troop::deployableTroops)
        .field("troopCosts", &Troop::troopCosts, limits::kNonNegative)
        .field("buttonImage", &Troop::buttonImage)
        .field("button", &Troop::button);
}

}  // namespace kelm
