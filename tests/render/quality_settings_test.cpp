/*
 * Exercises the static quality and ambient light settings through their setters, getters, log
 * output and change counter. A quality level is a preset that fills in all the quality values at
 * once, after which single setters can move away from it. Most tests follow one pattern: start
 * from the reset state, make a call, then check both its result and what it left untouched.
 * Refusals are also checked in the log, so the wording of those messages matters here.
 */
#include "platform/render/quality_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/app/log.h"

namespace kelm {
namespace {

// Both settings classes hold process-wide state, so it is reset before and after each test;
// otherwise a level or ambient light chosen in one test would leak into the next, or into another
// suite of the same program.
class QualitySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QualitySettings::reset();
        RenderSettings::reset();
    }
    void TearDown() override {
        QualitySettings::reset();
        RenderSettings::reset();
    }
};

// Levels are chosen by index into presets(), in the order of names(), so index 2 is "High".
// Reordering the presets would change what a stored index means.
TEST_F(QualitySettingsTest, LevelsAreNamedLowToUltraAndDefaultIsHigh) {
    EXPECT_EQ(QualitySettings::names(),
              (std::vector<std::string>{"Low", "Medium", "High", "Ultra"}));
    EXPECT_EQ(QualitySettings::getQualityLevel(), 2);
    EXPECT_EQ(QualitySettings::current(), QualitySettings::presets()[2]);
}

TEST_F(QualitySettingsTest, ChoosingALevelOverwritesEveryQualityValueButNotTheAmbientLight) {
    // The light differs from what a level might bring and the two quality values are set by hand,
    // so the checks below can tell overwritten values from kept ones.
    RenderSettings::setAmbientLight({0.7f, 0.7f, 0.7f, 1});
    QualitySettings::setAntiAliasing(8);
    QualitySettings::setShadowCascades(3);
    ASSERT_TRUE(QualitySettings::setQualityLevel(0));
    EXPECT_EQ(QualitySettings::current(), QualitySettings::presets()[0]);
    EXPECT_EQ(QualitySettings::shadowCascades(), 0);  // "Low" draws no shadows
    EXPECT_EQ(RenderSettings::ambientLight(), (Color{0.7f, 0.7f, 0.7f, 1}));
    // Going from the lowest level to the highest shows that the zero cascades of "Low" do not
    // stick.
    ASSERT_TRUE(QualitySettings::setQualityLevel(3));
    EXPECT_EQ(QualitySettings::current().name, "Ultra");
    EXPECT_EQ(QualitySettings::shadowCascades(), 4);
}

TEST_F(QualitySettingsTest, BadLevelIsRefusedAndKeepsTheCurrentOne) {
    log::Capture cap(false);
    // Level 1 is not the default 2, so a refusal that fell back to the default would be noticed.
    QualitySettings::setQualityLevel(1);
    // -1 and 4 lie just outside the valid indices 0 to 3.
    for (int bad : {-1, 4, 100}) EXPECT_FALSE(QualitySettings::setQualityLevel(bad)) << bad;
    EXPECT_EQ(QualitySettings::getQualityLevel(), 1);
    EXPECT_TRUE(cap.contains("quality level 4 refused", log::Level::Error));
}

// One row of the setter table. Both calls are stored as functions so that they run inside the
// loop, after the reset, and not while the table is being built.
struct SetterCase {
    const char* name;
    std::function<bool()> set;
    bool accepted;
    std::function<bool()> holds;  // the value after the call
};

TEST_F(QualitySettingsTest, SettersAcceptTheirRangeAndRefuseTheRest) {
    // Where a row is refused, its last function expects the value of the "High" level, not a
    // clamped one: a texture limit of 5 leaves 0, not the nearest allowed number. The casts
    // produce enum values without a named constant, as a number read from a file could. NaN has a
    // row of its own because it compares false with every bound, so a check written as "less than
    // zero" would let it through.
    const std::vector<SetterCase> cases = {
        {"aa 4", [] { return QualitySettings::setAntiAliasing(4); }, true,
         [] { return QualitySettings::antiAliasing() == 4; }},
        {"aa 0", [] { return QualitySettings::setAntiAliasing(0); }, true,
         [] { return QualitySettings::antiAliasing() == 0; }},
        {"aa 3", [] { return QualitySettings::setAntiAliasing(3); }, false,
         [] { return QualitySettings::antiAliasing() == 2; }},
        {"aa 16", [] { return QualitySettings::setAntiAliasing(16); }, false,
         [] { return QualitySettings::antiAliasing() == 2; }},
        {"vsync 2", [] { return QualitySettings::setVSyncCount(2); }, true,
         [] { return QualitySettings::vSyncCount() == 2; }},
        {"vsync -1", [] { return QualitySettings::setVSyncCount(-1); }, false,
         [] { return QualitySettings::vSyncCount() == 1; }},
        {"texture 3", [] { return QualitySettings::setMasterTextureLimit(3); }, true,
         [] { return QualitySettings::masterTextureLimit() == 3; }},
        {"texture 5", [] { return QualitySettings::setMasterTextureLimit(5); }, false,
         [] { return QualitySettings::masterTextureLimit() == 0; }},
        {"bones 4", [] { return QualitySettings::setSkinWeights(SkinWeights::FourBones); }, true,
         [] { return QualitySettings::skinWeights() == SkinWeights::FourBones; }},
        {"bones 3", [] { return QualitySettings::setSkinWeights(static_cast<SkinWeights>(3)); },
         false, [] { return QualitySettings::skinWeights() == SkinWeights::TwoBones; }},
        {"aniso forced",
         [] { return QualitySettings::setAnisotropicFiltering(AnisotropicFiltering::ForceEnable); },
         true,
         [] {
             return QualitySettings::anisotropicFiltering() == AnisotropicFiltering::ForceEnable;
         }},
        {"aniso 7",
         [] {
             return QualitySettings::setAnisotropicFiltering(static_cast<AnisotropicFiltering>(7));
         },
         false,
         [] { return QualitySettings::anisotropicFiltering() == AnisotropicFiltering::Enable; }},
        {"distance 37.9", [] { return QualitySettings::setShadowDistance(37.9f); }, true,
         [] { return QualitySettings::shadowDistance() == 37.9f; }},
        {"distance -1", [] { return QualitySettings::setShadowDistance(-1); }, false,
         [] { return QualitySettings::shadowDistance() == 70; }},
        {"distance nan", [] { return QualitySettings::setShadowDistance(std::nanf("")); }, false,
         [] { return QualitySettings::shadowDistance() == 70; }},
        {"cascades 4", [] { return QualitySettings::setShadowCascades(4); }, true,
         [] { return QualitySettings::shadowCascades() == 4; }},
        {"cascades 5", [] { return QualitySettings::setShadowCascades(5); }, false,
         [] { return QualitySettings::shadowCascades() == 2; }},
        {"close fit",
         [] { return QualitySettings::setShadowProjection(ShadowProjection::CloseFit); }, true,
         [] { return QualitySettings::shadowProjection() == ShadowProjection::CloseFit; }},
        {"projection 2",
         [] { return QualitySettings::setShadowProjection(static_cast<ShadowProjection>(2)); },
         false, [] { return QualitySettings::shadowProjection() == ShadowProjection::StableFit; }},
    };
    for (const auto& c : cases) {
        // Each row starts from the same values, so rows can be added or reordered freely. The
        // refused rows depend on these defaults: changing the "High" preset means changing their
        // expected values too.
        QualitySettings::reset();  // "High": aa 2, vsync 1, texture 0, two bones, aniso on, 70, 2,
                                   // stable
        log::Capture cap(false);
        // The setter has to run before the value is read back. The capture is made anew for each
        // row, so an error logged by an earlier row cannot satisfy this one.
        EXPECT_EQ(c.set(), c.accepted) << c.name;
        EXPECT_TRUE(c.holds()) << c.name;
        // Works in both directions: a refusal must log an error, and an accepted value must not.
        EXPECT_EQ(cap.contains("refused", log::Level::Error), !c.accepted) << c.name;
    }
}

TEST_F(QualitySettingsTest, RevisionMovesOnlyWhenAValueChanges) {
    auto r0 = QualitySettings::revision();
    // Writing back the value already held counts as no change, so code that watches the revision
    // has nothing to redo.
    QualitySettings::setAntiAliasing(QualitySettings::antiAliasing());
    EXPECT_EQ(QualitySettings::revision(), r0);
    QualitySettings::setAntiAliasing(8);
    auto r1 = QualitySettings::revision();
    EXPECT_GT(r1, r0);
    log::Capture cap(false);
    // 5 is not an accepted sample count, and a refused call must leave the revision alone as well.
    QualitySettings::setAntiAliasing(5);
    EXPECT_EQ(QualitySettings::revision(), r1);
    // Anti-aliasing is still 8 from above, while "High" has 2, so choosing the level again does
    // change a value.
    QualitySettings::setQualityLevel(QualitySettings::getQualityLevel());
    EXPECT_GT(QualitySettings::revision(), r1);  // re-choosing a level resets the values
}

TEST_F(QualitySettingsTest, DescribeSaysWhatIsAppliedAndWhatIsOnlyStored) {
    QualitySettings::setAntiAliasing(4);
    // Zero cascades is how shadows are switched off, and the description must say so in words.
    QualitySettings::setShadowCascades(0);
    QualitySettings::setMasterTextureLimit(2);
    std::string d = QualitySettings::describe();
    // Everything before the words "stored only" is what takes effect, and the rest is merely
    // remembered. Both halves hang on that phrase: without it the second substr would get npos and
    // throw std::out_of_range.
    auto applied = d.substr(0, d.find("stored only"));
    auto stored = d.substr(d.find("stored only"));
    EXPECT_NE(applied.find("anti-aliasing 4x"), std::string::npos) << d;
    EXPECT_NE(applied.find("shadows off"), std::string::npos) << d;
    EXPECT_NE(applied.find("v-sync 1"), std::string::npos) << d;
    EXPECT_NE(stored.find("texture limit 2"), std::string::npos) << d;
    EXPECT_NE(stored.find("skin weights two bones"), std::string::npos) << d;
    EXPECT_NE(stored.find("anisotropic filtering on"), std::string::npos) << d;
}

TEST_F(QualitySettingsTest, AmbientLightIsClampedAndOpaque) {
    // Colour channels are held between 0 and 8, so light brighter than 1 is allowed: -1 becomes 0,
    // 20 becomes 8 and 0.5 stays. Alpha is forced to 1 whatever was passed, here 0.2.
    RenderSettings::setAmbientLight({0.5f, -1, 20, 0.2f});
    EXPECT_EQ(RenderSettings::ambientLight(), (Color{0.5f, 0, 8, 1}));
    // A NaN channel becomes 0 and leaves the other two as they were.
    RenderSettings::setAmbientLight({std::nanf(""), 0.25f, 0.25f, 1});
    EXPECT_EQ(RenderSettings::ambientLight(), (Color{0, 0.25f, 0.25f, 1}));
}

}  // namespace
}  // namespace kelm
