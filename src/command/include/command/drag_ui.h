// Lets the player drag a widget (this one, its parent, its first child or its root) by pixels.
#pragma once

#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"
#include "platform/ui/event_system.h"
#include "platform/ui/rect_transform.h"

namespace kelm {

enum class DragObject { thisObject = 0, parentObject = 1, childObject = 2, rootObject = 3 };

class dragUI : public Behaviour, public DragHandler {
public:
    static void describe(TypeBuilder<dragUI>& t);  // its content fields and methods
    DragObject dragObject = DragObject::thisObject;
    Ref<RectTransform> dragTransform;  // resolved at start

    void start() override;
    void onDrag(const PointerEvent& e) override;
    // Moves dragTransform by a delta in screen pixels.
    void dragBy(Vec2 delta);
};

}  // namespace kelm

namespace kelm {
template <>
struct Codec<DragObject> {
    static void read(const json& v, DragObject& out, LoadContext&);
    static json write(const DragObject& d) { return static_cast<int>(d); }
};
}  // namespace kelm
