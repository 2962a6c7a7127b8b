// The game's widget look in one place: colours and sizes shared by the built-in pieces (the
// drop-down list, the input field) and offered to code that builds widgets.
#pragma once

#include "platform/core/math.h"

namespace kelm {

class Image;
class Text;

namespace uistyle {
constexpr Color kPanel{0.07f, 0.08f, 0.11f, 0.85f};       // dark translucent panel
constexpr Color kPanelLight{0.16f, 0.18f, 0.23f, 0.92f};  // buttons and fields
constexpr Color kGold{0.83f, 0.69f, 0.22f, 1};            // thin edge
constexpr Color kText{0.95f, 0.93f, 0.88f, 1};
constexpr Color kTextDim{0.62f, 0.62f, 0.64f, 1};
constexpr Color kHighlight{1.0f, 0.86f, 0.45f, 0.22f};  // hovered list rows
constexpr float kCornerRadius = 10;                     // canvas units
constexpr float kEdgeWidth = 2;
constexpr int kBodySize = 20;  // at the 1280x720 reference (>= 18)
constexpr int kTitleSize = 40;

// Dark translucent rounded panel with a gold edge.
void applyPanel(Image& img);
// A button background: lighter panel, same edge.
void applyButton(Image& img);
void applyBody(Text& t);
void applyTitle(Text& t);  // large and bold
}  // namespace uistyle

}  // namespace kelm
