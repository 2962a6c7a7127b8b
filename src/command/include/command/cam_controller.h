// The camera rig's settings, shared by the whole process and written by the settings screen
// ("camMoveSpeed", "camZoomSpeed", "camMouseSensitivity", "camClampAngle"). Only movespeed
// drives the battle camera (the arrow buttons of the touch controls pan at it).
//
// On a desktop, where the touch controls are absent, the rig also pans with the arrow keys and
// W/A/S/D at the same speed, so a mouse player can look over the whole field.
#pragma once

#include "platform/core/component.h"

namespace kelm {

class CamController : public Behaviour {
public:
    static void describe(TypeBuilder<CamController>& t);  // its content fields and methods
    static inline float movespeed = 0;  // world units per second
    static inline float zoomSpeed = 0;
    static inline float mouseSensitivity = 0;
    static inline float clampAngle = 0;

    // Content: the pan speed used while no setting has given one (movespeed still 0).
    float defaultMovespeed = 20;
    // Content: pan with the keyboard when the touch controls are absent.
    bool keyboardPan = true;

    void start() override;
    void update() override;

    // The object that pans and turns for the main camera: the nearest CamController object at
    // or above it, else the camera's own object. Null without a main camera.
    static SceneObject* rig();
    // Moves the rig along the camera's right axis (`right`) and its forward direction on the
    // ground (`up`), by world units.
    static void pan(float right, float up);
};

}  // namespace kelm
