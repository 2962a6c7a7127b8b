/*
 * Decodes UTF-8, breaks text into aligned lines and adds one textured quad per visible glyph to a
 * mesh. Layout stores byte ranges into the caller's string, and painting cuts the lines out of
 * that string again, so both must be given the same text. Measuring and painting share one choice
 * of font and scale, which keeps widths and drawn glyphs in step. Vertical coordinates grow
 * upwards, so later lines have smaller baselines.
 */
#include "platform/ui/text_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/ui_context.h"

namespace kelm {

// Anchors are numbered row by row, three to a row from the top. Value 5 gives column 1 (right) and
// row 0 (middle).
int anchorColumn(TextAnchor a) {
    return static_cast<int>(a) % 3 - 1;
}
int anchorRow(TextAnchor a) {
    return 1 - static_cast<int>(a) / 3;
}

// Reads one code point and moves pos past it. pos must be below s.size() on entry. Bad input
// yields 0xFFFD and moves pos by one byte only, so loops over a string always end and decoding can
// pick up again at the next valid lead byte.
uint32_t decodeUtf8(std::string_view s, size_t& pos) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    // The mask strips the length bits from the lead byte. For E2 82 AC, len is 3 and the mask is
    // 0x0F, leaving 2; the two following bytes add six bits each and give 0x20AC.
    uint32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char cc = b(pos + k);
        if ((cc & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects forms longer than needed, such as C0 80 for zero, along with surrogates and values
    // past the end of Unicode.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// Counts code points as decodeUtf8 sees them, so each rejected byte counts as one.
size_t utf8Length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) decodeUtf8(s, i);
    return n;
}

// Gives the byte position of the code point at index. An index past the end gives s.size().
size_t utf8Offset(std::string_view s, size_t index) {
    size_t i = 0;
    for (size_t n = 0; n < index && i < s.size(); ++n) decodeUtf8(s, i);
    return i;
}

namespace {

struct Metrics {
    ImFont* font;
    float scale;  // paint units per font pixel
    float advance(uint32_t cp) const {
        // Uses the same replacement as paintTextLine, so a character beyond 0xFFFF is measured as
        // the glyph that is drawn.
        ImWchar c = cp > 0xFFFF ? static_cast<ImWchar>(0xFFFD) : static_cast<ImWchar>(cp);
        return font->GetCharAdvance(c) * scale;
    }
};

// The size on the screen picks the font, while the size in paint units sets the scale. A font of
// 28 pixels used for a pixelSize of 14 gets scale 0.5, however large it appears on the screen.
Metrics metricsFor(const TextSettings& s) {
    float screenPx = s.atlasPixelSize > 0 ? s.atlasPixelSize : s.pixelSize;
    float atlasScale = 1;
    ImFont* f = UiContext::font(screenPx, s.bold, &atlasScale);
    // The font's own pixel size maps to pixelSize paint units.
    return {f, s.pixelSize / f->FontSize};
}

}  // namespace

// origin is the left end of the baseline. With snap set it is rounded once for the whole line; the
// advances between glyphs stay fractional.
void paintTextLine(UiMesh& mesh, std::string_view text, const TextSettings& s, Vec2 origin, Color c,
                   bool snap) {
    if (c.a <= 0 || text.empty()) return;
    Metrics m = metricsFor(s);
    uint32_t col = packColor(c);
    float x = origin.x, base = origin.y;
    if (snap) {
        x = std::round(x);
        base = std::round(base);
    }
    // Glyph boxes are measured down from the top of the line (ascent above the baseline).
    float top = base + m.font->Ascent * m.scale;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = decodeUtf8(text, i);
        ImWchar wc = cp > 0xFFFF ? static_cast<ImWchar>(0xFFFD) : static_cast<ImWchar>(cp);
        const ImFontGlyph* g = m.font->FindGlyph(wc);
        if (!g) continue;
        if (g->Visible) {
            // ImGui measures glyph boxes downwards, so Y1 is the lower edge here. With top 100,
            // scale 1, Y0 = 4 and Y1 = 16, the quad spans 84 to 96. V is swapped in the next call
            // for the same reason.
            Rect r{x + g->X0 * m.scale, top - g->Y1 * m.scale, (g->X1 - g->X0) * m.scale,
                   (g->Y1 - g->Y0) * m.scale};
            mesh.addQuad(r, {g->U0, g->V1}, {g->U1, g->V0}, col);
        }
        // Spaces have no quad but still move the pen.
        x += g->AdvanceX * m.scale;
    }
}

void paintTextLayout(UiMesh& mesh, std::string_view text, const TextLayout& layout,
                     const TextSettings& s, Color c, Vec2 offset, bool snap) {
    for (const TextLine& l : layout.lines)
        paintTextLine(mesh, text.substr(l.begin, l.end - l.begin), s,
                      {l.x + offset.x, l.baseline + offset.y}, c, snap);
}

// Sums the advances of all characters, trailing spaces included, and treats the text as a single
// line.
float measureText(std::string_view text, float pixelSize, bool bold) {
    TextSettings s;
    s.pixelSize = pixelSize;
    s.bold = bold;
    Metrics m = metricsFor(s);
    float w = 0;
    for (size_t i = 0; i < text.size();) w += m.advance(decodeUtf8(text, i));
    return w;
}

// Always returns at least one line, even for empty text, and a final newline adds an empty line.
// Lines are first collected as byte ranges with widths, then clipped and placed, because vertical
// alignment needs the number of lines kept.
TextLayout layoutText(std::string_view text, const TextSettings& s, Rect r) {
    TextLayout out;
    Metrics m = metricsFor(s);
    out.ascent = m.font->Ascent * m.scale;
    // ImGui stores the descent as a negative number; here it becomes a positive distance.
    out.descent = -m.font->Descent * m.scale;
    out.lineHeight = s.pixelSize * s.lineSpacing;
    const float limit = s.wrap ? std::max(r.width, 0.0f) : 1e30f;

    // Greedy breaking per paragraph: a line ends before the word that would pass the limit, or
    // (for a word longer than a line) before the character that would. Spaces at a break are
    // dropped; trailing spaces do not count for alignment.
    struct Raw {
        size_t begin, end;
        float width;
    };
    struct Cp {
        size_t at;
        float adv;
        bool space;
    };
    std::vector<Raw> raws;
    std::vector<Cp> cps;
    // Breaks the paragraph held in cps into lines. para and paraEnd are its byte bounds, and an
    // empty paragraph still yields a line of width 0.
    auto flush = [&](size_t para, size_t paraEnd) {
        size_t n = cps.size();
        auto byteAt = [&](size_t k) { return k < n ? cps[k].at : paraEnd; };
        auto widthOf = [&](size_t b, size_t e) {
            while (e > b && cps[e - 1].space) --e;
            float w = 0;
            for (size_t k = b; k < e; ++k) w += cps[k].adv;
            return std::make_pair(e, w);
        };
        if (n == 0) {
            raws.push_back({para, paraEnd, 0});
            return;
        }
        size_t start = 0;
        while (start < n) {
            float w = 0;
            size_t lastBreak = 0;  // index after a space run where the next line may start
            size_t j = start;
            size_t end = n, next = n;
            for (; j < n; ++j) {
                if (cps[j].space) {
                    // A space never starts a new line, so a run of spaces may pass the limit;
                    // widthOf trims it afterwards.
                    w += cps[j].adv;
                    if (j + 1 == n || !cps[j + 1].space) lastBreak = j + 1;
                    continue;
                }
                // The j > start test puts at least one character on each line. Without it a limit
                // narrower than a character would loop forever.
                if (w + cps[j].adv > limit + 0.01f && j > start) {
                    // With advances of 10 and a limit of 35, "ab cd" overflows at "d"'s
                    // predecessor "c", where lastBreak is 3. The first line is trimmed to "ab"
                    // with width 20 and the next starts at "c".
                    if (lastBreak > start) {
                        end = lastBreak;
                        next = lastBreak;
                    } else {
                        end = j;
                        next = j;
                    }
                    break;
                }
                w += cps[j].adv;
            }
            auto [e, width] = widthOf(start, end);
            raws.push_back({byteAt(start), byteAt(e), width});
            start = next;
        }
    };
    size_t para = 0;
    for (size_t i = 0; i < text.size();) {
        size_t at = i;
        uint32_t cp = decodeUtf8(text, i);
        if (cp == '\n') {
            // The line ends before the newline and the next paragraph starts after it.
            flush(para, at);
            cps.clear();
            para = i;
            continue;
        }
        if (cp == '\r') continue;
        cps.push_back({at, m.advance(cp), cp == ' '});
    }
    flush(para, text.size());

    size_t count = raws.size();
    if (s.clipVertical && out.lineHeight > 0) {
        // The small addition keeps a line that fits exactly from being lost to rounding, as when
        // the quotient comes out just under 3. One line is kept even if the rectangle is too low
        // for it.
        size_t fit = static_cast<size_t>(std::floor(r.height / out.lineHeight + 1e-3f));
        count = std::max<size_t>(1, std::min(count, fit));
    }
    float blockH = out.lineHeight * count;
    int row = anchorRow(s.alignment), col = anchorColumn(s.alignment);
    float top = row > 0    ? r.yMax()
                : row == 0 ? r.y + r.height * 0.5f + blockH * 0.5f
                           : r.y + blockH;
    float x0 = 1e30f, x1 = -1e30f;
    for (size_t k = 0; k < count; ++k) {
        TextLine l;
        l.begin = raws[k].begin;
        l.end = raws[k].end;
        l.width = raws[k].width;
        l.x = col < 0 ? r.x : col == 0 ? r.x + (r.width - l.width) * 0.5f : r.xMax() - l.width;
        float lineTop = top - out.lineHeight * k;
        // Extra spacing is split above and below the text. With a size of 20, a line height of 30
        // and an ascent of 16, the baseline lies 5 + 16 = 21 below the line's top.
        l.baseline = lineTop - (out.lineHeight - s.pixelSize) * 0.5f - out.ascent;
        x0 = std::min(x0, l.x);
        x1 = std::max(x1, l.x + l.width);
        out.lines.push_back(l);
    }
    out.bounds = {x0, top - blockH, std::max(0.0f, x1 - x0), blockH};
    return out;
}

// Binary search over whole sizes for the largest that fits, assuming that a size fits whenever a
// larger one does. If even the smallest does not fit, it is returned anyway.
float bestFitSize(std::string_view text, const TextSettings& s, Rect r, float minSize,
                  float maxSize) {
    int lo = static_cast<int>(std::floor(std::max(1.0f, minSize)));
    int hi = static_cast<int>(std::floor(std::max(static_cast<float>(lo), maxSize)));
    auto fits = [&](int px) {
        TextSettings t = s;
        t.pixelSize = static_cast<float>(px);
        // With clipping on, surplus lines would be dropped and the height test would no longer
        // notice them.
        t.clipVertical = false;
        // Keeps the ratio of screen to paint size: 20 for 10 becomes 30 for 15.
        if (t.atlasPixelSize > 0) t.atlasPixelSize = s.atlasPixelSize * px / s.pixelSize;
        TextLayout l = layoutText(text, t, r);
        if (l.bounds.height > r.height + 0.01f) return false;
        for (auto& line : l.lines)
            if (line.width > r.width + 0.01f) return false;
        return true;
    };
    if (!fits(lo)) return static_cast<float>(lo);
    while (lo < hi) {
        // Rounding up is needed for the search to end. With lo = 4 and hi = 5, rounding down would
        // give 4 again and lo would never move.
        int mid = (lo + hi + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return static_cast<float>(lo);
}

}  // namespace kelm
