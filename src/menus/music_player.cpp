/*
 * Keeps one music player alive across scenes and lets a scene borrow it for its own tune. The
 * first holder makes the player and names it "musicPlayerStatic"; SceneTune finds it by that name,
 * swaps the clip and puts the old one back when it is destroyed.
 */
#include "menus/music_player.h"

#include "platform/audio/audio_source.h"
#include "platform/core/type_registry.h"

namespace kelm {

void musicPlayerAlwaysAlive::awake() {
    if (initFirstInstance) return;
    // Set before the copy is made, so later holders do not try again even if no copy results.
    initFirstInstance = true;
    SceneObject* copy =
        world().instantiate(musicPlayerObject, gameObject().position(), gameObject().rotation());
    if (!copy) return;
    // Must match the name SceneTune::start searches for.
    copy->setName("musicPlayerStatic");
    world().dontDestroyOnLoad(copy);
}

void musicPlayer::update() {
    if (auto* src = getComponent<AudioSource>()) src->setEnabled(true);
}

}  // namespace kelm

namespace kelm {

void SceneTune::start() {
    SceneObject* p = World::current().find("musicPlayerStatic");
    if (!clip) return;
    if (!p) {
        // No music player this run (the scene was started directly): play the tune here.
        if (auto* own = getComponent<AudioSource>()) {
            own->clip = clip;
            if (!own->isPlaying()) own->play();
        }
        return;
    }
    auto* src = p->getComponent<AudioSource>();
    // With the same clip already set, the music runs on without a restart, and player_ stays unset
    // so onDestroy has nothing to restore.
    if (!src || src->clip == clip) return;
    player_ = p;
    // Saved before the clip is replaced: if the player held A and this scene brings B, onDestroy
    // sets A again.
    previous_ = src->clip;
    src->clip = clip;
    src->play();
}

void SceneTune::onDestroy() {
    SceneObject* p = player_.get();
    if (!p || !previous_) return;
    if (auto* src = p->getComponent<AudioSource>()) {
        src->clip = previous_;
        src->play();
    }
}

void musicPlayerAlwaysAlive::describe(TypeBuilder<musicPlayerAlwaysAlive>& t) {
    t.field("musicPlayerObject", &musicPlayerAlwaysAlive::musicPlayerObject)
        .staticField("initFirstInstance", &musicPlayerAlwaysAlive::initFirstInstance);
}

void SceneTune::describe(TypeBuilder<SceneTune>& t) {
    t.field("clip", &SceneTune::clip).internal("player", &SceneTune::player_);
}

}  // namespace kelm
