/*
 * Translates between key codes and their text names through one table indexed by the enum value.
 * Entry 0 stands for no key in both directions, and since the other names are all different, a
 * name turned into a code and back gives the same name.
 */
#include "platform/input/key_code.h"

#include <array>

namespace kelm {
namespace {

// Indexed by KeyCode; kept in the enum's order (checked below).
// clang-format off
constexpr std::array<std::string_view, kKeyCodeCount> kKeyNames = {
    "",
    "backspace", "tab", "return", "escape", "space", "delete", "insert", "home", "end",
    "page up", "page down",
    "left", "right", "up", "down",
    "left shift", "right shift", "left ctrl", "right ctrl", "left alt", "right alt", "caps lock",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
    "-", "=", "[", "]", ";", "'", ",", ".", "/", "\\", "`",
    "[0]", "[1]", "[2]", "[3]", "[4]", "[5]", "[6]", "[7]", "[8]", "[9]",
    "enter", "[+]", "[-]", "[*]", "[/]", "[.]",
    "mouse 0", "mouse 1", "mouse 2",
};
// clang-format on

static_assert(kKeyNames[static_cast<int>(KeyCode::Space)] == "space");
// Spot checks along the table: a name missing or added before one of these entries shifts it and
// stops the build.
static_assert(kKeyNames[static_cast<int>(KeyCode::Alpha0)] == "0");
static_assert(kKeyNames[static_cast<int>(KeyCode::A)] == "a");
static_assert(kKeyNames[static_cast<int>(KeyCode::Z)] == "z");
static_assert(kKeyNames[static_cast<int>(KeyCode::F12)] == "f12");
static_assert(kKeyNames[static_cast<int>(KeyCode::BackQuote)] == "`");
static_assert(kKeyNames[static_cast<int>(KeyCode::KeypadPeriod)] == "[.]");
static_assert(kKeyNames[static_cast<int>(KeyCode::Mouse2)] == "mouse 2");

}  // namespace

// Linear search for an exact, case-sensitive match: "a" is found, "A" is not.
std::optional<KeyCode> keyCodeFromName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    // Starts at 1 to pass over the empty entry.
    for (int i = 1; i < kKeyCodeCount; ++i) {
        if (kKeyNames[i] == name) return static_cast<KeyCode>(i);
    }
    return std::nullopt;
}

std::string_view keyName(KeyCode code) {
    int i = static_cast<int>(code);
    // Codes outside the table give an empty view, like entry 0, so the index below stays in range.
    if (i <= 0 || i >= kKeyCodeCount) return {};
    return kKeyNames[i];
}

}  // namespace kelm
