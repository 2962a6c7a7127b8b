/*
 * Holds the program-wide graphics quality settings and the ambient light in one shared state,
 * filled from the default preset on first use. Setters check their input: a bad value is logged,
 * refused and leaves the state alone. An accepted change to a quality value raises a revision
 * number, so a reader can compare it with the last one seen instead of checking each setting.
 * Choosing a level replaces all single adjustments made before. Ambient light is separate: it
 * neither follows the level nor touches the revision.
 */
#include "platform/render/quality_settings.h"

#include <cmath>
#include <cstdio>

#include "platform/app/log.h"

namespace kelm {
namespace {

// The values are a working copy that single setters may change, while the level goes on naming the
// preset last chosen. The revision starts at 1, so a reader that begins with 0 sees a difference
// on its first look.
struct State {
    int level = QualitySettings::kDefaultLevel;
    QualityPreset values;
    std::uint64_t revision = 1;
    Color ambient = RenderSettings::kDefaultAmbient;
};

const std::vector<QualityPreset>& presetList() {
    // Low keeps llvmpipe and small phones smooth; Ultra is for a desktop GPU.
    static const std::vector<QualityPreset> p = {
        {"Low", 0, 1, 1, SkinWeights::OneBone, AnisotropicFiltering::Disable, 20, 0,
         ShadowProjection::StableFit},
        {"Medium", 0, 1, 0, SkinWeights::TwoBones, AnisotropicFiltering::Enable, 40, 1,
         ShadowProjection::StableFit},
        {"High", 2, 1, 0, SkinWeights::TwoBones, AnisotropicFiltering::Enable, 70, 2,
         ShadowProjection::StableFit},
        {"Ultra", 4, 1, 0, SkinWeights::FourBones, AnisotropicFiltering::ForceEnable, 120, 4,
         ShadowProjection::StableFit},
    };
    return p;
}

State& state() {
    static State s = [] {
        State st;
        st.values = presetList()[QualitySettings::kDefaultLevel];
        return st;
    }();
    return s;
}

// Returns false so that a setter can log and refuse in one statement.
bool refuse(const std::string& what) {
    log::error("quality settings: " + what);
    return false;
}

// Raises the revision on a real change; setting the present value again succeeds without it, so
// readers do not redo work for nothing. The slot must belong to the shared state, as that is whose
// revision is raised.
template <class T>
bool assign(T& slot, T v) {
    if (!(slot == v)) {
        slot = v;
        ++state().revision;
    }
    return true;
}

}  // namespace

const std::vector<QualityPreset>& QualitySettings::presets() {
    return presetList();
}

std::vector<std::string> QualitySettings::names() {
    std::vector<std::string> n;
    for (auto& p : presetList()) n.push_back(p.name);
    return n;
}

int QualitySettings::getQualityLevel() {
    return state().level;
}

bool QualitySettings::setQualityLevel(int index) {
    const auto& p = presetList();
    // With four presets, the message for index 7 names the range 0..3.
    if (index < 0 || index >= static_cast<int>(p.size()))
        return refuse("quality level " + std::to_string(index) + " refused: levels are 0.." +
                      std::to_string(p.size() - 1));
    State& s = state();
    s.level = index;
    s.values = p[index];
    // Raised even when the level is the present one, since single values may have been changed
    // since and are now overwritten.
    ++s.revision;
    return true;
}

int QualitySettings::antiAliasing() {
    return state().values.antiAliasing;
}
bool QualitySettings::setAntiAliasing(int samples) {
    // Sample counts are not a range: 3 is refused although 2 and 4 pass.
    if (samples != 0 && samples != 2 && samples != 4 && samples != 8)
        return refuse("anti-aliasing " + std::to_string(samples) +
                      " refused: samples are 0, 2, 4 or 8");
    return assign(state().values.antiAliasing, samples);
}

int QualitySettings::vSyncCount() {
    return state().values.vSyncCount;
}
bool QualitySettings::setVSyncCount(int count) {
    if (count < 0 || count > 4)
        return refuse("v-sync count " + std::to_string(count) + " refused: 0..4");
    return assign(state().values.vSyncCount, count);
}

int QualitySettings::masterTextureLimit() {
    return state().values.masterTextureLimit;
}
bool QualitySettings::setMasterTextureLimit(int mips) {
    if (mips < 0 || mips > 4)
        return refuse("texture limit " + std::to_string(mips) + " refused: 0..4 mip levels");
    return assign(state().values.masterTextureLimit, mips);
}

SkinWeights QualitySettings::skinWeights() {
    return state().values.skinWeights;
}
bool QualitySettings::setSkinWeights(SkinWeights w) {
    // An enum can hold a number that none of its names stands for, for example after a cast, so
    // the value is checked here too.
    if (w != SkinWeights::OneBone && w != SkinWeights::TwoBones && w != SkinWeights::FourBones)
        return refuse("skin weights " + std::to_string(static_cast<int>(w)) +
                      " refused: one, two or four bones");
    return assign(state().values.skinWeights, w);
}

AnisotropicFiltering QualitySettings::anisotropicFiltering() {
    return state().values.anisotropicFiltering;
}
bool QualitySettings::setAnisotropicFiltering(AnisotropicFiltering a) {
    if (static_cast<int>(a) > 2)
        return refuse("anisotropic filtering " + std::to_string(static_cast<int>(a)) +
                      " refused: off, on or forced on");
    return assign(state().values.anisotropicFiltering, a);
}

float QualitySettings::shadowDistance() {
    return state().values.shadowDistance;
}
bool QualitySettings::setShadowDistance(float d) {
    // The finite test is needed for NaN, which would slip past both range comparisons because each
    // is false for it.
    if (!std::isfinite(d) || d < 0 || d > 10000)
        return refuse("shadow distance " + std::to_string(d) + " refused: 0..10000 units");
    return assign(state().values.shadowDistance, d);
}

int QualitySettings::shadowCascades() {
    return state().values.shadowCascades;
}
bool QualitySettings::setShadowCascades(int count) {
    if (count < 0 || count > 4)
        return refuse("shadow cascades " + std::to_string(count) + " refused: 0..4");
    return assign(state().values.shadowCascades, count);
}

ShadowProjection QualitySettings::shadowProjection() {
    return state().values.shadowProjection;
}
bool QualitySettings::setShadowProjection(ShadowProjection p) {
    if (p != ShadowProjection::CloseFit && p != ShadowProjection::StableFit)
        return refuse("shadow projection " + std::to_string(static_cast<int>(p)) +
                      " refused: close fit or stable fit");
    return assign(state().values.shadowProjection, p);
}

QualityPreset QualitySettings::current() {
    QualityPreset p = state().values;
    // The name is that of the level, even after single values have moved away from the preset.
    p.name = presetList()[state().level].name;
    return p;
}

std::uint64_t QualitySettings::revision() {
    return state().revision;
}

// Builds a one-line summary in two groups: settings marked as applied, and those marked as stored
// only. Move an entry between them if its use changes.
std::string QualitySettings::describe() {
    const QualityPreset v = current();
    char dist[32];
    // %g prints 70 as "70", where std::to_string would give "70.000000".
    std::snprintf(dist, sizeof dist, "%g", v.shadowDistance);
    std::string s = "quality \"" + v.name + "\" (level " + std::to_string(state().level) + ")";
    s += "; applied: anti-aliasing " +
         (v.antiAliasing ? std::to_string(v.antiAliasing) + "x" : std::string("off"));
    s += ", v-sync " + std::to_string(v.vSyncCount);
    // Shadows count as off when either the cascades or the distance is zero. The High preset reads
    // "shadows 2 cascade(s) to 70 units, stable fit", while Low reads "shadows off".
    s += ", shadows " +
         (v.shadowCascades == 0 || v.shadowDistance <= 0
              ? std::string("off")
              : std::to_string(v.shadowCascades) + " cascade(s) to " + dist + " units, " +
                    std::string(shadowProjectionName(v.shadowProjection)));
    Color a = RenderSettings::ambientLight();
    char amb[64];
    std::snprintf(amb, sizeof amb, "%.2f %.2f %.2f", a.r, a.g, a.b);
    s += ", ambient " + std::string(amb);
    s += "; stored only: texture limit " + std::to_string(v.masterTextureLimit) +
         ", skin weights " + std::string(skinWeightsName(v.skinWeights)) +
         ", anisotropic filtering " + std::string(anisotropicFilteringName(v.anisotropicFiltering));
    return s;
}

// Goes back to the default preset and raises the revision; the ambient light stays and has its own
// reset.
void QualitySettings::reset() {
    State& s = state();
    s.level = kDefaultLevel;
    s.values = presetList()[kDefaultLevel];
    ++s.revision;
}

Color RenderSettings::ambientLight() {
    return state().ambient;
}

void RenderSettings::setAmbientLight(Color c) {
    // Unlike the quality setters, this corrects bad input instead of refusing it: each channel is
    // held to 0..8, and one that is not finite becomes 0. So (9, -1, 0.5) is stored as (8, 0,
    // 0.5), with alpha set to 1.
    auto fix = [](float v) { return std::isfinite(v) ? clamp(v, 0.0f, 8.0f) : 0.0f; };
    state().ambient = {fix(c.r), fix(c.g), fix(c.b), 1};
}

void RenderSettings::reset() {
    state().ambient = kDefaultAmbient;
}

std::string_view skinWeightsName(SkinWeights w) {
    switch (w) {
        case SkinWeights::OneBone:
            return "one bone";
        case SkinWeights::TwoBones:
            return "two bones";
        case SkinWeights::FourBones:
            return "four bones";
    }
    // Reached by a value that matches no enumerator; as the switch has no default, compilers can
    // warn when a new one lacks a case.
    return "?";
}

std::string_view anisotropicFilteringName(AnisotropicFiltering a) {
    switch (a) {
        case AnisotropicFiltering::Disable:
            return "off";
        case AnisotropicFiltering::Enable:
            return "on";
        case AnisotropicFiltering::ForceEnable:
            return "forced on";
    }
    return "?";
}

std::string_view shadowProjectionName(ShadowProjection p) {
    switch (p) {
        case ShadowProjection::CloseFit:
            return "close fit";
        case ShadowProjection::StableFit:
            return "stable fit";
    }
    return "?";
}

}  // namespace kelm
