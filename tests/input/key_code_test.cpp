/*
 * Checks that key names and KeyCode values map to each other in both directions through
 * keyCodeFromName and keyName. A table of sample pairs pins the exact spellings, a list of near
 * misses must be refused, and a sweep over the numeric codes catches a key that has no name or
 * shares one. The tests keep no state between them.
 */
#include "platform/input/key_code.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelm {
namespace {

TEST(KeyNames, KnownNames) {
    struct Case {
        const char* name;
        KeyCode code;
    };
    const Case cases[] = {
        {"space", KeyCode::Space},
        {"escape", KeyCode::Escape},
        {"return", KeyCode::Return},
        {"enter", KeyCode::KeypadEnter},
        {"a", KeyCode::A},
        {"q", KeyCode::Q},
        {"z", KeyCode::Z},
        {"0", KeyCode::Alpha0},
        {"9", KeyCode::Alpha9},
        {"[0]", KeyCode::Keypad0},
        {"left", KeyCode::Left},
        {"right", KeyCode::Right},
        {"up", KeyCode::Up},
        {"down", KeyCode::Down},
        {"left shift", KeyCode::LeftShift},
        {"right shift", KeyCode::RightShift},
        {"left ctrl", KeyCode::LeftCtrl},
        {"tab", KeyCode::Tab},
        {"backspace", KeyCode::Backspace},
        {"delete", KeyCode::Delete},
        {"f1", KeyCode::F1},
        {"f10", KeyCode::F10},
        {"f12", KeyCode::F12},
        {"page up", KeyCode::PageUp},
        {"/", KeyCode::Slash},
        {"[/]", KeyCode::KeypadDivide},
        {"mouse 0", KeyCode::Mouse0},
        {"mouse 1", KeyCode::Mouse1},
    };
    for (const Case& c : cases) {
        auto got = keyCodeFromName(c.name);
        // Stops the test on an unknown name, because the next line dereferences the optional.
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.code) << c.name;
        EXPECT_EQ(keyName(c.code), c.name);
    }
}

TEST(KeyNames, UnknownNames) {
    // Matching is exact: letter case, outer spaces and a doubled inner space each make a name
    // unknown.
    for (const char* name : {"", "Space", "SPACE", " space", "space ", "spacebar", "left  shift",
                             "leftshift", "f13", "f0", "mouse 3", "10", "aa", "none"}) {
        EXPECT_FALSE(keyCodeFromName(name).has_value()) << '"' << name << '"';
    }
    EXPECT_EQ(keyName(KeyCode::None), "");
    EXPECT_EQ(keyName(KeyCode::Count), "");
}

// Every code has exactly one name and it leads back to the code.
TEST(KeyNames, EveryCodeRoundTrips) {
    std::set<std::string> seen;
    // Relies on the codes being contiguous: a gap in the enum or a new key without a name fails
    // the non-empty check.
    for (int i = 1; i < kKeyCodeCount; ++i) {
        auto code = static_cast<KeyCode>(i);
        std::string name(keyName(code));
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << name;
        EXPECT_EQ(keyCodeFromName(name), code) << name;
    }
}

}  // namespace
}  // namespace kelm
