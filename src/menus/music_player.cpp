#include "menus/music_player.h"

#include "platform/audio/audio_source.h"

namespace kelm {

void musicPlayerAlwaysAlive::awake() {
    if (initFirstInstance) return;
    initFirstInstance = true;
    SceneObject* copy =
        world().instantiate(musicPlayerObject, gameObject().position(), gameObject().rotation());
    if (!copy) return;
    copy->setName("musicPlayerStatic");
    world().dontDestroyOnLoad(copy);
}

void musicPlayer::update() {
    if (auto* src = getComponent<AudioSource>()) src->setEnabled(true);
}

}  // namespace kelm
