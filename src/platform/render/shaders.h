// GLSL sources of the renderer. The bodies are written in the common subset of GLSL 3.30 core
// and GLSL ES 3.00 (explicit precision, layout locations, no texture2D), so a phone build only
// swaps the first line; shaderVersionLine() picks it for the current context.
#pragma once

namespace kelm::shaders {

// "#version 330 core\n" on desktop GL, "#version 300 es\n" on GLES.
const char* versionLine();

extern const char* const kSceneVertex;    // instanced primitives, lit or unlit
extern const char* const kSceneFragment;  // key light, ambient, cascaded shadows, haze
extern const char* const kShadowVertex;   // instanced primitives into the shadow map
extern const char* const kShadowFragment;
extern const char* const kSkyVertex;  // one full-screen triangle at the far plane
extern const char* const kSkyFragment;
extern const char* const kParticleVertex;  // camera-facing billboards
extern const char* const kParticleFragment;

// Instance attribute locations shared by the scene and shadow shaders.
constexpr unsigned kAttrPosition = 0;
constexpr unsigned kAttrNormal = 1;
constexpr unsigned kAttrRow0 = 2;  // rows 0..2 of the model matrix: 2, 3, 4
constexpr unsigned kAttrColor = 5;

}  // namespace kelm::shaders
