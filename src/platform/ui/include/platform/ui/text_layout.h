// Text measurement and line breaking with the real glyph metrics of the font atlas.
//
// Sizes are in pixels of the output (a Text's fontSize times the canvas scale). The atlas holds
// DejaVu Sans regular and bold at a few sizes; a request is drawn from the nearest larger size,
// scaled down (never up by more than the largest size allows). Digits of DejaVu Sans all have
// the same advance, so numbers that change every frame do not jitter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/math.h"
#include "platform/ui/ui_mesh.h"

namespace kelm {

// Nine anchors, used for text alignment and for the alignment of children in layout groups.
enum class TextAnchor {
    UpperLeft = 0,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight,
};
// -1 left, 0 centre, 1 right / -1 bottom, 0 middle, 1 top.
int anchorColumn(TextAnchor a);
int anchorRow(TextAnchor a);

struct TextSettings {
    float pixelSize = 18;  // line height of the font, pixels
    bool bold = false;
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wrap = true;           // break lines at spaces to fit the rectangle's width
    bool clipVertical = false;  // drop lines that do not fit the height (Truncate)
    float lineSpacing = 1.0f;   // multiple of the line height
    // Size on the screen, to pick the atlas font when laying out in other units (world-space
    // canvases); 0 = pixelSize.
    float atlasPixelSize = 0;
};

struct TextLine {
    size_t begin = 0, end = 0;  // byte range in the text (without the break)
    float x = 0;                // left of the line's ink box, pixels (bottom-left origin)
    float baseline = 0;         // y of the baseline
    float width = 0;            // advance width
};

struct TextLayout {
    std::vector<TextLine> lines;
    float lineHeight = 0;  // pixels between baselines (pixelSize * lineSpacing)
    float ascent = 0;      // pixels above the baseline
    float descent = 0;     // pixels below the baseline (positive)
    Rect bounds;           // union of the line boxes (advance width x line height)
    float width() const { return bounds.width; }
};

// Breaks `text` into lines for the rectangle `r` (pixels, bottom-left origin) and aligns them.
// "\n" always breaks; with wrap, words that do not fit move to the next line and a single word
// wider than the rectangle is broken between characters. Invalid UTF-8 is drawn as U+FFFD.
TextLayout layoutText(std::string_view text, const TextSettings& s, Rect r);

// Advance width of one line of text (no breaking), pixels.
float measureText(std::string_view text, float pixelSize, bool bold = false);

// Glyph quads of one line starting at `baselineLeft`, in colour `c`; with `snap` the pen
// positions are rounded to whole units (crisp text on screen-space canvases).
void paintTextLine(UiMesh& mesh, std::string_view text, const TextSettings& s, Vec2 baselineLeft,
                   Color c, bool snap);
// Every line of a layout, shifted by `offset`.
void paintTextLayout(UiMesh& mesh, std::string_view text, const TextLayout& layout,
                     const TextSettings& s, Color c, Vec2 offset = {}, bool snap = true);

// The code point at byte `pos`, advancing `pos` past it; invalid or cut sequences give U+FFFD
// and advance one byte. Precondition: pos < text.size().
uint32_t decodeUtf8(std::string_view text, size_t& pos);
// Number of code points.
size_t utf8Length(std::string_view text);
// Byte offset of code point `index` (text.size() when index >= length).
size_t utf8Offset(std::string_view text, size_t index);

// The largest pixel size in [minSize, maxSize] at which `text` fits `r` (wrapped if s.wrap).
float bestFitSize(std::string_view text, const TextSettings& s, Rect r, float minSize,
                  float maxSize);

}  // namespace kelm
