// The game's own sound recipes and the way content fields reach them.
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/audio/audio_source.h"
#include "platform/audio/audio_types.h"
#include "platform/audio/sound_recipe.h"
#include "platform/core/type_registry.h"

namespace kelm {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds a lookup that reads root/folder/name.json. The lambda keeps its own copy of root, so it
// can outlive the argument. A missing file gives nullopt, while malformed JSON makes json::parse
// throw through the lookup.
SoundLookup folderLookup(fs::path root) {
    return [root](const std::string& folder, const std::string& name) -> std::optional<json> {
        std::ifstream in(root / folder / (name + ".json"));
        if (!in) return std::nullopt;
        return json::parse(in);
    };
}

// What a shipped recipe must yield: a length within the two bounds, both included, and the
// expected loop flag.
struct ShippedSound {
    const char* name;
    float minSeconds;
    float maxSeconds;
    bool loop;
};

class Shipped : public ::testing::TestWithParam<ShippedSound> {};

TEST_P(Shipped, SynthesizesAudibleUnclippedAndShort) {
    const ShippedSound& c = GetParam();
    std::ifstream in(fs::path(KELM_CONTENT_DIR) / "sounds" / (std::string(c.name) + ".json"));
    ASSERT_TRUE(in) << c.name;
    std::string err;
    auto clip = synthesizeClip(json::parse(in), c.name, err);
    ASSERT_TRUE(clip) << c.name << ": " << err;
    EXPECT_GE(clip->length(), c.minSeconds);
    EXPECT_LE(clip->length(), c.maxSeconds);
    EXPECT_EQ(clip->loopable, c.loop);
    float peak = 0;
    double energy = 0;
    // One pass collects the peak and the sum of squares. The sum is a double, so that small
    // squares are not lost when a long music clip is added up.
    for (float x : clip->samples) {
        peak = std::max(peak, std::abs(x));
        energy += double(x) * x;
    }
    // The max keeps an empty clip from dividing by zero; it then fails on the peak check instead.
    double rms = std::sqrt(energy / std::max<size_t>(1, clip->frames()));
    EXPECT_GT(peak, 0.1f) << "audible";
    EXPECT_LT(peak, 0.99f) << "never clipped";
    if (c.loop) {
        EXPECT_LT(rms, 0.15) << "music stays quiet under the effects";
        // No click at the seam: the end runs into the start.
        EXPECT_LT(std::abs(clip->samples.back() - clip->samples.front()), 0.1f);
    }
}

// The last argument names each test after its recipe. gtest accepts only letters, digits and
// underscores there, and the names must be unique, so a recipe name with a hyphen would not work.
INSTANTIATE_TEST_SUITE_P(Sounds, Shipped,
                         ::testing::Values(ShippedSound{"tap_click", 0.01f, 0.1f, false},
                                           ShippedSound{"sword_clash", 0.2f, 1.0f, false},
                                           ShippedSound{"bow_twang", 0.2f, 1.5f, false},
                                           ShippedSound{"footstep", 0.05f, 0.5f, false},
                                           ShippedSound{"bomb_boom", 0.5f, 2.0f, false},
                                           ShippedSound{"victory_chime", 0.5f, 3.0f, false},
                                           ShippedSound{"defeat_chime", 0.5f, 4.0f, false},
                                           ShippedSound{"deploy", 0.1f, 0.5f, false},
                                           ShippedSound{"summon", 0.3f, 1.5f, false},
                                           ShippedSound{"menu_music", 6.0f, 30.0f, true},
                                           ShippedSound{"battle_music", 6.0f, 30.0f, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Walks the folder itself, so a recipe that has no row in the table above is still synthesized
// once.
TEST(ShippedSounds, EveryRecipeFileSynthesizes) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(fs::path(KELM_CONTENT_DIR) / "sounds")) {
        if (e.path().extension() != ".json") continue;
        std::ifstream in(e.path());
        std::string err;
        EXPECT_TRUE(synthesizeClip(json::parse(in), e.path().stem().string(), err))
            << e.path() << ": " << err;
        ++n;
    }
    // The table above has 11 rows, so fewer files means the wrong folder was read. Without this
    // check an empty folder would pass.
    EXPECT_GE(n, 11u);
}

// A load context with no scene behind it: object references are dropped and there are no
// templates. That is enough here, since the fields set below take plain values or clip names.
struct NoContext : LoadContext {
    void deferObjectRef(const std::string&, std::function<void(SceneObject*)>) override {}
    SceneObject* templateRoot(const std::string&) override { return nullptr; }
};

// Gives each test its own sounds folder and points the clip resolver at it, so a clip name set on
// a field runs the way from JSON file through synthesis to a shared clip. write() must come before
// the set() that names the sound.
class ClipField : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run side by side from sharing a folder.
        dir = fs::temp_directory_path() /
              ("kelm_audio_assets_" + std::to_string(::getpid()) + "_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir / "sounds");
        // Clips are kept by name, so one left over from an earlier test could answer for a recipe
        // of this one.
        AudioClips::clear();
        registerAudioTypes();
        registerAudioAssets(folderLookup(dir));
    }
    void TearDown() override {
        AudioClips::clear();
        // The resolver is static and reads from this test's folder, so it is dropped before the
        // folder is deleted.
        AssetCatalog<AudioClip>::resolver = nullptr;
        fs::remove_all(dir);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / "sounds" / (name + ".json")) << text;
    }
    // Sets a field through its registered reader, as content would, instead of assigning the
    // member. Conversion and FieldError are therefore part of what is tested. The type and the
    // field must be registered, since both lookups are dereferenced directly.
    void set(AudioSource* s, const char* field, const json& v) {
        NoContext ctx;
        TypeRegistry::instance().find("AudioSource")->field(field)->read(s, v, ctx);
    }
    fs::path dir;
    World w;
};

TEST_F(ClipField, ContentNameSynthesizesOnceAndShares) {
    write("beep", R"({"layers":[{"kind":"tone","freq":880,"duration":0.2}]})");
    auto* a = w.createObject("a")->addComponent<AudioSource>();
    auto* b = w.createObject("b")->addComponent<AudioSource>();
    set(a, "clip", "beep");
    set(b, "clip", "beep");
    ASSERT_TRUE(a->clip);
    EXPECT_NEAR(a->clip->length(), 0.2f, 1e-4);
    // Same pointer, not just equal samples: the second use of the name gets the clip made for the
    // first.
    EXPECT_EQ(a->clip.get(), b->clip.get());
    EXPECT_EQ(a->clip, b->clip) << "the game compares clips with ==";
}

TEST_F(ClipField, UnknownOrBrokenRecipeIsAFieldError) {
    write("broken", R"({"layers":[{"kind":"whistle","duration":0.2}]})");
    write("garbled", R"({"layers": [)");
    auto* a = w.createObject("a")->addComponent<AudioSource>();
    // Three ways to fail: no file, valid JSON with an unknown kind, and JSON that is cut off. Each
    // must surface as a FieldError naming the sound, and the second also gives the path to the bad
    // value. The parse exception from the lookup therefore has to be turned into a FieldError on
    // the way.
    for (auto [name, fragment] :
         {std::pair{"nothing", "unknown audio clip 'nothing'"},
          std::pair{"broken", "sound 'broken': /layers/0/kind: unknown kind 'whistle'"},
          std::pair{"garbled", "sound 'garbled'"}}) {
        try {
            set(a, "clip", name);
            // Reached only when set() did not throw. It records a failure and lets the loop go on
            // to the next name.
            ADD_FAILURE() << name << ": expected a FieldError";
        } catch (const FieldError& e) {
            EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(a->clip);
}

TEST_F(ClipField, GlobalVolumeIsAClampedStatic) {
    const TypeInfo* ti = TypeRegistry::instance().find("AudioListener");
    ASSERT_NE(ti, nullptr);
    // 3.0 is clamped to 1. That is also the default volume, so this test has nothing to restore.
    ti->statics.at("volume").write(json(3.0));
    EXPECT_EQ(ti->statics.at("volume").read(), json(1.0f));
    json out;
    ASSERT_TRUE(TypeRegistry::instance().readStatic("AudioListener", "volume", out));
    EXPECT_EQ(out, json(1.0f));
    // A value of the wrong JSON type is an error, unlike a number out of range, which is clamped.
    EXPECT_THROW(ti->statics.at("volume").write(json("loud")), FieldError);
}

TEST_F(ClipField, FieldsAndMethodsAreRegistered) {
    auto* a = w.createObject("a")->addComponent<AudioSource>();
    // 1000 samples at a rate of 1000 make one second. The clip is assigned directly, so this test
    // needs no recipe file.
    a->clip = {"c", std::make_shared<AudioClip>(
                        AudioClip{"c", 1000, std::vector<float>(1000, 0.1f), false})};
    set(a, "loop", true);
    set(a, "volume", 0.4);
    set(a, "pitch", 1.5);
    set(a, "playOnAwake", false);
    EXPECT_TRUE(a->loop);
    EXPECT_FLOAT_EQ(a->volume, 0.4f);
    EXPECT_FLOAT_EQ(a->pitch, 1.5f);
    // Methods are called by their registered names, which are capitalised unlike the C++ ones,
    // with an empty array for no arguments.
    EXPECT_TRUE(TypeRegistry::instance().call(a, "Play", json::array()));
    EXPECT_TRUE(a->isPlaying());
    EXPECT_TRUE(TypeRegistry::instance().call(a, "Stop", json::array()));
    EXPECT_FALSE(a->isPlaying());
}

}  // namespace
}  // namespace kelm
