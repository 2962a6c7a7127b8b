/*
 * Turns JSON sound recipes into clips and checks their length, their error messages and their
 * samples. Two tables cover length and errors, and each row goes through both recipeLength and
 * synthesizeClip, which must agree. The remaining tests measure the signal instead of comparing it
 * with stored samples: zeroCrossings stands for pitch or brightness, peak and rms for level. Where
 * a test needs the bare waveform, its recipe sets attack and release to 0 so that no fade bends
 * the numbers.
 */
#include "platform/audio/sound_recipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kelm {
namespace {

using nlohmann::json;

// For recipes that must succeed. The check inside does not stop the caller, so on failure the
// error text is reported and a null pointer still comes back.
std::shared_ptr<const AudioClip> make(const char* text) {
    std::string err;
    auto clip = synthesizeClip(json::parse(text), "t", err);
    EXPECT_TRUE(clip) << err;
    return clip;
}

// The label becomes the end of the test's name, so it must be unique in its table and use only
// letters, digits and underscores.
struct LengthCase {
    const char* label;
    const char* recipe;
    double seconds;
    int rate;
};

class RecipeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RecipeLength, ClipLengthMatchesTheRecipe) {
    const LengthCase& c = GetParam();
    std::string err;
    // The recipe's length is exact in seconds, while the clip holds whole frames, so the clip's
    // own length may be off by up to one frame.
    EXPECT_NEAR(recipeLength(json::parse(c.recipe), err), c.seconds, 1e-9) << err;
    auto clip = make(c.recipe);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->sampleRate, c.rate);
    EXPECT_EQ(clip->frames(), static_cast<size_t>(std::lround(c.seconds * c.rate)));
    EXPECT_NEAR(clip->length(), c.seconds, 1.0 / c.rate);
}

// The end of the latest sound sets the length unless the recipe gives one. At tempo 120 a beat is
// 0.5 s, so 1 + 2 + 1 beats make 2 s, with the rest counted and the chord counted once. Four
// repeats every 0.25 s start the last one at 0.75 s, and its 0.1 s ends at 0.85 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipeLength,
    ::testing::Values(
        LengthCase{"one_tone", R"({"layers":[{"kind":"tone","freq":440,"duration":0.25}]})", 0.25,
                   44100},
        LengthCase{"delayed_layer_sets_the_end",
                   R"({"layers":[{"kind":"tone","freq":440,"duration":0.1},
                                 {"kind":"noise","start":0.3,"duration":0.2}]})",
                   0.5, 44100},
        LengthCase{"notes_at_tempo",
                   R"({"layers":[{"kind":"notes","tempo":120,"notes":"C4:1 r:2 E4+G4:1"}]})", 2.0,
                   44100},
        LengthCase{"notes_start_late",
                   R"({"layers":[{"kind":"notes","tempo":60,"start":0.5,"notes":"A4:0.5"}]})", 1.0,
                   44100},
        LengthCase{"repeats",
                   R"({"layers":[{"kind":"noise","duration":0.1,"repeat":4,"every":0.25}]})", 0.85,
                   44100},
        LengthCase{"explicit_length_pads",
                   R"({"length":2,"layers":[{"kind":"tone","freq":440,"duration":0.1}]})", 2.0,
                   44100},
        LengthCase{"explicit_length_cuts",
                   R"({"length":0.05,"layers":[{"kind":"tone","freq":440,"duration":0.1}]})", 0.05,
                   44100},
        LengthCase{"other_rate",
                   R"({"rate":22050,"layers":[{"kind":"tone","freq":440,"duration":0.5}]})", 0.5,
                   22050}),
    [](const auto& p) { return std::string(p.param.label); });

// The error is matched as a part of the message, so a row can leave out the text around it. Most
// of the value lies in the path, which leads to the offending key.
struct BadCase {
    const char* label;
    const char* recipe;
    const char* error;
};

class BadRecipe : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadRecipe, IsAClearError) {
    const BadCase& c = GetParam();
    std::string err;
    EXPECT_EQ(synthesizeClip(json::parse(c.recipe), "bad", err), nullptr);
    EXPECT_NE(err.find(c.error), std::string::npos) << "got: " << err;
    // A fresh string, so text left by the first call cannot make the comparison pass. A negative
    // length is how recipeLength reports failure.
    std::string err2;
    EXPECT_LT(recipeLength(json::parse(c.recipe), err2), 0);
    EXPECT_EQ(err, err2);
}

// Layers are counted from 0 in the path but notes from 1 in the message, so H4:1, the second note
// of layer 0, is "note 2". The too_long row ends at 50 + 20 = 70 s, past the limit of 60.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRecipe,
    ::testing::Values(
        BadCase{"not_object", "3", "must be a JSON object"},
        BadCase{"no_layers", "{}", "/layers: missing"},
        BadCase{"empty_layers", R"({"layers":[]})", "/layers: must be a non-empty array"},
        BadCase{"unknown_kind", R"({"layers":[{"kind":"chirp","duration":1}]})",
                "/layers/0/kind: unknown kind 'chirp' (tone, noise, notes)"},
        BadCase{"missing_kind", R"({"layers":[{"duration":1}]})", "/layers/0/kind: missing"},
        BadCase{"unknown_wave",
                R"({"layers":[{"kind":"tone","wave":"pulse","freq":440,"duration":1}]})",
                "/layers/0/wave: unknown wave 'pulse'"},
        BadCase{"missing_freq", R"({"layers":[{"kind":"tone","duration":1}]})",
                "/layers/0/freq: missing"},
        BadCase{"freq_out_of_range", R"({"layers":[{"kind":"tone","freq":-5,"duration":1}]})",
                "/layers/0/freq: must be between"},
        BadCase{"duration_string", R"({"layers":[{"kind":"noise","duration":"1s"}]})",
                "/layers/0/duration: must be a number"},
        BadCase{"unknown_key", R"({"layers":[{"kind":"noise","duration":1,"reverb":2}]})",
                "/layers/0/reverb: unknown key"},
        BadCase{"unknown_top_key", R"({"volume":1,"layers":[{"kind":"noise","duration":1}]})",
                "/volume: unknown key"},
        BadCase{"too_long", R"({"layers":[{"kind":"noise","start":50,"duration":20}]})",
                "ends after 60 seconds"},
        BadCase{"bad_note", R"({"layers":[{"kind":"notes","notes":"C4:1 H4:1"}]})",
                "note 2 'H4:1': 'H4' is no pitch"},
        BadCase{"note_without_beats", R"({"layers":[{"kind":"notes","notes":"C4"}]})",
                "expected pitch:beats"},
        BadCase{"zero_beats", R"({"layers":[{"kind":"notes","notes":"C4:0"}]})",
                "beats must be a number > 0"},
        BadCase{"notes_not_string", R"({"layers":[{"kind":"notes","notes":["C4"]}]})",
                "/layers/0/notes: must be a string"},
        BadCase{"repeat_without_every",
                R"({"layers":[{"kind":"noise","duration":0.1,"repeat":3}]})",
                "/layers/0/every: missing"},
        BadCase{"fractional_repeat",
                R"({"layers":[{"kind":"noise","duration":0.1,"repeat":2.5,"every":1}]})",
                "/layers/0/repeat: must be a whole number"},
        BadCase{"sustain_above_one",
                R"({"layers":[{"kind":"noise","duration":1,"envelope":{"sustain":2}}]})",
                "/layers/0/envelope/sustain: must be between 0 and 1"},
        BadCase{"slide_without_lowpass",
                R"({"layers":[{"kind":"noise","duration":1,"lowpassEnd":100}]})",
                "needs a lowpass"}),
    [](const auto& p) { return std::string(p.param.label); });

// Counts sign changes between neighbours in [from, to). Zero counts as positive, so falling to
// exactly 0 and rising again is no crossing. The end is not clamped here, so it must not exceed
// the number of samples.
size_t zeroCrossings(const AudioClip& c, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from + 1; i < to; ++i) n += (c.samples[i - 1] < 0) != (c.samples[i] < 0);
    return n;
}

// The end is clamped to the clip, which lets the default mean "to the last sample". An empty range
// gives 0.
float peak(const AudioClip& c, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0;
    for (size_t i = from; i < std::min(to, c.samples.size()); ++i)
        p = std::max(p, std::abs(c.samples[i]));
    return p;
}

// Sums in double so that many small squares are not lost to rounding. The clip must have at least
// one sample, because the sum is divided by their number.
double rms(const AudioClip& c) {
    double e = 0;
    for (float x : c.samples) e += double(x) * x;
    return std::sqrt(e / static_cast<double>(c.samples.size()));
}

TEST(Synthesis, ToneHasItsPitchAndGain) {
    auto c = make(R"({"layers":[{"kind":"tone","wave":"sine","freq":1000,"duration":0.5,"gain":0.5,
                                  "envelope":{"attack":0,"release":0}}]})");
    // 1000 Hz over 0.5 s: 1000 crossings (two per cycle).
    EXPECT_NEAR(static_cast<double>(zeroCrossings(*c, 0, c->frames())), 1000, 3);
    // A cycle spans about 44 samples at 44100 Hz, so some sample always lands close to the crest,
    // though not exactly on it.
    EXPECT_NEAR(peak(*c), 0.5f, 0.01f);
}

TEST(Synthesis, WaveformsHaveTheirShape) {
    auto sq =
        make(R"({"layers":[{"kind":"tone","wave":"square","freq":100,"duration":0.1,"gain":0.3,
                                   "envelope":{"attack":0,"release":0}}]})");
    // A square wave has no values between its two levels, so every single sample must sit at plus
    // or minus the gain.
    for (float s : sq->samples) EXPECT_NEAR(std::abs(s), 0.3f, 1e-5f);
    auto saw = make(R"({"layers":[{"kind":"tone","wave":"saw","freq":100,"duration":0.1,
                                    "envelope":{"attack":0,"release":0}}]})");
    // A rising ramp: nearly every step goes up, once per cycle it drops.
    size_t drops = 0;
    for (size_t i = 1; i < saw->frames(); ++i) drops += saw->samples[i] < saw->samples[i - 1];
    // 100 Hz over 0.1 s is 10 cycles; the tolerance covers a drop that falls on the edge of the
    // clip.
    EXPECT_NEAR(static_cast<double>(drops), 10, 1);
}

TEST(Synthesis, PitchSlideFallsFromStartToEnd) {
    auto c = make(R"({"layers":[{"kind":"tone","freq":2000,"freqEnd":500,"duration":1.0}]})");
    size_t tenth = c->frames() / 10;
    size_t early = zeroCrossings(*c, 0, tenth),
           late = zeroCrossings(*c, c->frames() - tenth, c->frames());
    // The end pitches differ by a factor of 4, but each window averages a tenth of the slide. A
    // linear slide would give about 1925 against 575 Hz, a ratio of 3.3, hence the limit of 3.
    EXPECT_GT(early, 3 * late);
}

TEST(Synthesis, EnvelopeShapesTheLevel) {
    auto c = make(R"({"layers":[{"kind":"tone","wave":"square","freq":50,"duration":1.0,
                                  "envelope":{"attack":0.2,"decay":0.2,"sustain":0.5,"release":0.2}}]})");
    // The absolute value of a full-level square wave is the envelope itself, so one sample is
    // enough to read it. The time must stay below the clip's 1 s, or the index runs past the end.
    auto at = [&](double t) {
        return std::abs(c->samples[static_cast<size_t>(t * c->sampleRate)]);
    };
    // The stages run 0 to 0.2 attack, 0.2 to 0.4 decay, then sustain until the release starts at
    // 0.8, because the release lies inside the duration. At 0.9 half of the sustain level 0.5 is
    // left, which is 0.25.
    EXPECT_NEAR(at(0.1), 0.5f, 0.01f);   // half-way up the attack
    EXPECT_NEAR(at(0.2), 1.0f, 0.01f);   // top
    EXPECT_NEAR(at(0.3), 0.75f, 0.01f);  // half-way down the decay
    EXPECT_NEAR(at(0.6), 0.5f, 0.01f);   // sustain
    EXPECT_NEAR(at(0.9), 0.25f, 0.01f);  // half-way through the release
    EXPECT_LT(std::abs(c->samples.back()), 0.01f);
}

TEST(Synthesis, LayersMixAndTheMixIsClamped) {
    auto loud =
        make(R"({"layers":[{"kind":"tone","wave":"square","freq":100,"duration":0.1,"gain":3,
                                     "envelope":{"attack":0,"release":0}}]})");
    // Gain 3 would swing to 3 without the clamp.
    EXPECT_FLOAT_EQ(peak(*loud), 1.0f);
    auto quiet = make(R"({"gain":0.5,"layers":[
        {"kind":"tone","wave":"square","freq":100,"duration":0.1,"gain":0.2,"envelope":{"attack":0,"release":0}},
        {"kind":"tone","wave":"square","freq":100,"duration":0.1,"gain":0.2,"envelope":{"attack":0,"release":0}}]})");
    // Two equal squares in phase add up to 0.4, and the recipe's own gain of 0.5 brings that to
    // 0.2.
    EXPECT_NEAR(peak(*quiet), 0.2f, 1e-5f);
}

TEST(Synthesis, NoiseIsDeterministicPerSeed) {
    const char* a = R"({"seed":7,"layers":[{"kind":"noise","duration":0.1,"lowpass":2000}]})";
    const char* b = R"({"seed":8,"layers":[{"kind":"noise","duration":0.1,"lowpass":2000}]})";
    EXPECT_EQ(make(a)->samples, make(a)->samples);
    EXPECT_NE(make(a)->samples, make(b)->samples);
    // Without this, noise too faint to hear would satisfy both comparisons above.
    EXPECT_GT(peak(*make(a)), 0.05f);
}

TEST(Synthesis, LowPassTakesTheEdgeOffNoise) {
    auto bright = make(R"({"layers":[{"kind":"noise","duration":0.5}]})");
    auto dull = make(R"({"layers":[{"kind":"noise","duration":0.5,"lowpass":200}]})");
    EXPECT_GT(zeroCrossings(*bright, 0, bright->frames()),
              10 * zeroCrossings(*dull, 0, dull->frames()));
    // A filter alone would take away much of the energy along with the high frequencies, so this
    // holds only if the synthesis makes up for the loss.
    EXPECT_NEAR(rms(*bright), rms(*dull), 0.25 * rms(*bright)) << "the level is kept";
}

TEST(Synthesis, LoopingRecipeWrapsItsTailToTheStart) {
    // Used as a printf format: the %s takes either the loop key or nothing, so both recipes are
    // otherwise identical. Any other percent sign added here would have to be doubled.
    const char* tail =
        R"({"length":1.0,%s"layers":[{"kind":"tone","wave":"square","freq":100,"start":0.9,
                           "duration":0.2,"envelope":{"attack":0,"release":0}}]})";
    char buf[512];
    std::snprintf(buf, sizeof buf, tail, "\"loop\":true,");
    auto looped = make(buf);
    std::snprintf(buf, sizeof buf, tail, "");
    auto cut = make(buf);
    size_t tenth = looped->frames() / 10;
    EXPECT_TRUE(looped->loopable);
    // The note runs from 0.9 to 1.1 s in a clip of 1 s, so 0.1 s hangs over the end. Looped, that
    // tail is heard from 0 to 0.1 s; otherwise it is cut and the start stays at exactly 0.
    // Stopping 10 samples early keeps rounding at the tail's end out of the window.
    EXPECT_GT(peak(*looped, 0, tenth - 10), 0.9f)
        << "the last 0.1 s of the note sounds at the start";
    EXPECT_EQ(peak(*cut, 0, tenth - 10), 0.f);
}

TEST(Synthesis, ChordsSoundEveryPitch) {
    auto single = make(R"({"layers":[{"kind":"notes","notes":"A4:1"}]})");
    auto chord = make(R"({"layers":[{"kind":"notes","notes":"A4+A5:1"}]})");
    size_t n = single->frames() / 2;
    // Two equal sines an octave apart, sin x + sin 2x, change sign four times per cycle of the
    // lower note, against twice for that note alone. The limit of 1.5 lies between this ratio of 2
    // and the 1 that a chord reduced to its first pitch would give.
    EXPECT_GT(zeroCrossings(*chord, 0, n), zeroCrossings(*single, 0, n) * 3 / 2);
}

}  // namespace
}  // namespace kelm
