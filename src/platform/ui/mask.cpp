/*
 * Registers the mask's one described field, showMaskGraphic, with the type builder.
 */
#include "platform/ui/mask.h"

#include "platform/ui/ui_codecs.h"

namespace kelm {

void Mask::describe(TypeBuilder<Mask>& t) {
    t.field("showMaskGraphic", &Mask::showMaskGraphic);
}

}  // namespace kelm
