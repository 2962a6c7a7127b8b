// Text: a string drawn in DejaVu Sans inside the widget rectangle.
//
// fontSize is in canvas units (pixels at scale 1): at the 1280x720 reference resolution body
// text should be at least 18, titles larger and bold. Alignment is one of nine anchors. With
// horizontalOverflow Wrap lines break at spaces to fit the width; Overflow lets lines run past
// the rectangle. verticalOverflow Truncate drops lines that do not fit the height; Overflow
// draws them outside. bestFit shrinks (or grows) the size within [minSize, maxSize] to fit.
// An Outline component on the same object draws the text's outline behind it.
#pragma once

#include <string>

#include "platform/ui/graphic.h"
#include "platform/ui/text_layout.h"

namespace kelm {

enum class HorizontalOverflow { Wrap = 0, Overflow = 1 };
enum class VerticalOverflow { Truncate = 0, Overflow = 1 };

// Like every graphic a text takes pointer hits (raycastTarget) unless the content turns that
// off; a label on a button passes its events up to the button. Turn it off for labels that lie
// over the battlefield (kill feed, counters) so taps reach the ground.
class Text : public Graphic {
public:
    static void describe(TypeBuilder<Text>& t);  // its content fields and methods
    // Designer fields (color and raycastTarget come from Graphic).
    std::string text;
    int fontSize = 18;  // canvas units, >= 1
    bool bold = false;
    TextAnchor alignment = TextAnchor::UpperLeft;
    HorizontalOverflow horizontalOverflow = HorizontalOverflow::Wrap;
    VerticalOverflow verticalOverflow = VerticalOverflow::Truncate;
    float lineSpacing = 1.0f;
    bool bestFit = false;
    int minSize = 10, maxSize = 40;  // canvas units, for bestFit

    void paint(PaintContext& ctx) const override;

    // The lines as drawn this frame: pixels on the screen (screen-space canvases).
    TextLayout layout() const;
    // Settings in pixels for a rectangle with `pixelsPerUnit` (used by layout and paint).
    TextSettings settings(float pixelsPerUnit) const;
};

}  // namespace kelm
