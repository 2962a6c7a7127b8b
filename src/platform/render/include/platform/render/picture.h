// An RGBA8 picture in memory and PNG files for it (screenshots, test comparisons).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/math.h"

namespace kelm {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel

    bool empty() const { return width <= 0 || height <= 0; }
    // (x, y) from the TOP-left; out-of-range reads give transparent black.
    Color pixel(int x, int y) const;
};

// Writes `image` as an 8-bit RGBA PNG. The file appears complete or not at all: it is written
// next to `path` and renamed over it. On failure returns false and says why in *err.
bool writePng(const std::string& path, const Picture& image, std::string* err);
// Reads any 8-bit PNG as RGBA (tests). On failure returns false and says why in *err.
bool readPng(const std::string& path, Picture& out, std::string* err);

}  // namespace kelm
