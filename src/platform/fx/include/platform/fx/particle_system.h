// ParticleSystem: a simple emitter of billboard particles, set up by designer fields.
//
// Emission: a system plays in cycles of `duration` seconds. At the start of each cycle it emits
// `burst` particles at once, and during the cycle `rate` particles per second. Without `loop` it
// emits one cycle and then stops emitting; with `loop` the cycles repeat until stop().
// Particles start at a point of the shape (in the object's frame: its position, rotation and
// scale at the moment of emission), fly along a random direction within `spread` degrees of the
// object's forward axis (+z) at `startSpeed`, fall with `gravity` and die after `lifetime`
// seconds. Size and colour go linearly from start to end over each particle's life. Particles
// live in world space: moving the object afterwards does not move them.
//
// Time: simulated in scaled time by FxSystem (engine-advance phase); everything stands still
// while the time scale is 0.
//
// Playing: play() starts emitting (from a fresh cycle; it does nothing while already emitting).
// stop() ends emission at once; particles in flight live out their lifetime. isPlaying() is true
// from play() until emission has ended AND the last particle has died — so a stopped effect reads
// as playing while its last particles fade. clear() removes every particle at once.
// With playOnAwake the system starts each time it becomes enabled and active.
//
// Caps: at most `maxParticles` live particles per system (1..kMaxParticlesPerSystem); new ones
// beyond the cap are not emitted. FxSystem also caps the total across a world.
//
// Limits: no textures, sub-emitters, collisions, noise or curves (linear start to end only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/type_registry.h"

namespace kelm {

enum class ParticleShape : uint8_t { Point, Sphere, Box };

// One live particle. The renderer draws position, size and colour as a camera-facing square.
struct Particle {
    Vec3 position;
    float size = 1;  // world units, edge of the square
    Color color;
    Vec3 velocity;  // world units per second
    float age = 0;  // seconds
    float lifetime = 1;
};

class FxSystem;

class ParticleSystem : public Component {
public:
    static void describe(TypeBuilder<ParticleSystem>& t);  // its content fields and methods
    static constexpr int kMaxParticlesPerSystem = 2000;

    // --- designer fields ---
    bool playOnAwake = true;
    bool loop = false;
    float duration = 1;    // seconds per emission cycle, > 0 (0.01 at least)
    float rate = 10;       // particles per second during a cycle, 0..10000
    int burst = 0;         // particles at the start of each cycle, 0..kMaxParticlesPerSystem
    float lifetime = 1;    // seconds, > 0 (0.01 at least)
    float startSpeed = 2;  // world units per second
    float spread = 25;     // cone half-angle in degrees around +z, 0..180 (180: every direction)
    float gravity = 0;     // world units per second², pulling down (negative lifts, as smoke)
    float startSize = 0.3f;
    float endSize = 0.3f;
    Color startColor = Color::white();
    Color endColor = {1, 1, 1, 0};
    ParticleShape shape = ParticleShape::Point;
    Vec3 shapeSize = {1, 1, 1};  // sphere: x is the radius; box: full edge lengths
    int maxParticles = 200;      // 1..kMaxParticlesPerSystem
    uint32_t seed = 0;  // 0: a seed from the order systems went live; read at first emission

    ParticleSystem() = default;
    // A copy keeps the fields and is not playing and has no particles.
    ParticleSystem(const ParticleSystem& o);

    void play();
    void stop();
    void clear();
    bool isPlaying() const { return emitting_ || !particles_.empty(); }
    bool isEmitting() const { return emitting_; }

    const std::vector<Particle>& particles() const { return particles_; }
    size_t particleCount() const { return particles_.size(); }

    // One simulation step of `dt` scaled seconds; emission may add at most `budget` particles.
    // Returns how many it emitted. Called by FxSystem; tests may call it directly.
    size_t simulate(float dt, size_t budget = SIZE_MAX);

    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

    // Asks the cache for the playing state (and with `all`, the designer fields a step reads)
    // ahead of a use, in a pass over thousands of systems scattered in memory. Changes nothing.
    void prefetch(bool all = false) const {
        if (all) {
            __builtin_prefetch(&playOnAwake);
            __builtin_prefetch(&endColor);
        }
        __builtin_prefetch(&particles_);
        __builtin_prefetch(&emitting_);
    }
    // Where the playing state lies (for a later prefetch).
    const void* hotData() const { return &emitting_; }

private:
    friend class FxSystem;
    void emit(size_t n);
    float rand01();
    void counted(size_t before);  // tells the system how the particle count moved

    // What every frame reads first, together at the front of the object's own fields.
    std::vector<Particle> particles_;
    bool emitting_ = false;
    FxSystem* fx_ = nullptr;  // the system this is registered with (it outlives registration)
    float cycleTime_ = 0;   // seconds into the current cycle
    double emitCarry_ = 0;  // fractional particles owed by `rate`
    bool burstPending_ = false;
    uint64_t rng_ = 0;
    uint32_t autoSeed_ = 0;
    size_t systemIndex_ = SIZE_MAX;
};

// Shapes in content: "point", "sphere", "box".
template <>
struct Codec<ParticleShape> {
    static void read(const json& v, ParticleShape& out, LoadContext&);
    static json write(const ParticleShape& v);
};

}  // namespace kelm
