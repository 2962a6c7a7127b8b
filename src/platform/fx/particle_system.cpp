/*
 * Runs one particle emitter. onEnable() registers it with the world's FxSystem, while play() and
 * stop() only switch emission state; particles are moved, retired and added in simulate(). A step
 * first ages the existing particles, then walks through the emission cycles and calls emit() for
 * the whole particles owed. clear() and counted() keep the particle total shared through FxSystem
 * in line with this system's own count. Emission settings such as rate and duration are clamped
 * where they are used.
 */
#include "platform/fx/particle_system.h"

#include <algorithm>
#include <cmath>

#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/fx/fx_system.h"

namespace kelm {

namespace {

// NaN is caught before the clamp because it compares false with both bounds and would come out
// unchanged. Infinity gives the fallback too, not the upper bound: an infinite lifetime becomes 1,
// not 1e6.
float sane(float v, float lo, float hi, float fallback) {
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, lo, hi);
}
}  // namespace

// Names the designer fields one by one so that fx_, systemIndex_ and the playing state start at
// their defaults; copying those would make the copy look registered in the original's slot. A new
// designer field must be added here, or copies get its default.
ParticleSystem::ParticleSystem(const ParticleSystem& o)
    : Component(o),
      playOnAwake(o.playOnAwake),
      loop(o.loop),
      duration(o.duration),
      rate(o.rate),
      burst(o.burst),
      lifetime(o.lifetime),
      startSpeed(o.startSpeed),
      spread(o.spread),
      gravity(o.gravity),
      startSize(o.startSize),
      endSize(o.endSize),
      startColor(o.startColor),
      endColor(o.endColor),
      shape(o.shape),
      shapeSize(o.shapeSize),
      maxParticles(o.maxParticles),
      seed(o.seed) {}

void ParticleSystem::play() {
    if (emitting_) return;
    emitting_ = true;
    cycleTime_ = 0;
    emitCarry_ = 0;
    // The burst is only noted here and emitted by the next step, so a stop() before that step
    // cancels it.
    burstPending_ = true;
    if (fx_) fx_->markLive(this);
}

void ParticleSystem::stop() {
    emitting_ = false;
    burstPending_ = false;
    emitCarry_ = 0;
}

void ParticleSystem::clear() {
    if (fx_) fx_->liveParticles_ -= particles_.size();
    particles_.clear();
}

// Call once after a change, with the count from before it: a world total of 500, with 40 here
// before and 55 after, becomes 515.
void ParticleSystem::counted(size_t before) {
    if (fx_) fx_->liveParticles_ = fx_->liveParticles_ - before + particles_.size();
}

float ParticleSystem::rand01() {
    // xorshift64*: cheap, and private to this system so effects never disturb the game's random
    // sequence (battles stay identical for a seed whatever effects are shown).
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    // The top 24 of the 64 bits, divided by 2^24, fit a float exactly, so the result is at least 0
    // and below 1.
    return static_cast<float>((rng_ * 2685821657736338717ull) >> 40) / static_cast<float>(1u << 24);
}

void ParticleSystem::emit(size_t n) {
    if (n == 0) return;
    // Seeded on first use, so a seed set after the system went live still counts.
    if (rng_ == 0)
        rng_ = static_cast<uint64_t>(seed ? seed : (autoSeed_ ? autoSeed_ : 0x9E3779B9u)) *
                   0x9E3779B97F4A7C15ull |
               1;
    // The pose is read once for the whole batch. Directions use only the rotation, so the object's
    // scale moves start points but does not change speed.
    SceneObject* o = owner();
    Mat4 toWorld = o ? o->localToWorldMatrix() : Mat4::identity();
    Quat rot = o ? o->rotation() : Quat::identity();
    const float life = sane(lifetime, 0.01f, 1e6f, 1);
    const float speed = sane(startSpeed, -1e4f, 1e4f, 0);
    const float cosMax = std::cos(sane(spread, 0, 180, 0) * kPi / 180);
    const Vec3 extent = {sane(shapeSize.x, 0, 1e4f, 0), sane(shapeSize.y, 0, 1e4f, 0),
                         sane(shapeSize.z, 0, 1e4f, 0)};
    for (size_t i = 0; i < n; ++i) {
        Vec3 local{};
        if (shape == ParticleShape::Sphere) {
            float ct = 2 * rand01() - 1, st = std::sqrt(std::max(0.f, 1 - ct * ct)),
                  ph = 2 * kPi * rand01();
            // The cube root fills the volume evenly: a draw of 0.125 gives half the radius, within
            // which lies an eighth of the sphere.
            float r = extent.x * std::cbrt(rand01());
            local = Vec3{st * std::cos(ph), st * std::sin(ph), ct} * r;
        } else if (shape == ParticleShape::Box) {
            local = {(rand01() - 0.5f) * extent.x, (rand01() - 0.5f) * extent.y,
                     (rand01() - 0.5f) * extent.z};
        }
        // Uniform over the cap of the unit sphere within the cone around +z.
        float ct = 1 - rand01() * (1 - cosMax);
        float st = std::sqrt(std::max(0.f, 1 - ct * ct)), ph = 2 * kPi * rand01();
        Vec3 dir = rot * Vec3{st * std::cos(ph), st * std::sin(ph), ct};
        Particle p;
        p.position = toWorld.transformPoint(local);
        p.velocity = dir * speed;
        p.lifetime = life;
        p.size = startSize;
        p.color = startColor;
        particles_.push_back(p);
    }
}

size_t ParticleSystem::simulate(float dt, size_t budget) {
    if (!(dt > 0)) return 0;  // frozen (or a broken delta): nothing moves

    const size_t before = particles_.size();
    // Existing particles age, fall and fade; the dead leave.
    const float g = sane(gravity, -1e4f, 1e4f, 0);
    size_t w = 0;
    for (size_t i = 0; i < particles_.size(); ++i) {
        Particle p = particles_[i];
        p.age += dt;
        if (p.age >= p.lifetime) continue;
        p.velocity.y -= g * dt;
        p.position += p.velocity * dt;
        float t = p.age / p.lifetime;
        p.size = lerp(startSize, endSize, t);
        p.color = lerp(startColor, endColor, t);
        // Survivors close the gaps left by the dead and keep their order; w never passes i.
        particles_[w++] = p;
    }
    particles_.resize(w);

    if (!emitting_) {
        counted(before);
        return 0;
    }
    const size_t cap = static_cast<size_t>(std::clamp(maxParticles, 1, kMaxParticlesPerSystem));
    const float cycle = sane(duration, 0.01f, 1e6f, 1);
    const float perSecond = sane(rate, 0, 10000, 0);
    auto room = [&] {
        // With a cap of 200, 195 alive and a budget of 20, this gives 5. The comparison prevents
        // an unsigned wrap when maxParticles drops below the live count.
        return std::min(budget, cap > particles_.size() ? cap - particles_.size() : 0);
    };
    size_t emitted = 0;
    auto emitUpTo = [&](size_t n) {
        size_t k = std::min(n, room());
        emit(k);
        emitted += k;
        budget -= k;
    };

    // One step may span the end of a cycle (long frames, short cycles): walk through it.
    // More than a few cycles in one step only happens with a broken delta; the cap bounds the work.
    float left = dt;
    // With loop, a 0.5 s cycle and a 1.2 s step make three passes, of 0.5, 0.5 and 0.2, each
    // starting with a burst.
    for (int cycles = 0; emitting_ && cycles < 64; ++cycles) {
        if (burstPending_) {
            burstPending_ = false;
            emitUpTo(static_cast<size_t>(std::clamp(burst, 0, kMaxParticlesPerSystem)));
        }
        float step = std::min(left, cycle - cycleTime_);
        // At rate 10 and 0.016 s per step, 0.16 is added each time; the seventh step reaches 1.12,
        // emits one and keeps 0.12. Owed particles leave the carry even when room() refuses them,
        // so a full system saves up no later flood.
        emitCarry_ += static_cast<double>(perSecond) * step;
        size_t owed = static_cast<size_t>(emitCarry_);
        emitCarry_ -= static_cast<double>(owed);
        emitUpTo(owed);
        cycleTime_ += step;
        left -= step;
        if (cycleTime_ < cycle) break;
        cycleTime_ = 0;
        if (loop) {
            burstPending_ =
                true;  // when the next cycle begins: later in this step, or the next one
            if (left <= 0) break;
        } else {
            emitting_ = false;
        }
    }
    counted(before);
    return emitted;
}

void ParticleSystem::onEnable() {
    FxSystem& fx = world().system<FxSystem>();
    // Drawn once and kept, so enabling again takes no further number from the shared counter.
    if (autoSeed_ == 0) autoSeed_ = fx.nextSeed();
    fx.add(this);
    if (playOnAwake) play();
}

void ParticleSystem::onDisable() {
    // clear() comes before remove(), so the particles leave the world total while this is still
    // registered.
    stop();
    clear();
    if (auto* fx = world().findSystem<FxSystem>()) fx->remove(this);
}

void ParticleSystem::onDestroy() {
    if (auto* fx = world().findSystem<FxSystem>()) fx->remove(this);
}

void Codec<ParticleShape>::read(const json& v, ParticleShape& out, LoadContext&) {
    // Names match exactly, case included; an unknown one throws and leaves out unchanged.
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s == "point") return void(out = ParticleShape::Point);
        if (s == "sphere") return void(out = ParticleShape::Sphere);
        if (s == "box") return void(out = ParticleShape::Box);
        throw FieldError("unknown particle shape '" + s + "' (point, sphere, box)");
    }
    detail::badType("a particle shape (\"point\", \"sphere\" or \"box\")", v);
}

json Codec<ParticleShape>::write(const ParticleShape& v) {
    switch (v) {
        case ParticleShape::Sphere:
            return "sphere";
        case ParticleShape::Box:
            return "box";
        default:
            return "point";
    }
}

// These limits are looser than what a step uses: a duration of 0 is non-negative, and simulate()
// then runs it as 0.01.
void ParticleSystem::describe(TypeBuilder<ParticleSystem>& t) {
    t.field("playOnAwake", &ParticleSystem::playOnAwake)
        .field("loop", &ParticleSystem::loop)
        .field("duration", &ParticleSystem::duration, limits::kNonNegative)
        .field("rate", &ParticleSystem::rate, limits::kNonNegative)
        .field("burst", &ParticleSystem::burst, limits::kNonNegative)
        .field("lifetime", &ParticleSystem::lifetime, limits::kNonNegative)
        .field("startSpeed", &ParticleSystem::startSpeed)
        .field("spread", &ParticleSystem::spread, limits::range(0, 180))
        .field("gravity", &ParticleSystem::gravity)
        .field("startSize", &ParticleSystem::startSize, limits::kNonNegative)
        .field("endSize", &ParticleSystem::endSize, limits::kNonNegative)
        .field("startColor", &ParticleSystem::startColor)
        .field("endColor", &ParticleSystem::endColor)
        .field("shape", &ParticleSystem::shape)
        .field("shapeSize", &ParticleSystem::shapeSize, limits::kNonNegative)
        .field("maxParticles", &ParticleSystem::maxParticles, limits::kNonNegative)
        .field("seed", &ParticleSystem::seed)
        .method("Play", &ParticleSystem::play)
        .method("Stop", &ParticleSystem::stop)
        .method("Clear", &ParticleSystem::clear);
}

}  // namespace kelm
