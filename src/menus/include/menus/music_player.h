// Music that survives scene loads: the first holder created in the run makes one music player
// ("musicPlayerStatic") from its template and keeps it for the whole run; later holders, in
// later scenes or on a second visit, do nothing.
#pragma once

#include "platform/core/component.h"
#include "platform/audio/audio_clip.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

class musicPlayerAlwaysAlive : public Behaviour {
public:
    static void describe(TypeBuilder<musicPlayerAlwaysAlive>& t);  // its content fields and methods
    Template musicPlayerObject;                    // designer: the music player template
    static inline bool initFirstInstance = false;  // never reset in a run

    void awake() override;
};

// On the music player: keeps its audio source enabled every frame.
class musicPlayer : public Behaviour {
public:
    void update() override;
};

// Placed in a scene that wants its own tune (the battle): while the scene lives, the one music
// player that survives scene loads plays `clip` instead of its own, so two tunes never play at
// once; leaving the scene gives the player its own tune back.
class SceneTune : public Behaviour {
public:
    static void describe(TypeBuilder<SceneTune>& t);  // its content fields and methods
    Asset<AudioClip> clip;  // designer: the scene's tune

    void start() override;
    void onDestroy() override;

private:
    Asset<AudioClip> previous_;
    Ref<SceneObject> player_;
};

}  // namespace kelm
