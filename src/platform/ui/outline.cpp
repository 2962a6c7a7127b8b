/*
 * Registers the outline effect's colour and distance fields with the type builder.
 */
#include "platform/ui/outline.h"

#include "platform/ui/ui_codecs.h"

namespace kelm {

void Outline::describe(TypeBuilder<Outline>& t) {
    t.field("effectColor", &Outline::effectColor).field("effectDistance", &Outline::effectDistance);
}

}  // namespace kelm
