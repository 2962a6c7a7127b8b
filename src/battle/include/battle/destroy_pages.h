// DESTROY: a six-page picture overlay shown over a frozen battle (a tutorial). Each page button
// hides its page and shows the next; the last one unfreezes the battle and removes the overlay
// behaviour (its object stays).
#pragma once

#include "platform/core/component.h"
#include "platform/core/object.h"

namespace kelm {

class DESTROY : public Behaviour {
public:
    static void describe(TypeBuilder<DESTROY>& t);  // its content fields and methods
    Ref<SceneObject> image, image2, image3, image4, image5, image6;

    void start() override;
    void DestroyObject();
    void DestroyObject2();
    void DestroyObject3();
    void DestroyObject4();
    void DestroyObject5();
    void DestroyObject6();

private:
    void turn(const Ref<SceneObject>& from, const Ref<SceneObject>& to);
};

}  // namespace kelm
