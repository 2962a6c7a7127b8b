/*
 * Reads a Rect from a JSON array of exactly four numbers, checking all of them before out is
 * written.
 */
#include "platform/core/rect_codec.h"

namespace kelm {

void Codec<Rect>::read(const json& v, Rect& out, LoadContext&) {
    if (!v.is_array() || v.size() != 4) detail::badType("a rectangle [x, y, width, height]", v);
    for (auto& e : v)
        if (!e.is_number()) detail::badType("a rectangle of numbers", v);
    out = {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()};
}

}  // namespace kelm
