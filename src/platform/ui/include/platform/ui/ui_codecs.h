// Content codecs for the widget enumerations: a value reads as its name ("MiddleCenter",
// "Radial360") or its number; anything else is a FieldError listing the names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/type_registry.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/selectable.h"
#include "platform/ui/slider.h"
#include "platform/ui/text.h"

namespace kelm {

// Each enum given a codec below needs its own specialisation of this table. The template has no
// body here, so a forgotten one normally shows up as a link error.
template <class E>
const std::vector<std::pair<std::string_view, E>>& enumNames();

// Both directions scan enumNames in table order, so a new entry there becomes readable and
// writable at once. Names match exactly, including case, and out keeps its old value when read
// throws.
template <class E>
struct EnumCodec {
    static void read(const json& v, E& out, LoadContext&) {
        const auto& names = enumNames<E>();
        if (v.is_string()) {
            std::string s = v.get<std::string>();
            for (auto& [n, e] : names)
                if (n == s) {
                    out = e;
                    return;
                }
        } else if (v.is_number_integer()) {
            // For TextAnchor, 4 gives MiddleCenter. A number that matches no entry falls through
            // to the error, so an unnamed value is not stored; 4.0 is not an integer in JSON terms
            // and fails too.
            long long i = v.get<long long>();
            for (auto& [n, e] : names)
                if (static_cast<long long>(e) == i) {
                    out = e;
                    return;
                }
        }
        std::string list;
        for (auto& [n, e] : names) list += (list.empty() ? "" : ", ") + std::string(n);
        throw FieldError("expected one of " + list + ", got " + v.dump());
    }
    static json write(const E& v) {
        for (auto& [n, e] : enumNames<E>())
            if (e == v) return std::string(n);
        // An unnamed value is written as its number instead of failing.
        return static_cast<int>(v);
    }
};

#define KELM_UI_ENUM_CODEC(E) \
    template <>               \
    struct Codec<E> : EnumCodec<E> {}

KELM_UI_ENUM_CODEC(TextAnchor);
KELM_UI_ENUM_CODEC(RenderMode);
KELM_UI_ENUM_CODEC(ScaleMode);
KELM_UI_ENUM_CODEC(ImageType);
KELM_UI_ENUM_CODEC(FillMethod);
KELM_UI_ENUM_CODEC(HorizontalOverflow);
KELM_UI_ENUM_CODEC(VerticalOverflow);
KELM_UI_ENUM_CODEC(Transition);
KELM_UI_ENUM_CODEC(SliderDirection);
KELM_UI_ENUM_CODEC(GridLayoutGroup::Corner);
KELM_UI_ENUM_CODEC(GridLayoutGroup::Axis);
KELM_UI_ENUM_CODEC(GridLayoutGroup::Constraint);

#undef KELM_UI_ENUM_CODEC

}  // namespace kelm
