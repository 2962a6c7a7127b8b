#include "platform/audio/audio_types.h"

#include <stdexcept>

#include "platform/audio/audio_listener.h"
#include "platform/audio/audio_source.h"
#include "platform/core/type_registry.h"

namespace kelm {

void registerAudioTypes() {
    if (!runOnce("audio types")) return;
    registerComponent<AudioSource>("AudioSource");
    // The global volume lives in an atomic, so it is read and written through AudioListener and
    // the clamp applies to every writer.
    TypeInfo& listener = TypeRegistry::instance().add("AudioListener", typeid(AudioListener));
    StaticOps volume;
    volume.read = [] { return json(AudioListener::volume()); };
    volume.write = [](const json& v) {
        if (!v.is_number()) throw FieldError("the volume must be a number");
        AudioListener::setVolume(v.get<float>());
    };
    listener.statics["volume"] = std::move(volume);
}

void registerAudioAssets(SoundLookup lookup) {
    AudioClips::setLookup(std::move(lookup));
    AssetCatalog<AudioClip>::resolver = [](const std::string& name) {
        try {
            return AudioClips::find(name);
        } catch (const std::exception& e) {
            throw FieldError(e.what());
        }
    };
}

}  // namespace kelm
