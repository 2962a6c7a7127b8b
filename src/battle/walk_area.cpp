/*
 * Registers the fields center and area with the type builder.
 */
#include "battle/walk_area.h"

#include "platform/core/type_registry.h"

namespace kelm {

void WalkArea::describe(TypeBuilder<WalkArea>& t) {
    t.field("center", &WalkArea::center).field("area", &WalkArea::area);
}

}  // namespace kelm
