/*
 * Gives images and texts a shared look by overwriting their style fields with common constants;
 * text content and layout are left alone.
 */
#include "platform/ui/ui_style.h"

#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace kelm::uistyle {

void applyPanel(Image& img) {
    img.sprite = {};
    img.color = kPanel;
    img.cornerRadius = kCornerRadius;
    img.borderColor = kGold;
    img.borderWidth = kEdgeWidth;
}

void applyButton(Image& img) {
    applyPanel(img);
    // Must follow applyPanel, which sets the same two fields to the panel's values.
    img.color = kPanelLight;
    img.cornerRadius = kCornerRadius * 0.8f;
}

void applyBody(Text& t) {
    t.fontSize = kBodySize;
    t.bold = false;
    t.color = kText;
}

void applyTitle(Text& t) {
    t.fontSize = kTitleSize;
    t.bold = true;
    t.color = kText;
}

}  // namespace kelm::uistyle
