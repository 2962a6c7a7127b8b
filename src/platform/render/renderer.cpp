/*
 * Draws a World with OpenGL: one instanced draw per batch of the render queue, plus cascaded
 * shadow maps, a sky, particles, render textures and optional multisampling. init must succeed on
 * a current context before render does anything, and shutdown frees the GL objects that Impl
 * holds. A frame gathers cameras, light and particles, streams the instances into one shared
 * buffer, fills the shadow atlas and then draws the cameras, so the later passes depend on buffers
 * and matrices left by the earlier ones. GL state carries over between passes, which is why they
 * set what they need and switch off what would disturb the next one.
 */
#include "platform/render/renderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/fx/fx_system.h"
#include "platform/fx/particle_system.h"
#include "platform/render/camera.h"
#include "platform/render/light.h"
#include "platform/render/primitive_mesh.h"
#include "platform/render/quality_settings.h"
#include "shaders.h"

namespace kelm {
namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Also the number of floats in the vec4 uniforms that carry the cascades' far depths and normal
// offsets, so raising it takes more than changing this constant.
constexpr int kMaxCascades = 4;
// ensureShadowAtlas and fitCascades each choose a tile size from the cascade count, and they must
// agree or cascades would land outside their part of the atlas.
constexpr int kTileSizeMany = 1024;  // per cascade with two or more
constexpr int kTileSizeOne = 2048;   // a single cascade gets the whole atlas
// Default key light: warm, from the upper left and a little in front of a camera looking +z.
constexpr Vec3 kDefaultToLight{-0.5f, 0.75f, -0.42f};
constexpr Color kDefaultLightColor{1.0f, 0.95f, 0.86f, 1};
constexpr Color kDefaultBackground{0.45f, 0.65f, 0.9f, 1};  // Camera's default

struct Program {
    GLuint id = 0;
    // Gives -1 for a name the linked program does not use; GL ignores uniform writes to -1, so
    // callers need no special case.
    GLint loc(const char* name) const { return glGetUniformLocation(id, name); }
};

// The version line goes in as a separate string ahead of the body, because GLSL wants #version
// before any other code. Returns 0 on failure with the shader already deleted; on success the
// caller owns the shader.
GLuint compile(GLenum type, const char* body, std::string* err) {
    GLuint s = glCreateShader(type);
    const char* src[2] = {shaders::versionLine(), body};
    glShaderSource(s, 2, src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[2048] = {};
        glGetShaderInfoLog(s, sizeof buf - 1, nullptr, buf);
        if (err)
            *err =
                std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + buf;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Any failure returns without leaving a new program in p.id, so shutdown can clean up after an
// init that stopped half way.
bool link(Program& p, const char* vs, const char* fs, std::string* err) {
    GLuint v = compile(GL_VERTEX_SHADER, vs, err);
    if (!v) return false;
    GLuint f = compile(GL_FRAGMENT_SHADER, fs, err);
    if (!f) {
        glDeleteShader(v);
        return false;
    }
    p.id = glCreateProgram();
    glAttachShader(p.id, v);
    glAttachShader(p.id, f);
    glLinkProgram(p.id);
    // Deleting an attached shader only marks it; GL frees it when the program goes, so nothing has
    // to remember these two handles.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[2048] = {};
        glGetProgramInfoLog(p.id, sizeof buf - 1, nullptr, buf);
        if (err) *err = std::string("shader link: ") + buf;
        glDeleteProgram(p.id);
        p.id = 0;
        return false;
    }
    return true;
}

void setMat(GLint loc, const Mat4& m) {
    // GL_FALSE means GL reads m.m column by column, so Mat4 has to keep that storage order even
    // though at() takes the row first.
    glUniformMatrix4fv(loc, 1, GL_FALSE, m.m);
}
void setVec3(GLint loc, Vec3 v) {
    glUniform3f(loc, v.x, v.y, v.z);
}
void setRgb(GLint loc, Color c) {
    glUniform3f(loc, c.r, c.g, c.b);
}

// Drawn without an index buffer, so vertices counts the corners of the triangles, shared or not.
struct Mesh {
    GLuint vao = 0, vbo = 0;
    GLsizei vertices = 0;
};

// An fbo of 0 means nothing has been made yet. The size is written only after the framebuffer
// proved complete, so a matching size means usable storage.
struct Target {
    GLuint fbo = 0, color = 0, depth = 0;
    int width = 0, height = 0;
};

struct Cascade {
    Mat4 viewProj;  // light clip space, for drawing the map
    Mat4 texture;   // world -> atlas coordinates, for reading it
    // Lowest corner, then highest corner, unlike px, which is origin then size. The last of four
    // cascades has tile {0.5, 0.5, 1, 1} and px {1024, 1024, 1024, 1024}.
    float tile[4];  // atlas rectangle in 0..1
    int px[4];      // atlas rectangle in texels
    // In world units: one and a half texels of this cascade's map, so coarser cascades get a
    // larger offset.
    float normalOffset = 0;
    // View depth at which this cascade ends and the next one begins.
    float far = 0;
};

// Copied to GL as raw bytes: attribute 1 reads centreSize at offset 0 and attribute 2 reads color
// at offset 16, so the field order here is part of the vertex layout set up in init.
struct ParticleInstance {
    float centreSize[4];
    float color[4];
};

// These defaults stand when no enabled directional light is found. toLight points from the scene
// towards the light, the reverse of the light object's forward.
struct KeyLight {
    Vec3 toLight = kDefaultToLight.normalized();
    Color color = kDefaultLightColor;
    bool shadows = true;
};

Color skyZenith(Color bg) {
    return bg;
}
// Moves the background 60 percent of the way to a pale grey-blue; the default background comes out
// near (0.74, 0.83, 0.94). drawCamera uses the result for the haze as well.
Color skyHorizon(Color bg) {
    return lerp(bg, Color{0.93f, 0.95f, 0.97f, 1}, 0.6f);
}

}  // namespace

struct Renderer::Impl {
    bool ready = false;
    std::string glVersion;
    GLint maxSamples = 0;
    Program scene, shadow, sky, particle;
    struct {
        GLint viewProj, unlit, eye, viewForward, toLight, lightColor, ambient, haze, hazeRange,
            cascades, shadowMat, tile, cascadeFar, normalOffset, shadowTexel, shadowFade, shadowMap;
    } su{};
    GLint shadowViewProj = -1;
    struct {
        GLint invViewProj, zenith, horizon, toLight, sun;
    } ku{};
    struct {
        GLint viewProj, right, up;
    } pu{};
    // Indexed by the PrimitiveKind value, both when init fills it and when a batch looks up its
    // mesh.
    std::array<Mesh, kPrimitiveKindCount> meshes{};
    GLuint instanceVbo = 0;
    // In bytes, not instances; it grows and does not shrink until shutdown.
    size_t instanceCapacity = 0;
    GLuint skyVao = 0;
    GLuint particleVao = 0, particleCorners = 0, particleVbo = 0;
    size_t particleCapacity = 0;
    // Shadow atlas.
    GLuint shadowFbo = 0, shadowTex = 0;
    int shadowW = 0, shadowH = 0;
    // Zero when the current frame has no shadows. drawShadows resets it, so that must run before
    // any camera is drawn, even with shadows turned off.
    int activeCascades = 0;
    std::array<Cascade, kMaxCascades> cascades{};
    // Multisampled screen target.
    GLuint msaaFbo = 0, msaaColor = 0, msaaDepth = 0;
    int msaaW = 0, msaaH = 0, msaaSamples = 0;
    // Keyed by the cameras' targetTexture names, plus one internal entry for the GLES resolve.
    // published holds just the entries that outside code may see.
    std::unordered_map<std::string, Target> targets;
    std::unordered_map<std::string, TargetTexture> published;
    std::vector<ParticleInstance> particles;
    std::vector<Camera*> cameras;
    std::vector<Light*> lights;
    KeyLight light;
    std::vector<GLenum> warnedErrors;
    bool warnedSamples = false;
    std::uint64_t framesDrawn = 0;

    // Points the per-instance attributes at instance `first` by byte offset, since neither GL 3.3
    // nor GLES 3.0 offers a base-instance draw. Attribute pointers are stored in the bound vertex
    // array, so the mesh's own must be bound first. The three rows fill bytes 0 to 47 of an
    // instance and the colour starts at 48.
    void bindInstances(size_t first) const {
        const auto base = static_cast<uintptr_t>(first * sizeof(InstanceData));
        glBindBuffer(GL_ARRAY_BUFFER, instanceVbo);
        for (unsigned r = 0; r < 3; ++r)
            glVertexAttribPointer(shaders::kAttrRow0 + r, 4, GL_FLOAT, GL_FALSE,
                                  sizeof(InstanceData),
                                  reinterpret_cast<const void*>(base + r * 16));
        glVertexAttribPointer(shaders::kAttrColor, 4, GL_FLOAT, GL_FALSE, sizeof(InstanceData),
                              reinterpret_cast<const void*>(base + 48));
    }
};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}

// No GL here: the context may already be gone (its objects went with it). Owners that keep the
// context call shutdown() first, as the window does.
Renderer::~Renderer() = default;

bool Renderer::ready() const {
    return impl_->ready;
}

// The reference stays good while the Renderer lives, but render changes the contents and shutdown
// empties them, so a texture id should not be kept past either.
const std::unordered_map<std::string, Renderer::TargetTexture>& Renderer::targetTextures() const {
    return impl_->published;
}

// Returns true at once when already initialised. A failure leaves no GL objects behind: the
// version test runs before any are made, and a failed link goes through shutdown. err may be null.
bool Renderer::init(std::string* err) {
    Impl& m = *impl_;
    if (m.ready) return true;
    const char* ver = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* rend = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    m.glVersion = std::string(ver ? ver : "?") + " (" + (rend ? rend : "?") + ")";
    // epoxy gives the version as ten times the major number plus the minor, so 33 is desktop 3.3
    // and 30 is GLES 3.0.
    if (epoxy_gl_version() < (epoxy_is_desktop_gl() ? 33 : 30)) {
        if (err) *err = "OpenGL 3.3 or GLES 3.0 needed, context has " + m.glVersion;
        return false;
    }
    // The chain stops at the first program that fails, so err describes that one; shutdown then
    // deletes those linked before it.
    if (!link(m.scene, shaders::kSceneVertex, shaders::kSceneFragment, err) ||
        !link(m.shadow, shaders::kShadowVertex, shaders::kShadowFragment, err) ||
        !link(m.sky, shaders::kSkyVertex, shaders::kSkyFragment, err) ||
        !link(m.particle, shaders::kParticleVertex, shaders::kParticleFragment, err)) {
        shutdown();
        return false;
    }
    auto& su = m.su;
    Program& s = m.scene;
    su.viewProj = s.loc("uViewProj");
    su.unlit = s.loc("uUnlit");
    su.eye = s.loc("uEye");
    su.viewForward = s.loc("uViewForward");
    su.toLight = s.loc("uToLight");
    su.lightColor = s.loc("uLightColor");
    su.ambient = s.loc("uAmbient");
    su.haze = s.loc("uHaze");
    su.hazeRange = s.loc("uHazeRange");
    su.cascades = s.loc("uCascades");
    su.shadowMat = s.loc("uShadowMat");
    su.tile = s.loc("uTile");
    su.cascadeFar = s.loc("uCascadeFar");
    su.normalOffset = s.loc("uNormalOffset");
    su.shadowTexel = s.loc("uShadowTexel");
    su.shadowFade = s.loc("uShadowFade");
    su.shadowMap = s.loc("uShadowMap");
    m.shadowViewProj = m.shadow.loc("uViewProj");
    // The values fill ku, and pu below, by position, so their order must match the order of the
    // struct's fields.
    m.ku = {m.sky.loc("uInvViewProj"), m.sky.loc("uZenith"), m.sky.loc("uHorizon"),
            m.sky.loc("uToLight"), m.sky.loc("uSun")};
    m.pu = {m.particle.loc("uViewProj"), m.particle.loc("uRight"), m.particle.loc("uUp")};

    glGenBuffers(1, &m.instanceVbo);
    for (int k = 0; k < kPrimitiveKindCount; ++k) {
        auto verts = buildPrimitive(static_cast<PrimitiveKind>(k));
        Mesh& mesh = m.meshes[k];
        glGenVertexArrays(1, &mesh.vao);
        glGenBuffers(1, &mesh.vbo);
        glBindVertexArray(mesh.vao);
        glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(verts.size() * sizeof(MeshVertex)),
                     verts.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(shaders::kAttrPosition);
        glVertexAttribPointer(shaders::kAttrPosition, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                              nullptr);
        glEnableVertexAttribArray(shaders::kAttrNormal);
        // The normal is read right after one Vec3, so MeshVertex must begin with the position and
        // then the normal.
        glVertexAttribPointer(shaders::kAttrNormal, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                              reinterpret_cast<const void*>(sizeof(Vec3)));
        glBindBuffer(GL_ARRAY_BUFFER, m.instanceVbo);
        // Only the enable flags and divisors are stored now; bindInstances sets the pointers
        // before each draw, because batches start at different places in the buffer. Divisor 1
        // advances an attribute once per instance instead of once per vertex. The loop counts on
        // the row and colour slots being consecutive.
        for (unsigned a = shaders::kAttrRow0; a <= shaders::kAttrColor; ++a) {
            glEnableVertexAttribArray(a);
            glVertexAttribDivisor(a, 1);
        }
        mesh.vertices = static_cast<GLsizei>(verts.size());
    }
    m.instanceCapacity = 0;

    // Has no attributes: the sky is drawn without vertex buffers, but a core profile still demands
    // a bound vertex array for any draw.
    glGenVertexArrays(1, &m.skyVao);

    // A unit square centred on the origin, in triangle strip order: lower left, lower right, upper
    // left, upper right.
    const float corners[8] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    glGenVertexArrays(1, &m.particleVao);
    glGenBuffers(1, &m.particleCorners);
    glGenBuffers(1, &m.particleVbo);
    glBindVertexArray(m.particleVao);
    glBindBuffer(GL_ARRAY_BUFFER, m.particleCorners);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, m.particleVbo);
    glEnableVertexAttribArray(1);
    // Unlike the mesh instances, particles are drawn from the start of their buffer every time, so
    // these pointers can be set once. They survive uploadInstances, which replaces the buffer's
    // storage but keeps its name.
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance), nullptr);
    glVertexAttribDivisor(1, 1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance),
                          reinterpret_cast<const void*>(16));
    glVertexAttribDivisor(2, 1);
    glBindVertexArray(0);

    glGetIntegerv(GL_MAX_SAMPLES, &m.maxSamples);
    m.ready = true;
    return true;
}

// Needs the context to be current. Handles and sizes go back to zero as things are deleted, so a
// second call finds nothing to do and init can run again afterwards.
void Renderer::shutdown() {
    Impl& m = *impl_;
    for (Program* p : {&m.scene, &m.shadow, &m.sky, &m.particle})
        if (p->id) glDeleteProgram(p->id), p->id = 0;
    for (Mesh& mesh : m.meshes) {
        if (mesh.vbo) glDeleteBuffers(1, &mesh.vbo);
        if (mesh.vao) glDeleteVertexArrays(1, &mesh.vao);
        mesh = {};
    }
    for (GLuint* b : {&m.instanceVbo, &m.particleCorners, &m.particleVbo})
        if (*b) glDeleteBuffers(1, b), *b = 0;
    for (GLuint* a : {&m.skyVao, &m.particleVao})
        if (*a) glDeleteVertexArrays(1, a), *a = 0;
    if (m.shadowFbo) glDeleteFramebuffers(1, &m.shadowFbo);
    if (m.shadowTex) glDeleteTextures(1, &m.shadowTex);
    // The size is cleared with the handles because ensureShadowAtlas compares it to decide whether
    // the storage can be kept.
    m.shadowFbo = m.shadowTex = 0;
    m.shadowW = m.shadowH = 0;
    if (m.msaaFbo) glDeleteFramebuffers(1, &m.msaaFbo);
    if (m.msaaColor) glDeleteRenderbuffers(1, &m.msaaColor);
    if (m.msaaDepth) glDeleteRenderbuffers(1, &m.msaaDepth);
    m.msaaFbo = m.msaaColor = m.msaaDepth = 0;
    m.msaaW = m.msaaH = m.msaaSamples = 0;
    // No test for zero handles here: ensureTarget makes the three objects together and erases the
    // entry if they do not form a complete framebuffer.
    for (auto& [name, t] : m.targets) {
        glDeleteFramebuffers(1, &t.fbo);
        glDeleteTextures(1, &t.color);
        glDeleteRenderbuffers(1, &t.depth);
    }
    m.targets.clear();
    m.published.clear();
    m.instanceCapacity = m.particleCapacity = 0;
    m.ready = false;
}

namespace {

bool ensureShadowAtlas(Renderer::Impl& m, int cascades);
bool ensureMsaa(Renderer::Impl& m, int w, int h, int samples);
// The default for publish stands here because the definition further down may not repeat it.
Target* ensureTarget(Renderer::Impl& m, const std::string& name, int w, int h, bool publish = true);
// Not a camera's: the single-sampled step of resolving anti-aliasing on GLES.
const std::string kResolveTarget = "\x01resolve";

}  // namespace

// ---- helpers that need Impl ----------------------------------------------------------------
namespace {

// One cascade gives one 2048 tile, two give 2048 x 1024, and three or four give 2048 x 2048 in
// tiles of 1024. Only the total size is compared, so going from one cascade to four keeps the same
// texture. The size is recorded after the completeness check, so a size that failed is tried again
// on the next call.
bool ensureShadowAtlas(Renderer::Impl& m, int cascades) {
    int tile = cascades == 1 ? kTileSizeOne : kTileSizeMany;
    int cols = cascades > 1 ? 2 : 1, rows = cascades > 2 ? 2 : 1;
    int w = tile * cols, h = tile * rows;
    if (m.shadowTex && m.shadowW == w && m.shadowH == h) return true;
    if (!m.shadowTex) glGenTextures(1, &m.shadowTex);
    glBindTexture(GL_TEXTURE_2D, m.shadowTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, w, h, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_INT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Lookups now return the outcome of comparing a reference depth with the stored one, and
    // linear filtering lets the driver blend neighbouring outcomes, which softens shadow edges.
    // The shader has to read it through a shadow sampler.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    if (!m.shadowFbo) glGenFramebuffers(1, &m.shadowFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m.shadowFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m.shadowTex, 0);
    // This framebuffer has depth only. Desktop GL 3.3 calls it incomplete while a draw or read
    // buffer still names a colour attachment that is not there.
    GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        log::error("renderer: shadow map framebuffer incomplete; shadows off");
        return false;
    }
    m.shadowW = w;
    m.shadowH = h;
    return true;
}

// Uses renderbuffers, since the samples are only blitted by resolveMsaa and not read by a shader.
// A change of size or sample count gives the same objects new storage; the recorded values change
// only on success, so a failed setup is retried.
bool ensureMsaa(Renderer::Impl& m, int w, int h, int samples) {
    if (m.msaaFbo && m.msaaW == w && m.msaaH == h && m.msaaSamples == samples) return true;
    if (!m.msaaFbo) {
        glGenFramebuffers(1, &m.msaaFbo);
        glGenRenderbuffers(1, &m.msaaColor);
        glGenRenderbuffers(1, &m.msaaDepth);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, m.msaaColor);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
    // Colour and depth must have the same sample count, or the framebuffer is incomplete.
    glBindRenderbuffer(GL_RENDERBUFFER, m.msaaDepth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, m.msaaFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m.msaaColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m.msaaDepth);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        log::error("renderer: " + std::to_string(samples) +
                   "x multisampled target incomplete; anti-aliasing off");
        return false;
    }
    m.msaaW = w;
    m.msaaH = h;
    m.msaaSamples = samples;
    return true;
}

// The pointer returned leads into m.targets; an unordered_map does not move its elements on
// insertion, so it holds until the entry is erased. Making or resizing a target leaves framebuffer
// 0 bound, so callers must bind the target after this call, not before.
Target* ensureTarget(Renderer::Impl& m, const std::string& name, int w, int h, bool publish) {
    // Inserts an empty entry for a new name; the failure path below takes it out again.
    Target& t = m.targets[name];
    if (t.fbo && t.width == w && t.height == h) return &t;
    if (!t.fbo) {
        glGenFramebuffers(1, &t.fbo);
        glGenTextures(1, &t.color);
        glGenRenderbuffers(1, &t.depth);
    }
    glBindTexture(GL_TEXTURE_2D, t.color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        log::error("renderer: render texture '" + log::printable(name) + "' incomplete");
        // Both maps drop the name, so published cannot offer a deleted texture. t refers to the
        // erased entry and must not be used after this.
        glDeleteFramebuffers(1, &t.fbo);
        glDeleteTextures(1, &t.color);
        glDeleteRenderbuffers(1, &t.depth);
        m.targets.erase(name);
        m.published.erase(name);
        return nullptr;
    }
    t.width = w;
    t.height = h;
    // Needed on a resize too: the texture id stays the same, but the published width and height
    // would be out of date.
    if (publish) m.published[name] = {t.color, w, h};
    return &t;
}

// The eight corners of a camera's view between view depths a and b, in world space.
std::array<Vec3, 8> sliceCorners(const Camera& cam, float a, float b) {
    const SceneObject& o = cam.gameObject();
    Vec3 pos = o.position();
    Quat rot = o.rotation();
    float aspect = cam.aspect();
    std::array<Vec3, 8> c;
    int i = 0;
    // Corners 0 to 3 lie at depth a and 4 to 7 at depth b.
    for (float d : {a, b}) {
        // Half the view's height at depth d. An orthographic view has the same height at both
        // ends; a perspective one with a 60 degree field of view has 5.77 at depth 10, and an
        // aspect of 16:9 makes hx about 10.26.
        float hy = cam.orthographic ? cam.orthographicSize
                                    : d * std::tan(cam.fieldOfView * kDeg2Rad * 0.5f);
        float hx = hy * aspect;
        for (float sy : {-1.0f, 1.0f})
            for (float sx : {-1.0f, 1.0f}) c[i++] = pos + rot * Vec3{sx * hx, sy * hy, d};
    }
    return c;
}

// Cascade matrices for the main camera; returns the number of cascades set up.
int fitCascades(Renderer::Impl& m, const Camera& cam, const RenderQueue& q, int count,
                float shadowDistance, ShadowProjection fit) {
    // Kept above zero because the logarithmic split divides by it.
    const float nearP = std::max(0.01f, cam.nearClipPlane);
    const float farP = std::min(shadowDistance, cam.farClipPlane);
    if (farP <= nearP || count <= 0) return 0;
    const Vec3 casterMin = q.casterMin(), casterMax = q.casterMax();
    // The queue leaves its caster box inside out when nothing casts a shadow. Returning 0 makes
    // drawShadows skip the whole pass.
    if (casterMin.x > casterMax.x) return 0;

    const Quat lightRot = Quat::lookRotation(-m.light.toLight, Vec3::up());
    // A rotation without a position: the orthographic box below does the placing. With its origin
    // fixed, the texel grid used for snapping stays put in the world while the light does not
    // turn.
    const Mat4 lightView = Mat4::view(Vec3{}, lightRot);
    // Lowest light-space z of any caster, so casters between the light and a slice still land
    // in that slice's map.
    float casterZ = 1e30f;
    // The bits of i pick a corner of the caster box: i = 5, binary 101, takes the highest x,
    // lowest y and highest z.
    for (int i = 0; i < 8; ++i) {
        Vec3 p{(i & 1) ? casterMax.x : casterMin.x, (i & 2) ? casterMax.y : casterMin.y,
               (i & 4) ? casterMax.z : casterMin.z};
        float z = lightView.transformPoint(p).z;
        casterZ = std::min(casterZ, z);
    }

    const int tile = count == 1 ? kTileSizeOne : kTileSizeMany;
    float prev = nearP;
    for (int i = 0; i < count; ++i) {
        // Split between logarithmic (detail near the eye) and uniform spacing.
        float f = static_cast<float>(i + 1) / count;
        // With near 1, far 100 and two cascades, the first split has f = 0.5, a logarithmic part
        // of 10 and a uniform part of 50.5, giving 0.6 * 10 + 0.4 * 50.5 = 26.2.
        float logSplit = nearP * std::pow(farP / nearP, f);
        float uniSplit = nearP + (farP - nearP) * f;
        // The last cascade takes farP itself, so rounding in pow cannot leave it short of the
        // shadow distance.
        float split = i == count - 1 ? farP : 0.6f * logSplit + 0.4f * uniSplit;
        auto corners = sliceCorners(cam, prev, split);
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        if (fit == ShadowProjection::StableFit) {
            // A sphere around the slice does not change size as the camera turns; snapping its
            // centre to whole texels keeps shadow edges from crawling as it moves.
            Vec3 centre{};
            for (auto& c : corners) centre += c / 8.0f;
            float radius = 0;
            for (auto& c : corners) radius = std::max(radius, kelm::distance(c, centre));
            // Rounds up to a sixteenth, so tiny float differences between frames do not change the
            // texel size: 10.01 becomes 10.0625.
            radius = std::ceil(radius * 16.0f) / 16.0f;
            Vec3 lc = lightView.transformPoint(centre);
            // World size of a map texel. A radius of 8 on a 1024 tile gives 0.015625, and a
            // light-space x of 3.02 then snaps down to 3.015625. Depth is not snapped, as it has
            // no texel grid.
            float texel = 2 * radius / tile;
            lc.x = std::floor(lc.x / texel) * texel;
            lc.y = std::floor(lc.y / texel) * texel;
            lo = {lc.x - radius, lc.y - radius, lc.z - radius};
            hi = {lc.x + radius, lc.y + radius, lc.z + radius};
        } else {
            // The other fit wraps the slice tightly in light space, which wastes less of the map,
            // but the box changes with the camera's direction and its texels move with it.
            for (auto& c : corners) {
                Vec3 l = lightView.transformPoint(c);
                lo = {std::min(lo.x, l.x), std::min(lo.y, l.y), std::min(lo.z, l.z)};
                hi = {std::max(hi.x, l.x), std::max(hi.y, l.y), std::max(hi.z, l.z)};
            }
        }
        // Smaller z is nearer the light, so this reaches back to the foremost caster even when it
        // stands outside the slice.
        float zNear = std::min(lo.z, casterZ) - 1.0f;
        // Receivers anywhere in the slice must fall inside the depth range, casters or not.
        float zFar = hi.z + 1.0f;
        if (zFar <= zNear + 0.01f) zFar = zNear + 0.01f;
        Mat4 proj = Mat4::orthographic(lo.x, hi.x, lo.y, hi.y, zNear, zFar);
        Cascade& c = m.cascades[i];
        c.viewProj = proj * lightView;
        // Cascades fill the atlas row by row, two to a row: cascade 2 goes to column 0 of row 1.
        int col = i % 2, row = i / 2;
        int cols = count > 1 ? 2 : 1, rows = count > 2 ? 2 : 1;
        c.px[0] = col * tile;
        c.px[1] = row * tile;
        c.px[2] = tile;
        c.px[3] = tile;
        float u0 = static_cast<float>(col) / cols, v0 = static_cast<float>(row) / rows;
        float du = 1.0f / cols, dv = 1.0f / rows;
        c.tile[0] = u0;
        c.tile[1] = v0;
        c.tile[2] = u0 + du;
        c.tile[3] = v0 + dv;
        // Maps clip space from -1..1 into this cascade's tile and depth into 0..1. For cascade 1
        // of 4, u0 and du are both 0.5, so x = -1 gives 0.75 - 0.25 = 0.5 and x = 1 gives 1. The
        // bottom row is left as a default Mat4 has it and must be 0 0 0 1.
        Mat4 bias;
        bias.at(0, 0) = 0.5f * du;
        bias.at(0, 3) = u0 + 0.5f * du;
        bias.at(1, 1) = 0.5f * dv;
        bias.at(1, 3) = v0 + 0.5f * dv;
        bias.at(2, 2) = 0.5f;
        bias.at(2, 3) = 0.5f;
        c.texture = bias * c.viewProj;
        // The box width divided by the tile size is one texel: a box 16 wide on a 1024 tile gives
        // an offset of about 0.023.
        c.normalOffset = (hi.x - lo.x) / tile * 1.5f;
        c.far = split;
        prev = split;
    }
    return count;
}

}  // namespace

namespace {

// Cameras by depth, the main camera (a screen camera), the frame's instances, the key light and
// the particles. Returns the camera that draws shadows (null: none).
Camera* gatherFrame(Renderer::Impl& m, World& world, RenderQueue& q) {
    world.findObjectsOfExactType(m.cameras);
    // The camera and light lists hold raw pointers and are filled again on each call, so they are
    // meant for this frame alone.
    m.cameras.erase(std::remove_if(m.cameras.begin(), m.cameras.end(),
                                   [](Camera* c) { return !c->enabled() || !c->owner(); }),
                    m.cameras.end());
    // Lower depth draws first; cameras of equal depth keep the order in which the world listed
    // them.
    std::stable_sort(m.cameras.begin(), m.cameras.end(),
                     [](Camera* a, Camera* b) { return a->depth < b->depth; });
    Camera* mainCam = Camera::main();
    // A main camera that draws into a texture does not count as the screen's view; the screen
    // camera of lowest depth stands in. With neither, the queue is built without a viewer, so it
    // does no back-to-front sort and drawShadows draws nothing.
    if (mainCam && !mainCam->targetTexture.empty()) mainCam = nullptr;
    if (!mainCam)
        for (Camera* c : m.cameras)
            if (c->targetTexture.empty()) {
                mainCam = c;
                break;
            }

    // Blended instances are sorted for this one viewer, and the other cameras draw them in the
    // same order.
    q.build(world, mainCam);

    // Starts from the defaults each frame, so a light that was removed or disabled does not
    // linger.
    m.light = KeyLight{};
    world.findObjectsOfExactType(m.lights);
    for (Light* l : m.lights) {
        // The first enabled directional light wins; the loop ends with it and later ones have no
        // effect.
        if (!l->enabled() || !l->owner() || l->type != LightType::Directional) continue;
        m.light.toLight = -l->gameObject().forward();
        // A negative intensity counts as zero. There is no upper limit, so an intensity of 1.5
        // turns a channel of 0.8 into 1.2.
        float k = std::max(0.0f, l->intensity);
        m.light.color = {l->color.r * k, l->color.g * k, l->color.b * k, 1};
        m.light.shadows = l->shadows;
        break;
    }

    m.particles.clear();
    // Nearly invisible particles and those without size are left out, and a NaN alpha or size
    // fails these tests as well. The rest are not sorted by distance; they blend in the order
    // their systems hold them.
    if (auto* fx = world.findSystem<FxSystem>())
        for (ParticleSystem* ps : fx->systems())
            for (const Particle& p : ps->particles())
                if (p.color.a > 0.003f && p.size > 0)
                    m.particles.push_back({{p.position.x, p.position.y, p.position.z, p.size},
                                           {p.color.r, p.color.g, p.color.b, clamp01(p.color.a)}});
    return mainCam;
}

// Instances and particles into their streaming buffers, grown by doubling (orphaned each frame).
void uploadInstances(Renderer::Impl& m, const RenderQueue& q) {
    // Each run straight from where the queue made it: one copy of the frame, the driver's.
    glBindBuffer(GL_ARRAY_BUFFER, m.instanceVbo);
    // Room for at least one instance, so an empty frame still gives the buffer real storage.
    size_t bytes = std::max<size_t>(q.stats().instances, 1) * sizeof(InstanceData);
    // Doubles, or jumps straight to the need when that is larger: from 1000 bytes, a need of 1100
    // gives 2000 and a need of 5000 gives 5000.
    if (bytes > m.instanceCapacity) m.instanceCapacity = std::max(bytes, m.instanceCapacity * 2);
    // Passing null asks for new storage, so the driver need not wait for draws that still read the
    // last frame's data.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.instanceCapacity), nullptr,
                 GL_STREAM_DRAW);
    // Runs and batches count their `first` in the same laid-out order, so a run copied to r.first
    // lies where bindInstances will look for it.
    for (const RenderQueue::Run& r : q.runs())
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(r.first * sizeof(InstanceData)),
                        static_cast<GLsizeiptr>(r.count * sizeof(InstanceData)), r.data);
    // With no particles the buffer keeps its old contents; drawCamera makes the same test and does
    // not draw from it.
    if (!m.particles.empty()) {
        glBindBuffer(GL_ARRAY_BUFFER, m.particleVbo);
        size_t pb = m.particles.size() * sizeof(ParticleInstance);
        if (pb > m.particleCapacity) m.particleCapacity = std::max(pb, m.particleCapacity * 2);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.particleCapacity), nullptr,
                     GL_STREAM_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(pb), m.particles.data());
    }
}

// The shadow casters of the main camera's view into the cascades of the shadow atlas.
void drawShadows(Renderer::Impl& m, Camera* mainCam, const RenderQueue& q, RenderStats& st) {
    m.activeCascades = 0;
    const int wantCascades = QualitySettings::shadowCascades();
    const float shadowDist = QualitySettings::shadowDistance();
    // The atlas test comes last so that no texture is allocated while shadows are turned off or no
    // screen camera exists.
    if (mainCam && wantCascades > 0 && shadowDist > 0 && m.light.shadows &&
        ensureShadowAtlas(m, wantCascades))
        m.activeCascades = fitCascades(m, *mainCam, q, wantCascades, shadowDist,
                                       QualitySettings::shadowProjection());
    if (m.activeCascades > 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, m.shadowFbo);
        // glClear obeys both the scissor box and the depth mask, so these are set first; otherwise
        // depths from the last frame could remain in the atlas.
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, m.shadowW, m.shadowH);
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDisable(GL_BLEND);
        // Both sides cast, so flat shapes such as planes and quads throw a shadow whichever way
        // they face the light.
        glDisable(GL_CULL_FACE);
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Pushes the stored depths a little away from the light, so a lit surface does not shadow
        // itself through rounding.
        glPolygonOffset(1.5f, 3.0f);
        glUseProgram(m.shadow.id);
        for (int c = 0; c < m.activeCascades; ++c) {
            const Cascade& cs = m.cascades[c];
            // The viewport alone keeps a cascade inside its tile, because triangles are clipped to
            // the view volume that it maps there.
            glViewport(cs.px[0], cs.px[1], cs.px[2], cs.px[3]);
            setMat(m.shadowViewProj, cs.viewProj);
            for (const DrawBatch& b : q.batches()) {
                // Casters come first within a batch, so drawing shadowCasters instances from
                // b.first takes exactly those: with 50 instances and 30 casters, the last 20 are
                // left out.
                if (b.material != MaterialClass::Opaque || b.shadowCasters == 0) continue;
                const Mesh& mesh = m.meshes[static_cast<int>(b.mesh)];
                glBindVertexArray(mesh.vao);
                m.bindInstances(b.first);
                glDrawArraysInstanced(GL_TRIANGLES, 0, mesh.vertices,
                                      static_cast<GLsizei>(b.shadowCasters));
                ++st.shadowDrawCalls;
            }
        }
        // The offset would otherwise carry over into the cameras' passes and shift their depths.
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    st.shadowCascades = m.activeCascades;

}

// One material class of the queue, one instanced draw per batch.
void drawBatches(Renderer::Impl& m, const RenderQueue& q, const Camera& cam, MaterialClass mat,
                 RenderStats& st) {
    auto& su = m.su;
    for (const DrawBatch& b : q.batches()) {
        if (b.material != mat) continue;
        const Mesh& mesh = m.meshes[static_cast<int>(b.mesh)];
        // Goes to the program in use, so the scene program must be current when this is called;
        // drawCamera switches back to it after the sky and the particles.
        glUniform1i(su.unlit, b.unlit ? 1 : 0);
        glBindVertexArray(mesh.vao);
        m.bindInstances(b.first);
        glDrawArraysInstanced(GL_TRIANGLES, 0, mesh.vertices, static_cast<GLsizei>(b.count));
        ++st.drawCalls;
        // Instances and triangles are counted for screen cameras only, while draw calls count for
        // render-texture cameras too.
        if (cam.targetTexture.empty()) {
            st.instances += b.count;
            st.triangles += static_cast<uint64_t>(b.count) * (mesh.vertices / 3);
        }
    }
}

// One camera into the bound framebuffer: clear, opaque world, sky, blended world, particles,
// overlays.
void drawCamera(Renderer::Impl& m, const RenderQueue& q, const Camera& cam, Rect vp,
                bool withShadows, RenderStats& st) {
    // Draws into whatever framebuffer the caller has bound, and relies on uploadInstances and
    // drawShadows having run for this frame.
    const SceneObject& o = cam.gameObject();
    const Mat4 view = cam.viewMatrix();
    const Mat4 proj = cam.projectionMatrix();
    const Mat4 vpM = proj * view;
    const Vec3 eye = o.position();
    const Vec3 fwd = o.forward();
    GLint x = static_cast<GLint>(std::lround(vp.x)), y = static_cast<GLint>(std::lround(vp.y));
    GLsizei w = static_cast<GLsizei>(std::lround(vp.width)),
            h = static_cast<GLsizei>(std::lround(vp.height));
    // An empty rectangle returns before any GL state changes and is not counted as a camera.
    if (w <= 0 || h <= 0) return;
    glViewport(x, y, w, h);
    // glClear ignores the viewport but obeys the scissor, so this keeps one camera from wiping the
    // part of the screen that belongs to another.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glDepthMask(GL_TRUE);
    const Color bg = cam.backgroundColor;
    switch (cam.clearFlags) {
        case CameraClear::Sky:
        case CameraClear::Color:
            glClearColor(bg.r, bg.g, bg.b, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            break;
        // Keeps the colours already drawn but forgets their depth, so this camera's objects appear
        // on top of them.
        case CameraClear::Depth:
            glClear(GL_DEPTH_BUFFER_BIT);
            break;
        case CameraClear::Nothing:
            break;
    }
    ++st.cameras;

    glUseProgram(m.scene.id);
    auto& su = m.su;
    setMat(su.viewProj, vpM);
    setVec3(su.eye, eye);
    setVec3(su.viewForward, fwd);
    setVec3(su.toLight, m.light.toLight);
    setRgb(su.lightColor, m.light.color);
    setRgb(su.ambient, RenderSettings::ambientLight());
    const Color horizon = skyHorizon(bg);
    // The haze shares the sky's horizon colour, so distant ground merges with it. A far plane at
    // 100 gives a haze range of 30 to 100, and one at 1000 gives 50 to 320.
    setRgb(su.haze, horizon);
    // Aerial haze: distant ground fades into the horizon colour well before the far plane.
    glUniform2f(su.hazeRange, std::min(50.0f, cam.farClipPlane * 0.3f),
                std::min(cam.farClipPlane, 320.0f));
    // The cascades are fitted to the main camera's view and would not cover another one, so other
    // cameras are drawn unshadowed.
    int cascades = withShadows ? m.activeCascades : 0;
    glUniform1i(su.cascades, cascades);
    if (cascades > 0) {
        float mats[16 * kMaxCascades] = {};
        float tiles[4 * kMaxCascades] = {};
        // Slots past the active cascades keep 1e30, beyond the far depth of any real cascade.
        float far[4] = {1e30f, 1e30f, 1e30f, 1e30f};
        float offs[4] = {};
        for (int i = 0; i < cascades; ++i) {
            std::memcpy(&mats[16 * i], m.cascades[i].texture.m, sizeof(float) * 16);
            std::memcpy(&tiles[4 * i], m.cascades[i].tile, sizeof(float) * 4);
            far[i] = m.cascades[i].far;
            offs[i] = m.cascades[i].normalOffset;
        }
        glUniformMatrix4fv(su.shadowMat, kMaxCascades, GL_FALSE, mats);
        glUniform4fv(su.tile, kMaxCascades, tiles);
        glUniform4fv(su.cascadeFar, 1, far);
        glUniform4fv(su.normalOffset, 1, offs);
        // One texel along the atlas's longer side; that side is 2048 in each layout
        // ensureShadowAtlas can make.
        glUniform1f(su.shadowTexel, 1.0f / static_cast<float>(std::max(m.shadowW, m.shadowH)));
        glUniform1f(su.shadowFade, m.cascades[cascades - 1].far);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m.shadowTex);
    }
    glUniform1i(su.shadowMap, 0);


    // Depth, blend and cull state are set in full here, because the shadow pass and a camera drawn
    // earlier both leave culling off, and the latter leaves the depth test off too.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    drawBatches(m, q, cam, MaterialClass::Opaque, st);

    if (cam.clearFlags == CameraClear::Sky) {
        // After the opaque world, so the depth test skips every pixel already covered.
        glUseProgram(m.sky.id);
        setMat(m.ku.invViewProj, vpM.inverse());
        setRgb(m.ku.zenith, skyZenith(bg));
        setRgb(m.ku.horizon, horizon);
        setVec3(m.ku.toLight, m.light.toLight);
        setRgb(m.ku.sun, m.light.color);
        // The clear leaves depth at 1, the far end of the range; a sky at that same depth passes
        // with GL_LEQUAL but would be rejected by GL_LESS.
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        glDisable(GL_CULL_FACE);
        glBindVertexArray(m.skyVao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        ++st.drawCalls;
        glDepthFunc(GL_LESS);
        // Uniform values stay with their program, so switching back is enough and the scene's
        // values need no second upload.
        glUseProgram(m.scene.id);
    }

    glEnable(GL_BLEND);
    // Colour mixes by source alpha, but alpha itself is added at full weight so an opaque target
    // stays opaque: 0.5 over 1 gives 0.5 + 0.5 = 1, where the plain factors would give 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Depth is still tested but no longer written: opaque objects hide blended ones, while blended
    // ones do not cut holes in each other.
    glDepthMask(GL_FALSE);
    glEnable(GL_CULL_FACE);
    drawBatches(m, q, cam, MaterialClass::Blended, st);

    if (!m.particles.empty()) {
        glUseProgram(m.particle.id);
        setMat(m.pu.viewProj, vpM);
        // The camera's own right and up axes let the quads be spread to face it, so they are set
        // again for each camera.
        setVec3(m.pu.right, o.right());
        setVec3(m.pu.up, o.up());
        glDisable(GL_CULL_FACE);
        glBindVertexArray(m.particleVao);
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4,
                              static_cast<GLsizei>(m.particles.size()));
        ++st.drawCalls;
        if (cam.targetTexture.empty())
            st.particles += static_cast<uint32_t>(m.particles.size());
        glUseProgram(m.scene.id);
        glEnable(GL_CULL_FACE);
    }

    // Overlays ignore depth and appear over the world and the particles, in the order the queue
    // sorted them.
    glDisable(GL_DEPTH_TEST);
    drawBatches(m, q, cam, MaterialClass::Overlay, st);

    // A later clear needs the depth mask on, and the blit in resolveMsaa would be cut to this
    // camera's rectangle if the scissor stayed on.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
}

// The anti-aliased picture into the window.
void resolveMsaa(Renderer::Impl& m, int width, int height) {
    if (epoxy_is_desktop_gl()) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m.msaaFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Blitting from a multisampled to a single-sampled framebuffer merges the samples of each
        // pixel; the two rectangles must be the same size.
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    } else {
        // GLES resolves only into the very same format, and the window's may lack alpha:
        // resolve into an RGBA8 texture first, then copy that to the window.
        Target* r =
            ensureTarget(m, kResolveTarget, width, height, false);  // rebinds framebuffers
        if (r) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m.msaaFbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r->fbo);
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
            // Both sides are single-sampled now, so this copy is free of the same-format rule that
            // the resolve has.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, r->fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        }
    }
}

// Each kind of GL error once.
void reportGlErrors(Renderer::Impl& m) {
    // GL may hold more than one error flag, so this reads until none is left. Codes already seen
    // are dropped silently, and the list lasts across frames, so a fault repeated every frame does
    // not flood the log.
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        if (std::find(m.warnedErrors.begin(), m.warnedErrors.end(), e) != m.warnedErrors.end())
            continue;
        m.warnedErrors.push_back(e);
        log::error("renderer: GL error 0x" + [e] {
            char b[16];
            std::snprintf(b, sizeof b, "%04x", e);
            return std::string(b);
        }());
    }
}

}  // namespace

// 1. gather (cameras, queue, light, particles), 2. upload, 3. shadows, 4. render-texture
// cameras, 5. screen cameras (into the anti-aliased target when on), 6. resolve, 7. errors.
void Renderer::render(World& world, int width, int height) {
    Impl& m = *impl_;
    // Cleared before the early return, so a call that draws nothing reports zeros and not the last
    // frame's numbers.
    stats_ = {};
    if (!m.ready || width <= 0 || height <= 0) return;
    const auto t0 = Clock::now();
    Camera* mainCam = gatherFrame(m, world, queue_);
    stats_.prepareMs = msSince(t0);
    const auto t1 = Clock::now();

    uploadInstances(m, queue_);
    drawShadows(m, mainCam, queue_, stats_);

    // Render textures are finished before the first screen camera draws.
    for (Camera* c : m.cameras) {
        if (c->targetTexture.empty()) continue;
        int tw = std::clamp(c->targetWidth, 1, 8192), th = std::clamp(c->targetHeight, 1, 8192);
        // The size is clamped to 1..8192 above, so a zero or negative request still yields a valid
        // texture. A target that cannot be made skips just its own camera.
        Target* t = ensureTarget(m, c->targetTexture, tw, th);
        if (!t) continue;
        glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
        drawCamera(m, queue_, *c, c->pixelRect(), false, stats_);
    }

    int samples = QualitySettings::antiAliasing();
    // Asking for 8 samples where the driver allows 4 draws with 4, and the warning is logged once
    // per Renderer, not per frame.
    if (samples > m.maxSamples) {
        if (!m.warnedSamples)
            log::warn("renderer: " + std::to_string(samples) + "x anti-aliasing capped at " +
                      std::to_string(m.maxSamples) + "x by the driver");
        m.warnedSamples = true;
        samples = m.maxSamples;
    }
    // If the multisampled target cannot be made, the frame goes straight to the window without
    // anti-aliasing. ensureMsaa may leave framebuffer 0 bound, so the bind has to follow it.
    const bool msaa = samples > 1 && ensureMsaa(m, width, height, samples);
    glBindFramebuffer(GL_FRAMEBUFFER, msaa ? m.msaaFbo : 0);
    stats_.msaaSamples = msaa ? samples : 0;

    bool drewScreen = false;
    for (Camera* c : m.cameras) {
        if (!c->targetTexture.empty()) continue;
        // Applies to the first screen camera only: a swapped window buffer or new multisampled
        // storage has undefined contents, while later cameras have a finished picture beneath
        // them.
        if (!drewScreen && c->clearFlags != CameraClear::Sky &&
            c->clearFlags != CameraClear::Color) {
            // The lowest camera keeps "whatever was there": make that a defined colour.
            glDisable(GL_SCISSOR_TEST);
            glViewport(0, 0, width, height);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
        drawCamera(m, queue_, *c, c->pixelRect(), c == mainCam, stats_);
        drewScreen = true;
    }
    // With no screen camera the window still gets a defined colour over its whole area.
    if (!drewScreen) {
        const Color bg = kDefaultBackground;
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, width, height);
        glClearColor(bg.r, bg.g, bg.b, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (msaa) resolveMsaa(m, width, height);
    // Leaves the window's framebuffer bound with a full viewport and no program or vertex array,
    // for whatever draws next.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glViewport(0, 0, width, height);
    // The total takes in the shadow draws, which also stay available as a separate figure.
    stats_.drawCalls += stats_.shadowDrawCalls;
    reportGlErrors(m);
    // CPU time spent issuing GL calls; the GPU may still be working on the frame.
    stats_.submitMs = msSince(t1);
    ++m.framesDrawn;
}

namespace {

// Reads the bound read framebuffer into a top-down, opaque picture.
bool readBound(int width, int height, Picture& out) {
    // Filled locally and moved out at the end, so out keeps its old contents if the read fails.
    Picture img;
    img.width = width;
    img.height = height;
    img.rgba.resize(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
    // Callers empty the error queue first, so an error found here comes from this read.
    if (glGetError() != GL_NO_ERROR) return false;
    // GL rows run bottom-up; pictures run top-down. The window has no use for alpha.
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<std::uint8_t> tmp(row);
    // Swaps rows from both ends inwards: with 5 rows, 0 changes with 4 and 1 with 3, and row 2
    // stays.
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* a = &img.rgba[y * row];
        std::uint8_t* b = &img.rgba[(height - 1 - y) * row];
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    out = std::move(img);
    return true;
}

}  // namespace

// Reads the back buffer, so call it after render and before the window swaps; its contents are
// undefined after that. Errors pending beforehand are discarded and do not reach reportGlErrors.
bool Renderer::readPixels(int width, int height, Picture& out) const {
    if (!impl_->ready || width <= 0 || height <= 0) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    return readBound(width, height, out);
}

// Looks the name up without creating anything, and takes the size from the target itself. An
// unknown name returns false.
bool Renderer::readTarget(const std::string& name, Picture& out) const {
    auto it = impl_->targets.find(name);
    if (!impl_->ready || it == impl_->targets.end()) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, it->second.fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    bool ok = readBound(it->second.width, it->second.height, out);
    // Unbound whether or not the read worked, so later reads do not pick up this target by
    // accident.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return ok;
}

std::string Renderer::describeApplied() const {
    const Impl& m = *impl_;
    std::string s =
        "renderer: " + m.glVersion + ", up to " + std::to_string(m.maxSamples) + "x anti-aliasing";
    // framesDrawn counts frames that ran to the end of render, while stats_ is cleared at the
    // start of each call. After a call with an empty window size the text therefore says "off" for
    // both anti-aliasing and shadows.
    if (!m.framesDrawn) return s + "; no frame drawn yet";
    s += "; last frame: anti-aliasing " +
         (stats_.msaaSamples ? std::to_string(stats_.msaaSamples) + "x" : std::string("off"));
    s += ", shadows " +
         (stats_.shadowCascades
              ? std::to_string(stats_.shadowCascades) + " cascade(s) in a " +
                    std::to_string(m.shadowW) + "x" + std::to_string(m.shadowH) + " map"
              : std::string("off"));
    return s;
}

}  // namespace kelm
