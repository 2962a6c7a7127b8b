/*
 * Sets up one button of the level list from the name of its object. The part after the first '#'
 * is both the label and the level number, which start compares with the highest unlocked level. A
 * locked level gets a button that cannot be pressed; an open one loses its second image.
 */
#include "menus/lock_unlock_button.h"

#include <charconv>

#include "battle/manager.h"
#include "battle/progress_keys.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/prefs/prefs_store.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace kelm {

namespace {
// Accepts a value only if the whole text is one number that fits an int: "12" gives 12, while
// "12a", " 12", an empty text or an overflowing number gives nothing.
std::optional<int> parseInt(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}
}  // namespace

// Takes the text between the first and second '#', or up to the end if there is no second:
// "Level#7#x" and "Level#7" both give "7". Without a '#' there is no level part.
std::optional<std::string> LockUnlockButton::levelPart(std::string_view name) {
    size_t first = name.find('#');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = name.substr(first + 1);
    return std::string(rest.substr(0, rest.find('#')));
}

void LockUnlockButton::start() {
    SceneObject& o = gameObject();
    auto* button = o.getComponent<Button>();
    std::vector<Image*> images = o.getComponentsInChildren<Image>();
    std::vector<Text*> texts = o.getComponentsInChildren<Text>();
    // The second image is switched off below, so a button with fewer than two is left untouched
    // and the store is not written.
    if (images.size() < 2) return;

    // Only an absent or empty value is initialised: one the player edited by hand, even one the
    // game cannot read, is kept.
    PrefsStore& store = PrefsStore::current();
    std::optional<PrefsStore::Type> stored = store.typeOf(progress::kUnlockedLevel);
    if (!stored || (*stored == PrefsStore::Type::String &&
                    store.getString(progress::kUnlockedLevel).empty()))
        store.setString(progress::kUnlockedLevel, "1");

    std::optional<std::string> part = levelPart(o.name());
    if (!part) return;
    if (!texts.empty()) {
        texts[0]->text = *part;
        texts[0]->fontSize = kLabelFontSize;
    }

    // The label is already set here, so a part that is not a number is still shown but changes
    // neither the button nor its images.
    std::optional<int> level = parseInt(*part);
    if (!level) {
        log::warn("level button '" + log::printable(o.name()) + "': level '" +
                  log::printable(*part) + "' is not a number");
        return;
    }
    if (*level > Manager::unlockedLevel()) {
        if (button) button->interactable = false;
    } else {
        images[1]->setEnabled(false);
    }
}

}  // namespace kelm
