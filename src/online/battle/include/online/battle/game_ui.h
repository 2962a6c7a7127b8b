// GameUI: the one HUD object of the online battle scene. It only holds references to the HUD's
// widgets; the castle controller and the online controls use them. When created it hides the
// notices and panels that appear later.
#pragma once

#include "platform/core/type_registry.h"

#include <vector>

#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace kelm {

class GameUI : public Behaviour {
public:
    static void describe(TypeBuilder<GameUI>& t);
    Ref<Text> leftCastleStrengthText;
    Ref<Text> rightCastleStrengthText;
    Ref<Image> leftCastleStrengthBar;
    Ref<Image> rightCastleStrengthBar;
    Ref<SceneObject> battleResultPanel;
    Ref<SceneObject> battleResultTitle;
    Ref<Text> battleResultDuration;
    Ref<Text> battleResultKilledEnemies;
    Ref<Text> battleResultKilledAllies;
    Ref<SceneObject> gamePanel;
    Ref<SceneObject> selectionModeLabel;
    Ref<SceneObject> goldWarning;
    std::vector<Ref<SceneObject>> wrongSideWarnings;
    Ref<SceneObject> characterList;
    Ref<SceneObject> killList;
    Ref<SceneObject> killLabel;
    Ref<Button> button;
    Ref<Image> goldBar;
    Ref<Text> goldText;
    Ref<Image> selectionBox;
    Ref<Canvas> selectionCanvas;
    Ref<Image> selectionButton;
    Ref<SceneObject> boxSelectTarget;
    Ref<Image> bombLoadingBar;
    Ref<Button> bombButton;
    Ref<SceneObject> bombRange;

    void awake() override;
};

}  // namespace kelm
