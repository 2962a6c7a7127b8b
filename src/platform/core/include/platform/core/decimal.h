// Whole-string decimal integers, as content and saved values spell them ("12", "-3").
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace kelm {

// Parses a whole string as a decimal integer (optional leading '-'); nullopt for anything else:
// empty, spaces, a '+', trailing characters, or a value outside int.
inline std::optional<int> parseDecimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int v = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v, 10);
    if (ec != std::errc() || p != end) return std::nullopt;
    return v;
}

}  // namespace kelm
