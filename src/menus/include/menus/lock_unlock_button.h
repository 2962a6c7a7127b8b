// A level button of the level select. Before its first frame it reads the highest unlocked level
// (progress::kUnlockedLevel, "1" when absent, which it then stores), writes its level number (the
// text after the first '#' of its object name) into its label, and either locks itself (not
// interactable, padlock shown) or hides its padlock.
//
// What it relies on in the content: the second Image found on the object and its children (in
// hierarchy order) is the padlock, the first Text the label; the click is bound to
// levelselectmanager.StarGame with the level number. A button with fewer than two images keeps
// its designed look and does not touch the store; a name without '#' keeps its label and state.
#pragma once

#include <optional>
#include <string_view>

#include "platform/core/component.h"

namespace kelm {

class LockUnlockButton : public Behaviour {
public:
    static constexpr int kLabelFontSize = 70;

    void start() override;

    // The level part of a button name: the text between the first and second '#', or to the
    // end; nullopt without a '#'.
    static std::optional<std::string> levelPart(std::string_view name);
};

}  // namespace kelm
