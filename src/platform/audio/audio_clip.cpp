/*
 * Keeps sound clips by name, building them from JSON recipes when first asked for. find() tries
 * the stored clips, then the lookup, and stores what it synthesizes so later calls share the same
 * clip. Nothing here takes a lock, so calls must not overlap between threads.
 */
#include "platform/audio/audio_clip.h"

#include <map>
#include <stdexcept>

#include "platform/audio/sound_recipe.h"

namespace kelm {

namespace {
struct Catalogue {
    std::map<std::string, std::shared_ptr<const AudioClip>, std::less<>> byName;
    SoundLookup lookup;
};
Catalogue& catalogue() {
    static Catalogue c;
    return c;
}
}  // namespace

void AudioClips::add(const std::string& name, std::shared_ptr<const AudioClip> clip) {
    // A null clip removes the name, so the next find() asks the lookup again.
    if (clip)
        catalogue().byName[name] = std::move(clip);
    else
        catalogue().byName.erase(name);
}

bool AudioClips::addRecipe(const std::string& name, const nlohmann::json& recipe,
                           std::string& err) {
    auto clip = synthesizeClip(recipe, name, err);
    if (!clip) return false;
    add(name, std::move(clip));
    return true;
}

std::shared_ptr<const AudioClip> AudioClips::find(const std::string& name) {
    Catalogue& cat = catalogue();
    if (auto it = cat.byName.find(name); it != cat.byName.end()) return it->second;
    if (!cat.lookup) return nullptr;
    std::optional<nlohmann::json> j;
    try {
        j = cat.lookup(AudioClip::kContentFolder, name);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("sound '") + name + "': " + e.what());
    }
    // A missing sound is not remembered, so a later find() asks again.
    if (!j) return nullptr;
    std::string err;
    auto clip = synthesizeClip(*j, name, err);
    if (!clip) throw std::runtime_error("sound '" + name + "': " + err);
    cat.byName[name] = clip;
    return clip;
}

// Clips already stored keep being returned; only names not yet stored use the new lookup.
void AudioClips::setLookup(SoundLookup lookup) {
    catalogue().lookup = std::move(lookup);
}

void AudioClips::clear() {
    catalogue().byName.clear();
    catalogue().lookup = nullptr;
}

}  // namespace kelm
