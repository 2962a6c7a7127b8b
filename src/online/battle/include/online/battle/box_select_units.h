// BoxSelectUnits: the box selection of the online battle. It sits on each castle next to the
// castle controller; only the own castle's controller initialises it, and the controller enables
// it exactly while selection mode is on.
//
// While enabled: a primary press starts a box (not while the touch controls are in move mode,
// where a tap is a move order), the release ends it; while the box is drawn every networked
// unit whose screen point lies inside it (edges included) and that carries `targetTag` (the
// local player's unit tag) is selected. The box only adds to the selection. Units behind the
// camera have no screen point and are never selected.
#pragma once

#include <string>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace kelm {

class GameUI;
class CastleMultiplayer;
class Image;
class Canvas;
class RectTransform;
class Camera;

class BoxSelectUnits : public Behaviour {
public:
    static void describe(TypeBuilder<BoxSelectUnits>& t);
    Ref<Image> box;               // the drawn box (GameUI.selectionBox)
    Ref<Canvas> canvas;           // its canvas (GameUI.selectionCanvas)
    Vec3 startPos{};              // screen pixels where the drag began, z = 0
    Ref<RectTransform> boxTransform;
    bool isSelecting = false;     // a drag is in progress; the box is shown exactly then
    std::string targetTag;        // the local player's unit tag

    // Called once by the own castle's controller when the match starts.
    void Initialize(GameUI* ui, CastleMultiplayer* castle);
    bool initialized() const { return initialized_; }

    void update() override;

    // The selection pass of one frame for a box between two screen points: selects the units
    // of `targetTag` inside it. Returns how many units it looked at.
    int SelectInBox(Vec2 a, Vec2 b, const Camera& cam);

private:
    bool initialized_ = false;
};

}  // namespace kelm
