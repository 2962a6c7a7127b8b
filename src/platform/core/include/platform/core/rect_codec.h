// The content form of a Rect: [x, y, width, height], four numbers.
#pragma once

#include "platform/core/math.h"
#include "platform/core/type_registry.h"

namespace kelm {

template <>
struct Codec<Rect> {
    static void read(const json& v, Rect& out, LoadContext&);
    static json write(const Rect& r) { return json::array({r.x, r.y, r.width, r.height}); }
};

}  // namespace kelm
