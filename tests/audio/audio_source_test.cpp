/*
 * Steps a World by hand and checks when sources play, stop and restart and what reaches the mix.
 * Calls on an AudioSource change its state at once, while World::step advances its position and
 * lets the audio system hand a MixSnapshot to the installed output, which here only records it.
 * Checks on the mix therefore follow a step, but isPlaying can be read without one. The output and
 * the global volume are shared by the process, so tests that change them put them back.
 */
#include "platform/audio/audio_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/audio/audio_listener.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/audio_system.h"
#include "platform/core/world.h"

namespace kelm {
namespace {

// A clip of `seconds` of a constant level; the level tells clips apart in the mix.
Asset<AudioClip> constantClip(const char* name, float seconds, float level = 0.5f,
                              int rate = 1000) {
    auto c = std::make_shared<AudioClip>();
    c->name = name;
    c->sampleRate = rate;
    // At the default rate 0.5 s is 500 samples. Rounding keeps a product that falls just below a
    // whole number from losing a sample.
    c->samples.assign(static_cast<size_t>(std::lround(seconds * rate)), level);
    return {name, c};
}

// Records every snapshot the audio system hands over.
struct RecordingOutput : AudioOutput {
    // Borrowed, not owned: the vector must outlive this output.
    std::vector<std::shared_ptr<const MixSnapshot>>* log;
    explicit RecordingOutput(std::vector<std::shared_ptr<const MixSnapshot>>* l) : log(l) {}
    void submit(std::shared_ptr<const MixSnapshot> s) override { log->push_back(std::move(s)); }
    bool audible() const override { return false; }
};

class AudioFixture : public ::testing::Test {
protected:
    void SetUp() override { setAudioOutput(std::make_unique<RecordingOutput>(&submitted)); }
    // The output points at submitted, so it is removed here, before the fixture's members are
    // destroyed.
    void TearDown() override {
        setAudioOutput(nullptr);
        AudioListener::setVolume(1);
    }
    // Makes a source that stays quiet until play() is called. A new AudioSource has playOnAwake
    // on, as the music player test shows by not setting it, so the helper turns it off unless
    // asked otherwise.
    AudioSource* source(Asset<AudioClip> clip, bool loop = false, bool playOnAwake = false) {
        SceneObject* o = w.createObject("speaker");
        // Fields first, as the content loader does, then the source goes live.
        auto* s = o->addComponent<AudioSource>();
        s->clip = std::move(clip);
        s->loop = loop;
        s->playOnAwake = playOnAwake;
        return s;
    }
    void frames(int n, float dt = 0.1f) {
        for (int i = 0; i < n; ++i) w.step(dt);
    }
    std::vector<std::shared_ptr<const MixSnapshot>> submitted;
    World w;
};

// One way for a clip to run out. The two frame counts are neighbours in each row, so they pin the
// end to a single frame.
struct EndCase {
    const char* label;
    float clipSeconds;
    float pitch;
    float timeScale;
    int framesStillPlaying;  // frames of 0.1 s after which it still plays
    int framesStopped;       // frames after which it has stopped
};

// AudioFixture is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SourceEnd : public AudioFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SourceEnd, NonLoopingSourceStopsWhenItsClipEnds) {
    const EndCase& c = GetParam();
    AudioSource* s = source(constantClip("c", c.clipSeconds));
    s->pitch = c.pitch;
    Time::setTimeScale(c.timeScale);
    s->play();
    EXPECT_TRUE(s->isPlaying());
    frames(c.framesStillPlaying);
    EXPECT_TRUE(s->isPlaying()) << "after " << c.framesStillPlaying << " frames";
    frames(c.framesStopped - c.framesStillPlaying);
    EXPECT_FALSE(s->isPlaying()) << "after " << c.framesStopped << " frames";
    // A finished source reports 0, not the clip's length.
    EXPECT_EQ(s->time(), 0.f);
}

// At double pitch the 0.5 s clip lasts 0.25 s: it plays at 0.2 s and is over at 0.3 s. An
// unclamped pitch of 100 would end it within the first frame. Still playing after 0.1 s and
// stopped after 0.2 s means the pitch in use is at least 2.5 and below 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceEnd,
    ::testing::Values(EndCase{"half_second", 0.5f, 1, 1, 4, 5},
                      EndCase{"double_pitch_ends_in_half_the_time", 0.5f, 2, 1, 2, 3},
                      EndCase{"half_pitch_takes_twice_as_long", 0.5f, 0.5f, 1, 9, 10},
                      // Real time: a frozen battle does not hold sounds forever.
                      EndCase{"runs_at_time_scale_0", 0.5f, 1, 0, 4, 5},
                      EndCase{"clamped_pitch", 0.5f, 100, 1, 1, 2}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(AudioFixture, LoopingSourceKeepsPlayingAndWraps) {
    AudioSource* s = source(constantClip("c", 0.5f), true);
    s->play();
    frames(47);  // 4.7 s: nine and a bit loops
    EXPECT_TRUE(s->isPlaying());
    // Nine loops take 4.5 s, which leaves 0.2 s into the tenth.
    EXPECT_NEAR(s->time(), 0.2f, 1e-3);
    // From 0.2 s, two frames reach 0.4 s and the third reaches the end at 0.5 s.
    s->loop = false;  // the current pass still finishes
    frames(2);
    EXPECT_TRUE(s->isPlaying());
    frames(1);
    EXPECT_FALSE(s->isPlaying());
}

TEST_F(AudioFixture, PlayRestartsFromTheBeginning) {
    AudioSource* s = source(constantClip("c", 0.5f));
    s->play();
    frames(3);
    // The serial changes with each fresh start, so it tells a restart from a source that simply
    // kept playing.
    uint64_t before = s->playSerial();
    s->play();
    EXPECT_NE(s->playSerial(), before);
    // 0.7 s have passed since the first play by now, so without the restart the source would have
    // stopped already.
    frames(4);
    EXPECT_TRUE(s->isPlaying()) << "0.4 s into a fresh 0.5 s play";
    frames(1);
    EXPECT_FALSE(s->isPlaying());
}

TEST_F(AudioFixture, StopEndsPlayback) {
    AudioSource* s = source(constantClip("c", 5));
    s->play();
    frames(1);
    s->stop();
    // Stopping shows at once on the source; the mix follows with the next step.
    EXPECT_FALSE(s->isPlaying());
    frames(1);
    EXPECT_TRUE(submitted.back()->voices.empty());
}

TEST_F(AudioFixture, DisabledSourceIsSilentAndStopped) {
    AudioSource* s = source(constantClip("c", 5), true);
    s->play();
    frames(1);
    ASSERT_EQ(submitted.back()->voices.size(), 1u);
    s->setEnabled(false);
    EXPECT_FALSE(s->isPlaying());
    s->play();  // ignored while disabled
    EXPECT_FALSE(s->isPlaying());
    frames(1);
    EXPECT_TRUE(submitted.back()->voices.empty());
    s->setEnabled(true);
    EXPECT_FALSE(s->isPlaying()) << "no playOnAwake: enabling alone does not play";
}

TEST_F(AudioFixture, InactiveObjectStopsItsSource) {
    AudioSource* s = source(constantClip("c", 5), true);
    s->play();
    s->owner()->setActive(false);
    EXPECT_FALSE(s->isPlaying());
    // The system drops the source as soon as its object goes inactive, without waiting for a step.
    EXPECT_EQ(w.system<AudioSystem>().sources().size(), 0u);
}

TEST_F(AudioFixture, PlayOnAwakePlaysWhenLiveAndOnEachEnable) {
    // Built the way the content loader builds it: fields first, then the tree goes live.
    SceneObject* o = w.createDetached("music player");
    auto* m = o->addComponent<AudioSource>();
    m->clip = constantClip("music", 2);
    m->loop = true;
    // A detached object is not live yet, so the default playOnAwake has not fired. Setting the
    // clip and loop first matters, because adopt() starts playback at once.
    EXPECT_FALSE(m->isPlaying());
    w.adopt(o);
    EXPECT_TRUE(m->isPlaying());
    frames(3);
    uint64_t serial = m->playSerial();
    m->setEnabled(true);  // the music player enables its source every frame: no restart
    frames(1);
    EXPECT_EQ(m->playSerial(), serial);
    m->setEnabled(false);
    EXPECT_FALSE(m->isPlaying());
    // A real change from off to on starts the source again, with a new serial.
    m->setEnabled(true);
    EXPECT_TRUE(m->isPlaying());
    EXPECT_NE(m->playSerial(), serial);
}

TEST_F(AudioFixture, PlayOnAwakeWithoutAClipIsQuiet) {
    SceneObject* o = w.createObject("empty");
    auto* s = o->addComponent<AudioSource>();
    EXPECT_FALSE(s->isPlaying());
    // With no clip, play() is ignored, and the step below has to cope with such a source.
    s->play();
    EXPECT_FALSE(s->isPlaying());
    frames(1);
}

TEST_F(AudioFixture, ChangingTheClipStopsAndSfxPatternRestarts) {
    Asset<AudioClip> run = constantClip("run", 1, 0.1f), attack = constantClip("attack", 1, 0.2f);
    AudioSource* s = source(run, true);
    s->play();
    frames(2);
    // Unit code: if the clip is not attack, make it attack and play.
    s->clip = attack;
    // No step has run since the assignment, so the source has to notice the swap by itself. The
    // pattern below relies on that: it would otherwise see a playing source and never start the
    // new clip.
    EXPECT_FALSE(s->isPlaying()) << "a swapped clip stops the source";
    if (!s->isPlaying()) s->play();
    frames(1);
    EXPECT_TRUE(s->isPlaying());
    // The old clip was 0.2 s in, so a position carried over would read 0.3 here.
    EXPECT_NEAR(s->time(), 0.1f, 1e-4) << "the new clip starts from its beginning";
    ASSERT_EQ(submitted.back()->voices.size(), 1u);
    EXPECT_EQ(submitted.back()->voices[0].clip, attack.ptr);

    // Tap sound: same clip again while playing does not restart it.
    uint64_t serial = s->playSerial();
    s->clip = attack;
    if (!s->isPlaying()) s->play();
    // Assigning the clip it already plays is no swap, so the source keeps playing and the serial
    // stays the same.
    EXPECT_EQ(s->playSerial(), serial);
}

TEST_F(AudioFixture, ClipSwappedWithoutPlayIsNoLongerMixed) {
    AudioSource* s = source(constantClip("a", 5), true);
    s->play();
    frames(1);
    s->clip = constantClip("b", 5);
    frames(1);
    EXPECT_FALSE(s->isPlaying());
    // Neither clip is mixed: the old one has been replaced and the new one was never started.
    EXPECT_TRUE(submitted.back()->voices.empty());
}

TEST_F(AudioFixture, SnapshotsCarryVoicesAndAreSentOnlyOnChange) {
    AudioSource* a = source(constantClip("a", 5), true);
    AudioSource* b = source(constantClip("b", 5), true);
    a->volume = 0.25f;
    b->volume = 7;  // clamped
    b->pitch = -1;  // clamped
    a->play();
    b->play();
    frames(1);
    // Two plays and several field changes before one step give a single snapshot.
    ASSERT_EQ(submitted.size(), 1u);
    // Refers to the snapshot itself, not to the vector's slot, so it stays valid when submitted
    // grows.
    const MixSnapshot& snap = *submitted.back();
    ASSERT_EQ(snap.voices.size(), 2u);
    EXPECT_FLOAT_EQ(snap.voices[0].gain, 0.25f);
    // Volume 7 becomes 1 and pitch -1 becomes 0.05, so a voice never runs backwards or stands
    // still.
    EXPECT_FLOAT_EQ(snap.voices[1].gain, 1.f);
    EXPECT_FLOAT_EQ(snap.voices[1].pitch, 0.05f);
    EXPECT_TRUE(snap.voices[0].loop);
    // The step has already moved the source on by 0.1 s, yet the voice starts at 0, so the opening
    // of the sound is not skipped.
    EXPECT_EQ(snap.voices[0].startAt, 0.0) << "handed over from its first sample";
    EXPECT_NE(snap.voices[0].key, snap.voices[1].key);
    frames(5);
    // Five frames move both positions by 0.5 s, but moving on is not a change worth a snapshot; a
    // new volume is.
    EXPECT_EQ(submitted.size(), 1u) << "nothing changed, nothing sent";
    a->volume = 0.5f;
    frames(1);
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_FLOAT_EQ(submitted.back()->voices[0].gain, 0.5f);
    EXPECT_EQ(w.system<AudioSystem>().playingCount(), 2u);
}

TEST_F(AudioFixture, DestroyedSourceLeavesTheMix) {
    AudioSource* s = source(constantClip("a", 5), true);
    s->play();
    frames(1);
    // Destroyed in mid-loop without a stop(). A looping voice has no end of its own, so one left
    // in the mix would go on sounding.
    w.destroy(s->owner());
    frames(2);
    EXPECT_TRUE(submitted.back()->voices.empty());
    EXPECT_TRUE(w.system<AudioSystem>().sources().empty());
}

TEST_F(AudioFixture, CopiesAreNotPlaying) {
    AudioSource* s = source(constantClip("a", 5), true);
    s->play();
    // The copy takes over the fields but not the playing state. The original was made with
    // playOnAwake off, so a copy that plays could only have inherited that state.
    SceneObject* copy = w.instantiate(s->owner(), Vec3{}, Quat::identity());
    auto* c = copy->getComponent<AudioSource>();
    EXPECT_FALSE(c->isPlaying());
    EXPECT_EQ(c->clip, s->clip);
    EXPECT_TRUE(c->loop);
}

// Does without AudioFixture, whose world outlives the output. Here the world has to end while the
// output is still installed, and the log is declared outside the inner block so that the last
// snapshot can be read.
TEST(AudioSystemLifetime, EndingTheWorldSilencesTheOutput) {
    std::vector<std::shared_ptr<const MixSnapshot>> log;
    setAudioOutput(std::make_unique<RecordingOutput>(&log));
    {
        World w;
        auto* s = w.createObject("s")->addComponent<AudioSource>();
        s->clip = constantClip("a", 5);
        s->play();
        w.step(0.1f);
    }
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back()->voices.empty());
    // Removes the output while the log it writes to still exists.
    setAudioOutput(nullptr);
}

struct VolumeCase {
    const char* label;
    float in;
    float out;
};

class GlobalVolume : public ::testing::TestWithParam<VolumeCase> {
protected:
    void TearDown() override { AudioListener::setVolume(1); }
};

TEST_P(GlobalVolume, IsClampedToZeroOne) {
    // Starts from 0.3, which no row expects, so a setVolume that ignored its input would fail.
    // From the default of 1, the rows that expect 1 would pass without any effect.
    AudioListener::setVolume(0.3f);
    AudioListener::setVolume(GetParam().in);
    EXPECT_FLOAT_EQ(AudioListener::volume(), GetParam().out);
}

// NaN compares false with everything, so a clamp built from plain comparisons can let it through;
// it has to come out as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalVolume,
    ::testing::Values(VolumeCase{"inside", 0.5f, 0.5f}, VolumeCase{"zero", 0, 0},
                      VolumeCase{"one", 1, 1}, VolumeCase{"negative", -2, 0},
                      VolumeCase{"above_one", 1.5f, 1},
                      VolumeCase{"infinite", std::numeric_limits<float>::infinity(), 1},
                      VolumeCase{"nan_is_silence", std::nanf(""), 0}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(GlobalVolumeDefault, StartsAtOne) {
    // Nothing in this process has changed it before the first test of this binary runs it;
    // tests that change it restore 1.
    EXPECT_FLOAT_EQ(AudioListener::volume(), 1.f);
}

}  // namespace
}  // namespace kelm
