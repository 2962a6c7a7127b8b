// What the menu screens share: the start-up of a screen, tap picking of 3D menu objects, the
// tap sound, the pressed look, and number formatting for labels.
#pragma once

#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"
#include "platform/physics/physics.h"

namespace kelm {

class Behaviour;

namespace menu {

// When a screen is created: time scale 1, the player's stored volume, nothing tapped yet.
void screenAwake(Ref<SceneObject>& objectTapped);
// Before its first frame: keep the display on.
void screenStart();

// The tap of this frame: the first touch if it ended this frame, else the left mouse button if
// it went up this frame. Casts the main camera's ray through it (unlimited length) into `ray`
// and `hit`. Returns the tapped object, or null (no tap, no camera, nothing hit).
SceneObject* pickTap(Ray& ray, RaycastHit& hit);

// Whether the back key went down this frame. A held key acts once: testing every frame it is
// held would repeat the screen's action (and its advert request) until the scene changes, and
// carry on into the next screen.
bool backKeyPressed();

// Sets the clip of the audio source on `self`'s object and plays it unless it already plays.
void playSfx(Behaviour& self, const Asset<AudioClip>& clip);

// The pressed look of a tapped 3D button.
constexpr Vec3 kPressedScale{6.8f, 0.001f, 2.2f};

// The shortest general decimal form of a 32-bit float, at most 7 significant digits, no
// trailing zeros ("50", "12.5", "0.3").
std::string formatFloat(float v);

}  // namespace menu
}  // namespace kelm
