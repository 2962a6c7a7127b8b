// The battle scene's windows as the real content builds them: what the player can read on them.
#include "battle/manager.h"
#include "content_fixture.h"
#include "menus/settings.h"
#include "menus/shop.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/slider.h"
#include "platform/ui/text.h"

namespace kelm::test {
namespace {

using BattleScreens = ContentBattle;

// The shop and the settings open over the start menu: a see-through window lets its texts and
// buttons show through the statistics and the sliders.
TEST_F(BattleScreens, TheShopAndSettingsWindowsAreOpaque) {
    loadBattle();
    w->findObjectOfType<Shop>()->openPanel();
    w->findObjectOfType<Settings>()->openSettingsMenu();
    step();
    for (const char* path : {"Unit shop/shop panel/Window", "Settings/Settings menu/Window"}) {
        SceneObject* o = w->find(path);
        ASSERT_TRUE(o && o->activeInHierarchy()) << path;
        auto* img = o->getComponent<Image>();
        ASSERT_TRUE(img) << path;
        EXPECT_EQ(img->color.a, 1) << path;
    }
}

// Every slider of the settings menu shows its value beside it, on every tab.
TEST_F(BattleScreens, EverySettingsSliderShowsItsValue) {
    loadBattle();
    auto* s = w->findObjectOfType<Settings>();
    s->openSettingsMenu();
    int sliders = 0;
    for (void (Settings::*tab)() : {&Settings::GeneralPanelActive, &Settings::MusicPanelActive,
                                    &Settings::LightningPanelActive, &Settings::CameraPanelActive}) {
        (s->*tab)();
        step();
        for (Slider* sl : w->findObjectsOfType<Slider>()) {
            if (!sl->owner()->activeInHierarchy()) continue;
            ++sliders;
            SceneObject* v = sl->owner()->parent()->findChild("Value");
            ASSERT_TRUE(v) << sl->owner()->parent()->name();
            auto* t = v->getComponent<Text>();
            ASSERT_TRUE(t);
            EXPECT_EQ(t->text, Settings::sliderText(sl->value(), sl->maxValue()))
                << sl->owner()->parent()->name();
            EXPECT_FALSE(t->text.empty());
        }
    }
    EXPECT_EQ(sliders, 7);
}

// A result or pause button that opens the level list says so.
TEST_F(BattleScreens, ButtonsThatOpenTheLevelListAreLabelledSo) {
    loadBattle();
    int checked = 0;
    for (Button* b : w->findObjectsOfType<Button>(true)) {
        bool toList = false;
        for (const EventBinding& call : b->onClick.bindings) {
            const std::string m = call.typeName + "." + call.method;
            toList |= m == "levelmenu.nextlevel" || m == "Manager.endGame";
        }
        if (!toList) continue;
        ++checked;
        SceneObject* label = b->owner()->findChild("Text");
        ASSERT_TRUE(label) << b->owner()->name();
        EXPECT_EQ(label->getComponent<Text>()->text, "Levels") << b->owner()->parent()->name();
    }
    EXPECT_EQ(checked, 3);  // the victory, defeat and pause panels
}

}  // namespace
}  // namespace kelm::test
