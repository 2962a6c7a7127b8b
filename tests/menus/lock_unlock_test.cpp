#include "menus/lock_unlock_button.h"
#include "menus_fixture.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace kelm::test {
namespace {

class LockUnlockTest : public MenusTest {
public:
    struct LevelButton {
        SceneObject* object;
        Button* button;
        Image* background;
        Image* padlock;
        Text* label;
    };
    // A level button as the level select has it: background image, padlock image, label.
    LevelButton make(const std::string& name, int images = 2) {
        SceneObject* o = w.createDetached(name);
        LevelButton b{o, o->addComponent<Button>(), o->addComponent<Image>(), nullptr, nullptr};
        SceneObject* lock = w.createDetached("Padlock");
        lock->setParent(o, false);
        if (images >= 2) b.padlock = lock->addComponent<Image>();
        SceneObject* label = w.createDetached("Label");
        label->setParent(o, false);
        b.label = label->addComponent<Text>();
        b.label->text = "designed";
        o->addComponent<LockUnlockButton>();
        w.adopt(o);
        return b;
    }
    std::vector<LevelButton> seventeen() {
        std::vector<LevelButton> v;
        for (int i = 1; i <= 17; ++i) v.push_back(make("Level#" + std::to_string(i)));
        frame();
        return v;
    }
    static std::string openLevels(const std::vector<LevelButton>& v) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i) {
            bool open = v[i].button->interactable;
            EXPECT_EQ(v[i].padlock->enabled(), !open) << "level " << i + 1;
            s += open ? 'o' : '-';
        }
        return s;
    }
};

TEST_F(LockUnlockTest, OpenLevelsFollowTheStoredHighestLevel) {
    struct Case {
        const char* stored;  // nullptr: never written
        const char* open;    // per level 1..17
    } cases[] = {
        {nullptr, "o----------------"}, {"", "o----------------"},   {"7", "ooooooo----------"},
        {"17", "ooooooooooooooooo"},    {"18", "ooooooooooooooooo"},
        // Not a decimal integer: reads as absent, and the padlocks say so.
        {"abc", "o----------------"},   {" 5", "o----------------"},  {"5.7", "o----------------"},
        {"5x", "o----------------"},    {"99999999999", "o----------------"},
        // Below 1: level 1 is open all the same.
        {"0", "o----------------"},     {"-3", "o----------------"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        if (c.stored) PrefsStore::current().setString("KelmUnlockedLevel", c.stored);
        auto v = seventeen();
        EXPECT_EQ(openLevels(v), c.open);
        // Only a missing or empty value is initialised; what the player wrote stays.
        EXPECT_EQ(PrefsStore::current().getString("KelmUnlockedLevel"),
                  c.stored && *c.stored ? c.stored : "1");
        EXPECT_EQ(v[11].label->text, "12");
        EXPECT_EQ(v[11].label->fontSize, LockUnlockButton::kLabelFontSize);
        for (auto& b : v) w.destroyImmediate(b.object);
    }
}

// A hand edit that wrote the level as an int (or left something no type can read) is read by
// conversion, or kept untouched: the first button never overwrites it with "1".
TEST_F(LockUnlockTest, AHandEditedHighestLevelIsReadOrKeptNeverOverwritten) {
    PrefsStore::current().setInt("KelmUnlockedLevel", 12);
    auto v = seventeen();
    EXPECT_EQ(openLevels(v), "oooooooooooo-----");
    EXPECT_EQ(PrefsStore::current().typeOf("KelmUnlockedLevel"), PrefsStore::Type::Int);
    EXPECT_EQ(PrefsStore::current().getInt("KelmUnlockedLevel"), 12);
}

TEST_F(LockUnlockTest, TheLevelIsTheTextAfterTheFirstHash) {
    EXPECT_EQ(LockUnlockButton::levelPart("Level#3"), "3");
    EXPECT_EQ(LockUnlockButton::levelPart("Level#12#extra"), "12");
    EXPECT_EQ(LockUnlockButton::levelPart("#5"), "5");
    EXPECT_EQ(LockUnlockButton::levelPart("Level 3"), std::nullopt);
    PrefsStore::current().setString("KelmUnlockedLevel", "3");
    auto b = make("Button#12#old");
    frame();
    EXPECT_EQ(b.label->text, "12");
    EXPECT_FALSE(b.button->interactable);
}

TEST_F(LockUnlockTest, ButtonsTheContentDidNotMakeForLevelsKeepTheirLook) {
    // No '#': the store is initialised, the label and state stay.
    auto plain = make("Back button");
    frame();
    EXPECT_EQ(plain.label->text, "designed");
    EXPECT_TRUE(plain.button->interactable);
    EXPECT_EQ(PrefsStore::current().getString("KelmUnlockedLevel"), "1");
    // One image only: nothing changes and the store is not touched.
    PrefsStore::setCurrent(PrefsStore::openInMemory());
    auto single = make("Level#9", 1);
    frame();
    EXPECT_EQ(single.label->text, "designed");
    EXPECT_TRUE(single.button->interactable);
    EXPECT_FALSE(PrefsStore::current().hasKey("KelmUnlockedLevel"));
}

}  // namespace
}  // namespace kelm::test
