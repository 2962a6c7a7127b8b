// Keys by code and by name.
//
// Names are lower case and match exactly (no trimming, no other case): "space", "escape",
// "return", "a".."z", "0".."9", "left", "right", "up", "down", "left shift", "f1".."f12",
// keypad keys in brackets ("[0]", "[+]") and "enter" for the keypad's enter key, punctuation by
// its character ("-", "[", "/"), and "mouse 0".."mouse 2" for the mouse buttons. The full list
// is kKeyNames in key_code.cpp; keyName() gives the name of every code.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelm {

// clang-format off
enum class KeyCode : std::uint8_t {
    None = 0,
    Backspace, Tab, Return, Escape, Space, Delete, Insert, Home, End, PageUp, PageDown,
    Left, Right, Up, Down,
    LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt, RightAlt, CapsLock,
    Alpha0, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Minus, Equals, LeftBracket, RightBracket, Semicolon, Quote, Comma, Period, Slash, Backslash,
    BackQuote,
    Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadEnter, KeypadPlus, KeypadMinus, KeypadMultiply, KeypadDivide, KeypadPeriod,
    // The mouse buttons as keys: held while the button is held.
    Mouse0, Mouse1, Mouse2,
    Count  // not a key: the number of codes
};
// clang-format on

constexpr int kKeyCodeCount = static_cast<int>(KeyCode::Count);

// The code for a key name, or nullopt for a name that is not a key.
std::optional<KeyCode> keyCodeFromName(std::string_view name);

// The name of a code ("" for None and Count).
std::string_view keyName(KeyCode code);

}  // namespace kelm
