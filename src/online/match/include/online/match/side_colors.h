// SideColors: paints a unit in its side's colour. One unit template serves both sides of an
// online match, so its tabard, shield and hat are drawn in a placeholder colour (`sideColor`);
// once the unit carries its side's tag (set up on the master, "SetLocalState" on the client),
// every MeshRenderer of the unit in exactly that colour takes the side colour of its `Unit`
// (masterClientColor or clientColor), and the component switches itself off: a unit's side
// never changes.
#pragma once

#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace kelm {

class MeshRenderer;
class Unit;

class SideColors : public Behaviour {
public:
    Color sideColor{0.184f, 0.435f, 0.839f, 1};  // content: the placeholder colour

    void awake() override;
    void update() override;

private:
    Ref<Unit> unit_;
    std::vector<Ref<MeshRenderer>> painted_;
};

}  // namespace kelm
