// Audio clips: mono sample buffers synthesized from recipes in content, shared by name.
//
// Every clip is made by sound_recipe.h from content/sounds/NAME.json; there is no file decoding.
// Clips are immutable once made and shared (std::shared_ptr) between the game thread and the
// mixing thread.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelm {

struct AudioClip {
    static constexpr const char* kAssetKind = "audio clip";
    static constexpr const char* kContentFolder = "sounds";

    std::string name;
    int sampleRate = 44100;      // samples per second
    std::vector<float> samples;  // mono, -1..1
    bool loopable = false;       // made to loop seamlessly (the recipe's "loop")

    // Seconds; 0 for an empty clip.
    float length() const {
        return sampleRate > 0 ? static_cast<float>(samples.size()) / static_cast<float>(sampleRate)
                              : 0.f;
    }
    size_t frames() const { return samples.size(); }
};

// (content folder, name) -> the recipe JSON, or nullopt when there is none. May throw for a
// broken file; the message is kept.
using SoundLookup = std::function<std::optional<nlohmann::json>(const std::string& folder,
                                                                const std::string& name)>;

// The process-wide catalogue of clips by name. Main thread only (the mixing thread only ever sees
// clips through the shared pointers it is handed).
class AudioClips {
public:
    static void add(const std::string& name, std::shared_ptr<const AudioClip> clip);
    // Synthesizes a recipe and adds it; false with `err` set when the recipe is bad.
    static bool addRecipe(const std::string& name, const nlohmann::json& recipe, std::string& err);
    // A registered clip, else one synthesized from the lookup's recipe and cached; nullptr when
    // unknown. Throws std::runtime_error when the recipe exists but is broken.
    static std::shared_ptr<const AudioClip> find(const std::string& name);
    static void setLookup(SoundLookup lookup);
    static void clear();
};

}  // namespace kelm
