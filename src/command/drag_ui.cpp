/*
 * Picks one RectTransform at start, relative to the component's own object, then moves it by the
 * delta of each drag event. The codec supplies the DragObject that start switches on, so changing
 * dragObject after start has no effect on what is dragged.
 */
#include "command/drag_ui.h"

#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"

namespace kelm {

void Codec<DragObject>::read(const json& v, DragObject& out, LoadContext&) {
    // Indexed by enum value, so the order must match DragObject: "childObject" matches at i = 2
    // and becomes DragObject::childObject.
    static const char* names[] = {"thisObject", "parentObject", "childObject", "rootObject"};
    if (v.is_number_integer()) {
        int i = v.get<int>();
        if (i < 0 || i > 3) throw FieldError("drag object must be 0..3");
        out = static_cast<DragObject>(i);
        return;
    }
    if (v.is_string())
        for (int i = 0; i < 4; ++i)
            if (v.get<std::string>() == names[i]) {
                out = static_cast<DragObject>(i);
                return;
            }
    throw FieldError("expected thisObject, parentObject, childObject or rootObject");
}

void dragUI::start() {
    SceneObject* o = &gameObject();
    switch (dragObject) {
        case DragObject::thisObject:
            break;
        case DragObject::parentObject:
            o = o->parent();
            break;
        case DragObject::childObject:
            o = o->child(0);
            break;
        case DragObject::rootObject:
            o = o->root();
            break;
    }
    // When the chosen relative is null, dragTransform becomes null too, and dragBy then ignores
    // every drag.
    dragTransform = o ? o->getComponent<RectTransform>() : nullptr;
}

void dragUI::onDrag(const PointerEvent& e) {
    dragBy(e.delta);
}

void dragUI::dragBy(Vec2 delta) {
    if (RectTransform* rt = dragTransform.get()) {
        Vec2 p = rt->position();
        rt->setPosition({p.x + delta.x, p.y + delta.y});
    }
}

void dragUI::describe(TypeBuilder<dragUI>& t) {
    t.field("dragObject", &dragUI::dragObject)
        .field("dragTransform", &dragUI::dragTransform);
}

}  // namespace kelm
