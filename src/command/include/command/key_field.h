// A key code as a content field: written as its key name ("escape", "x").
#pragma once

#include "platform/core/type_registry.h"
#include "platform/input/key_code.h"

namespace kelm {

struct KeyField {
    KeyCode code = KeyCode::None;
};

template <>
struct Codec<KeyField> {
    static void read(const json& v, KeyField& out, LoadContext&) {
        if (!v.is_string()) detail::badType("a key name (string)", v);
        auto k = keyCodeFromName(v.get<std::string>());
        if (!k) throw FieldError("unknown key name '" + v.get<std::string>() + "'");
        out.code = *k;
    }
    static json write(const KeyField& v) { return std::string(keyName(v.code)); }
};

}  // namespace kelm
