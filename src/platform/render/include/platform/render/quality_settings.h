// Graphics quality: the process-wide settings the settings menu changes and the renderer reads.
//
// Headless: this is only the model, so the settings menu and its tests work without a window.
// The windowed client reads the values each frame and applies what it can (see describe()):
//
//   applied by the GL renderer       anti-aliasing (a multisampled offscreen target), shadow
//                                    distance, cascades and projection, ambient light
//   applied by the window            v-sync (the swap interval)
//   stored only                      master texture limit, skin weights, anisotropic filtering:
//                                    the art has no textures to filter or mip, and no skinned
//                                    meshes (units are rigid parts posed by the renderer)
//
// A quality level is a named preset of the quality-dependent values. Choosing a level overwrites
// those values with the preset's; the settings menu then puts the player's own choices back.
// The ambient light is not part of a level.
//
// Setters refuse values outside their documented range: they log an error, change nothing and
// return false. Main thread only (like the rest of the engine state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/math.h"

namespace kelm {

enum class SkinWeights : std::uint8_t { OneBone = 1, TwoBones = 2, FourBones = 4 };
enum class AnisotropicFiltering : std::uint8_t { Disable = 0, Enable = 1, ForceEnable = 2 };
// Close fit: each cascade hugs its slice of the view (sharper, but edges shimmer as the
// camera moves). Stable fit: each cascade covers a sphere around its slice and snaps to whole
// shadow-map texels, so shadows stand still under camera motion at some loss of sharpness.
enum class ShadowProjection : std::uint8_t { CloseFit = 0, StableFit = 1 };

// The quality-dependent values of one level.
struct QualityPreset {
    std::string name;
    int antiAliasing = 0;        // samples per pixel: 0 (off), 2, 4 or 8
    int vSyncCount = 1;          // 0 (off) .. 4 vertical blanks per frame
    int masterTextureLimit = 0;  // mip levels dropped, 0 .. 4
    SkinWeights skinWeights = SkinWeights::TwoBones;
    AnisotropicFiltering anisotropicFiltering = AnisotropicFiltering::Enable;
    float shadowDistance = 50;  // world units from the camera, 0 .. 10000; 0 draws no shadows
    int shadowCascades = 2;     // 0 (no shadows), 1, 2, 3 or 4
    ShadowProjection shadowProjection = ShadowProjection::StableFit;
    bool operator==(const QualityPreset&) const = default;
};

class QualitySettings {
public:
    // The levels, lowest first: "Low", "Medium", "High", "Ultra".
    static const std::vector<QualityPreset>& presets();
    static std::vector<std::string> names();
    static constexpr int kDefaultLevel = 2;  // "High"

    static int getQualityLevel();
    // Switches to level `index` (0 .. presets().size() - 1): every quality-dependent value
    // takes the preset's value. Another index is refused.
    static bool setQualityLevel(int index);

    static int antiAliasing();
    static bool setAntiAliasing(int samples);  // 0, 2, 4 or 8
    static int vSyncCount();
    static bool setVSyncCount(int count);  // 0 .. 4
    static int masterTextureLimit();
    static bool setMasterTextureLimit(int mipsDropped);  // 0 .. 4
    static SkinWeights skinWeights();
    static bool setSkinWeights(SkinWeights w);
    static AnisotropicFiltering anisotropicFiltering();
    static bool setAnisotropicFiltering(AnisotropicFiltering a);
    static float shadowDistance();
    static bool setShadowDistance(float worldUnits);  // 0 .. 10000, finite
    static int shadowCascades();
    static bool setShadowCascades(int count);  // 0 .. 4
    static ShadowProjection shadowProjection();
    static bool setShadowProjection(ShadowProjection p);

    // The current values as a preset (its name is the current level's).
    static QualityPreset current();

    // Bumped by every change that took effect; the window and renderer compare it to notice
    // changes without polling each value.
    static std::uint64_t revision();

    // One line listing every value and whether the windowed client applies it or only keeps it.
    static std::string describe();

    // Back to level kDefaultLevel with its preset values (tests, the runner between runs).
    static void reset();
};

// Lighting values outside the quality levels.
class RenderSettings {
public:
    // Added to every lit surface; the brightness slider sets (v, v, v, 1). Components are
    // clamped to 0 .. 8; the alpha is ignored.
    static Color ambientLight();
    static void setAmbientLight(Color c);
    static constexpr Color kDefaultAmbient{0.42f, 0.44f, 0.50f, 1};
    static void reset();
};

std::string_view skinWeightsName(SkinWeights w);
std::string_view anisotropicFilteringName(AnisotropicFiltering a);
std::string_view shadowProjectionName(ShadowProjection p);

}  // namespace kelm
