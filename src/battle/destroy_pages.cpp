/*
 * Steps a six-page overlay forward while the time scale is held at 0. Start-up shows the first
 * page, the first five handlers each pass a pair of neighbouring pages to one shared helper, and
 * the sixth closes the sequence. No current page is stored: a handler assumes the page it hides is
 * the one showing, so they must run in order.
 */
#include "battle/destroy_pages.h"

#include "platform/core/scene_object.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

namespace {
// An unassigned page is skipped here, so the handlers need no null checks of their own.
void show(const Ref<SceneObject>& o, bool on) {
    if (o) o->setActive(on);
}
}  // namespace

void DESTROY::start() {
    show(image, true);
    show(image2, false);
    show(image3, false);
    show(image4, false);
    show(image5, false);
    show(image6, false);
    Time::setTimeScale(0);
}

void DESTROY::turn(const Ref<SceneObject>& from, const Ref<SceneObject>& to) {
    show(from, false);
    Time::setTimeScale(0);
    show(to, true);
}

void DESTROY::DestroyObject() {
    turn(image, image2);
}
void DESTROY::DestroyObject2() {
    turn(image2, image3);
}
void DESTROY::DestroyObject3() {
    turn(image3, image4);
}
void DESTROY::DestroyObject4() {
    turn(image4, image5);
}
void DESTROY::DestroyObject5() {
    turn(image5, image6);
}

void DESTROY::DestroyObject6() {
    show(image6, false);
    // Sets the scale to 1 outright, whatever it was before start-up froze it.
    Time::setTimeScale(1);
    world().destroy(this);
}

void DESTROY::describe(TypeBuilder<DESTROY>& t) {
    t.field("image", &DESTROY::image)
        .field("image2", &DESTROY::image2)
        .field("image3", &DESTROY::image3)
        .field("image4", &DESTROY::image4)
        .field("image5", &DESTROY::image5)
        .field("image6", &DESTROY::image6)
        .method("DestroyObject", &DESTROY::DestroyObject)
        .method("DestroyObject2", &DESTROY::DestroyObject2)
        .method("DestroyObject3", &DESTROY::DestroyObject3)
        .method("DestroyObject4", &DESTROY::DestroyObject4)
        .method("DestroyObject5", &DESTROY::DestroyObject5)
        .method("DestroyObject6", &DESTROY::DestroyObject6);
}

}  // namespace kelm
