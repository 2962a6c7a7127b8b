/*
 * Mixes snapshots of hand-built voices and reads the result back as numbers. Clips hold one
 * constant level, so a frame is non-zero exactly while a voice sounds, and counting such frames
 * measures how long it played. A Mixer remembers by voice key how far each voice has got, so tests
 * that call run repeatedly on one Mixer depend on the order of those calls.
 */
#include "platform/audio/mixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm {
namespace {

std::shared_ptr<const AudioClip> constant(float seconds, float level, int rate = 1000) {
    auto c = std::make_shared<AudioClip>();
    c->sampleRate = rate;
    c->samples.assign(static_cast<size_t>(std::lround(seconds * rate)), level);
    return c;
}

MixVoice voice(uint64_t key, std::shared_ptr<const AudioClip> clip, float gain = 1, float pitch = 1,
               bool loop = false) {
    MixVoice v;
    v.key = key;
    v.clip = std::move(clip);
    v.gain = gain;
    v.pitch = pitch;
    v.loop = loop;
    return v;
}

// Mixes `frames` stereo frames at 1000 Hz and returns the left channel.
std::vector<float> run(Mixer& m, const MixSnapshot& s, int frames, float master = 1) {
    // The 9 lies outside the clamped output range, so a frame that mix leaves unwritten shows up
    // as sounding instead of passing for silence.
    std::vector<float> out(static_cast<size_t>(frames) * 2, 9.f);
    m.mix(s, out.data(), frames, 2, 1000, master);
    std::vector<float> left;
    for (int f = 0; f < frames; ++f) {
        EXPECT_EQ(out[f * 2], out[f * 2 + 1]) << "both channels carry the mono mix";
        left.push_back(out[f * 2]);
    }
    return left;
}

// Works only for clips without zero samples; the ramp used further down starts at 0 and is checked
// value by value instead.
size_t soundingFrames(const std::vector<float>& v) {
    size_t n = 0;
    for (float x : v) n += x != 0;
    return n;
}

TEST(Mixer, AppliesSourceAndGlobalGain) {
    Mixer m;
    MixSnapshot s{{voice(1, constant(1, 0.5f), 0.5f)}};
    auto out = run(m, s, 10, 0.8f);
    for (float x : out) EXPECT_FLOAT_EQ(x, 0.5f * 0.5f * 0.8f);
    EXPECT_EQ(m.lastVoiceCount(), 1u);
    auto muted = run(m, s, 10, 0);
    EXPECT_EQ(soundingFrames(muted), 0u);
}

TEST(Mixer, NonLoopingVoiceEndsAndDoesNotRestart) {
    Mixer m;
    MixSnapshot s{{voice(1, constant(0.1f, 0.5f))}};  // 100 frames at 1000 Hz
    EXPECT_EQ(soundingFrames(run(m, s, 60)), 60u);
    EXPECT_EQ(soundingFrames(run(m, s, 60)), 40u) << "continues across calls, then ends";
    EXPECT_EQ(soundingFrames(run(m, s, 60)), 0u) << "the same key stays finished";
    s.voices[0].key = 2;  // played again
    EXPECT_EQ(soundingFrames(run(m, s, 60)), 60u);
}

TEST(Mixer, PitchChangesTheRate) {
    Mixer m;
    MixSnapshot s{{voice(1, constant(0.1f, 0.5f), 1, 2)}};
    // At pitch 2 each output frame advances two samples, so 100 samples last 50 frames.
    EXPECT_EQ(soundingFrames(run(m, s, 100)), 50u);
}

TEST(Mixer, ClipRateIsConvertedToTheOutputRate) {
    Mixer m;
    MixSnapshot s{{voice(1, constant(0.1f, 0.5f, 500))}};  // 0.1 s at 500 Hz = 50 samples
    EXPECT_EQ(soundingFrames(run(m, s, 200)), 100u) << "0.1 s at the 1000 Hz output";
}

TEST(Mixer, LoopingVoiceKeepsSounding) {
    Mixer m;
    MixSnapshot s{{voice(1, constant(0.05f, 0.5f), 1, 1, true)}};
    // The clip has 50 samples and each call asks for 70 frames, so every call crosses the loop
    // point at least once.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(soundingFrames(run(m, s, 70)), 70u);
}

TEST(Mixer, InterpolatesBetweenSamples) {
    auto ramp = std::make_shared<AudioClip>();
    ramp->sampleRate = 500;  // every output frame falls half-way between two samples
    ramp->samples = {0.f, 0.2f, 0.4f, 0.6f};
    Mixer m;
    MixSnapshot s{{voice(1, ramp)}};
    // 500 / 1000 advances half a sample per frame: positions 0, 0.5, 1 and 1.5 read 0, 0.1, 0.2
    // and 0.3.
    auto out = run(m, s, 4);
    EXPECT_FLOAT_EQ(out[0], 0.f);
    EXPECT_FLOAT_EQ(out[1], 0.1f);
    EXPECT_FLOAT_EQ(out[2], 0.2f);
    EXPECT_FLOAT_EQ(out[3], 0.3f);
}

TEST(Mixer, NewVoiceStartsWhereTheGameSaysItIs) {
    Mixer m;
    MixVoice v = voice(1, constant(0.1f, 0.5f));
    v.startAt = 0.08;  // already 80 ms in when first heard
    // 0.08 s skips 80 of the 100 samples, leaving 20.
    EXPECT_EQ(soundingFrames(run(m, MixSnapshot{{v}}, 50)), 20u);
}

TEST(Mixer, CapsCopiesOfOneClipAndTotalVoices) {
    Mixer m;
    auto clip = constant(1, 0.1f);
    MixSnapshot same;
    for (uint64_t k = 1; k <= 10; ++k) same.voices.push_back(voice(k, clip));
    auto out = run(m, same, 5);
    EXPECT_NEAR(out[0], 0.1f * Mixer::kMaxSameClip, 1e-6);
    EXPECT_EQ(m.lastVoiceCount(), static_cast<size_t>(Mixer::kMaxSameClip));

    Mixer m2;
    MixSnapshot many;
    // Every voice gets a clip of its own, so the limit per clip cannot apply and only the total
    // limit cuts the 50 down.
    for (uint64_t k = 1; k <= 50; ++k) many.voices.push_back(voice(k, constant(1, 0.01f)));
    run(m2, many, 5);
    EXPECT_EQ(m2.lastVoiceCount(), Mixer::kMaxVoices);
}

TEST(Mixer, LoudestVoicesWinTheCap) {
    Mixer m;
    auto clip = constant(1, 0.1f);
    MixSnapshot s;
    for (uint64_t k = 1; k <= 5; ++k) s.voices.push_back(voice(k, clip, 0.1f));
    // Added last, so a mixer that kept the first voices it met would drop it and give 0.04 instead
    // of 0.13.
    s.voices.push_back(voice(99, clip, 1.0f));
    auto out = run(m, s, 1);
    EXPECT_NEAR(out[0], 0.1f * (1.0f + 3 * 0.1f), 1e-6);
}

TEST(Mixer, OutputIsClamped) {
    Mixer m;
    MixSnapshot s{{voice(1, constant(1, 0.9f)), voice(2, constant(1, 0.9f))}};
    for (float x : run(m, s, 5)) EXPECT_FLOAT_EQ(x, 1.f);
}

TEST(Mixer, EmptyOrBrokenVoicesAreSkipped) {
    Mixer m;
    // One voice has no clip, the other a clip without samples; neither may count as mixed.
    MixSnapshot s{{voice(1, nullptr), voice(2, std::make_shared<AudioClip>())}};
    EXPECT_EQ(soundingFrames(run(m, s, 5)), 0u);
    EXPECT_EQ(m.lastVoiceCount(), 0u);
}

}  // namespace
}  // namespace kelm
