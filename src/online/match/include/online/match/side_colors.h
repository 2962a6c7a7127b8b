// SideColors: paints a unit in its side's colour. One unit template serves both sides of an
// online match, so its tabard, shield and hat are drawn in a placeholder colour (`sideColor`);
// once the unit carries its side's tag (set up on the master, "SetLocalState" on the client),
// every MeshRenderer of the unit in exactly that colour takes the side colour of its `Unit`
// (masterClientColor or clientColor), and the component switches itself off: a unit's side
// never changes.
#pragma once

#include "platform/core/type_registry.h"

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

class SideColors : public Behaviour {
public:
    static void describe(TypeBuilder<SideColors>& t);
    Color sideColor{0.184f, 0.435f, 0.839f, 1};  // content: the placeholder colour

    void update() override;
};

}  // namespace kelm
