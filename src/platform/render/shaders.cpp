/*
 * Supplies the renderer's GLSL text: a version line chosen at run time, and vertex and fragment
 * bodies for lit geometry, shadow depth, sky and particles. The bodies carry no #version, so
 * versionLine() has to go in front of each before compiling. The scene and shadow vertex shaders
 * place instances with the same matrix rows, and the scene fragment shader compares against the
 * depth the shadow pass leaves.
 */
#include "shaders.h"

#include <epoxy/gl.h>

namespace kelm::shaders {

const char* versionLine() {
    // Asks about the current GL context, so one must be current before this is called.
    return epoxy_is_desktop_gl() ? "#version 330 core\n" : "#version 300 es\n";
}

// The rows are regrouped into columns c0 to c2 for the normal. With scale (2,1,1), normal (1,1,0)
// becomes (1,2,0), perpendicular to the stretched surface direction (2,-1,0). Mirroring makes the
// determinant negative and would turn the normal round, so the sign step turns it back.
const char* const kSceneVertex = R"(
precision highp float;
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aRow0;
layout(location = 3) in vec4 aRow1;
layout(location = 4) in vec4 aRow2;
layout(location = 5) in vec4 aColor;
uniform mat4 uViewProj;
out vec3 vWorld;
out vec3 vNormal;
out vec4 vColor;
void main() {
    vec4 p = vec4(aPos, 1.0);
    vec3 w = vec3(dot(aRow0, p), dot(aRow1, p), dot(aRow2, p));
    vec3 c0 = vec3(aRow0.x, aRow1.x, aRow2.x);
    vec3 c1 = vec3(aRow0.y, aRow1.y, aRow2.y);
    vec3 c2 = vec3(aRow0.z, aRow1.z, aRow2.z);
    // The cofactor matrix keeps normals perpendicular under non-uniform scale, and unlike the
    // inverse it stays defined when one axis is scaled to zero (a flat plane).
    vec3 n = cross(c1, c2) * aNormal.x + cross(c2, c0) * aNormal.y + cross(c0, c1) * aNormal.z;
    n *= dot(c0, cross(c1, c2)) < 0.0 ? -1.0 : 1.0;
    vWorld = w;
    vNormal = n;
    vColor = aColor;
    gl_Position = uViewProj * vec4(w, 1.0);
}
)";

// The last cascade test that passes wins, so uCascadeFar must not decrease, unused entries
// included. The 1.5-texel inset keeps the offset samples and their bilinear filter from reading a
// neighbouring tile. With uShadowFade at 100, shadows start to weaken at depth 85 and are at half
// strength at 92.5.
const char* const kSceneFragment = R"(
precision highp float;
precision highp sampler2DShadow;
in vec3 vWorld;
in vec3 vNormal;
in vec4 vColor;
uniform int uUnlit;
uniform vec3 uEye;
uniform vec3 uViewForward;
uniform vec3 uToLight;
uniform vec3 uLightColor;
uniform vec3 uAmbient;
uniform vec3 uHaze;       // horizon colour of the sky
uniform vec2 uHazeRange;  // distance where haze starts, and where it is full
uniform int uCascades;
uniform mat4 uShadowMat[4];
uniform vec4 uTile[4];    // atlas rectangle of each cascade: min xy, max zw
uniform vec4 uCascadeFar; // view depth where each cascade ends
uniform vec4 uNormalOffset;
uniform float uShadowTexel;
uniform float uShadowFade; // view depth where shadows have faded out
uniform sampler2DShadow uShadowMap;
layout(location = 0) out vec4 fragColor;

float shadowTerm(vec3 n, float depth) {
    if (uCascades == 0 || depth >= uShadowFade) return 1.0;
    int c = 0;
    if (depth > uCascadeFar.x) c = 1;
    if (depth > uCascadeFar.y) c = 2;
    if (depth > uCascadeFar.z) c = 3;
    if (c >= uCascades) return 1.0;
    vec4 s = uShadowMat[c] * vec4(vWorld + n * uNormalOffset[c], 1.0);
    vec3 sc = s.xyz / s.w;
    vec4 tile = uTile[c];
    vec2 lo = tile.xy + vec2(uShadowTexel * 1.5);
    vec2 hi = tile.zw - vec2(uShadowTexel * 1.5);
    if (sc.z >= 1.0) return 1.0;
    // Four bilinear compares around the point: a soft 3x3-texel edge.
    float d = uShadowTexel * 0.75;
    float sum = 0.0;
    sum += texture(uShadowMap, vec3(clamp(sc.xy + vec2(-d, -d), lo, hi), sc.z));
    sum += texture(uShadowMap, vec3(clamp(sc.xy + vec2(d, -d), lo, hi), sc.z));
    sum += texture(uShadowMap, vec3(clamp(sc.xy + vec2(-d, d), lo, hi), sc.z));
    sum += texture(uShadowMap, vec3(clamp(sc.xy + vec2(d, d), lo, hi), sc.z));
    float lit = sum * 0.25;
    // Fade out towards the shadow distance instead of ending at a hard line.
    float fade = smoothstep(uShadowFade * 0.85, uShadowFade, depth);
    return mix(lit, 1.0, fade);
}

void main() {
    if (uUnlit == 1) {
        fragColor = vColor;
        return;
    }
    vec3 n = normalize(vNormal);
    if (!gl_FrontFacing) n = -n;
    float ndl = max(dot(n, uToLight), 0.0);
    float depth = dot(vWorld - uEye, uViewForward);
    float sh = ndl > 0.0 ? shadowTerm(n, depth) : 1.0;
    // Sky-lit from above, a little less from below: keeps undersides readable but darker.
    vec3 ambient = uAmbient * (0.8 + 0.3 * n.y);
    vec3 c = vColor.rgb * (ambient + uLightColor * ndl * sh);
    float dist = length(vWorld - uEye);
    float haze = 0.9 * smoothstep(uHazeRange.x, uHazeRange.y, dist);
    fragColor = vec4(mix(c, uHaze, haze), vColor.a);
}
)";

// Must compute the same world position as kSceneVertex, or shadows drift away from the objects
// casting them.
const char* const kShadowVertex = R"(
precision highp float;
layout(location = 0) in vec3 aPos;
layout(location = 2) in vec4 aRow0;
layout(location = 3) in vec4 aRow1;
layout(location = 4) in vec4 aRow2;
uniform mat4 uViewProj;
void main() {
    vec4 p = vec4(aPos, 1.0);
    gl_Position = uViewProj * vec4(dot(aRow0, p), dot(aRow1, p), dot(aRow2, p), 1.0);
}
)";

// Depth is written without any output here; GLES still needs a fragment shader to link the
// program.
const char* const kShadowFragment = R"(
precision highp float;
void main() {}
)";

// Takes no attributes, just a draw of three vertices. With z equal to w the depth is 1.0, so over
// a buffer cleared to 1.0 the depth test must let equal values pass.
const char* const kSkyVertex = R"(
precision highp float;
out vec2 vNdc;
void main() {
    // One triangle covering the screen: (-1,-1), (3,-1), (-1,3).
    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
    vNdc = p;
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

// Subtracting the unprojected near point from the far one cancels the eye position and leaves the
// pixel's view direction. uToLight must have unit length, or the power term changes the strength
// of the glow.
const char* const kSkyFragment = R"(
precision highp float;
in vec2 vNdc;
uniform mat4 uInvViewProj;
uniform vec3 uZenith;
uniform vec3 uHorizon;
uniform vec3 uToLight;
uniform vec3 uSun;
layout(location = 0) out vec4 fragColor;
void main() {
    vec4 a = uInvViewProj * vec4(vNdc, -1.0, 1.0);
    vec4 b = uInvViewProj * vec4(vNdc, 1.0, 1.0);
    vec3 dir = normalize(b.xyz / b.w - a.xyz / a.w);
    float up = dir.y;
    vec3 c = mix(uHorizon, uZenith, pow(smoothstep(-0.02, 0.75, up), 0.8));
    if (up < 0.0) c = mix(uHorizon, uHorizon * 0.92, smoothstep(0.0, -0.3, up));
    float glow = pow(max(dot(dir, uToLight), 0.0), 24.0);
    fragColor = vec4(c + uSun * glow * 0.25, 1.0);
}
)";

// Corners are expected at plus or minus 0.5: vUv then reaches 1 at the edge midpoints, and
// aCentreSize.w is the full width of the quad.
const char* const kParticleVertex = R"(
precision highp float;
layout(location = 0) in vec2 aCorner;
layout(location = 1) in vec4 aCentreSize;
layout(location = 2) in vec4 aColor;
layout(location = 3) in float aRotation;
uniform mat4 uViewProj;
uniform vec3 uRight;
uniform vec3 uUp;
out vec2 vUv;
out vec4 vColor;
void main() {
    float s = sin(aRotation), c = cos(aRotation);
    vec2 r = vec2(c * aCorner.x - s * aCorner.y, s * aCorner.x + c * aCorner.y);
    vec3 w = aCentreSize.xyz + (uRight * r.x + uUp * r.y) * aCentreSize.w;
    vUv = aCorner * 2.0;
    vColor = aColor;
    gl_Position = uViewProj * vec4(w, 1.0);
}
)";

// At r = 0.775, halfway between 0.55 and 1.0, the alpha is halved. Colour is not multiplied by
// alpha, so blending has to do it.
const char* const kParticleFragment = R"(
precision highp float;
in vec2 vUv;
in vec4 vColor;
layout(location = 0) out vec4 fragColor;
void main() {
    // A soft round puff: full in the middle, gone at the rim.
    float r = length(vUv);
    float a = vColor.a * (1.0 - smoothstep(0.55, 1.0, r));
    if (a <= 0.003) discard;
    fragColor = vec4(vColor.rgb, a);
}
)";

}  // namespace kelm::shaders
