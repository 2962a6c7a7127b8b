/*
 * Tests particle emission, ageing and motion by stepping a real World in fixed frames and reading
 * the emitter's public state. The usual path is that FxFixture::make() puts a silent emitter into
 * the World, the test sets its fields, play() starts it and frames() advances time. The first
 * frame after play() emits particles at age zero without moving them, so a lifetime of n frames
 * ends on frame n + 1. Burst and Shapes each run one test body over a table of cases. The final
 * test leaves the simulation aside and goes through the TypeRegistry, reading and writing fields
 * from JSON values.
 */
#include "platform/fx/particle_system.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/type_registry.h"
#include "platform/fx/fx_system.h"
#include "platform/fx/fx_types.h"

namespace kelm {
namespace {

constexpr float kDt = 0.125f;  // exact in binary, so lifetimes end on a known frame

class FxFixture : public ::testing::Test {
protected:
    World w;
    // A quiet emitter: no rate, no burst, not playing; each test turns on what it needs.
    ParticleSystem* make(const char* name = "fx") {
        // The object stays detached while these fields are set, so playOnAwake is already false
        // when adopt() brings it into the World. Adopting first could start the emitter with its
        // default settings.
        SceneObject* o = w.createDetached(name);
        auto* p = o->addComponent<ParticleSystem>();
        p->playOnAwake = false;
        p->rate = 0;
        p->seed = 42;
        w.adopt(o);
        return p;
    }
    // At the default step, 8 frames make one second.
    void frames(int n, float dt = kDt) {
        for (int i = 0; i < n; ++i) w.step(dt);
    }
};

struct BurstCase {
    // Becomes part of the test's name through the lambda at the instantiation, so it must be
    // unique in the table and hold only letters, digits and underscores.
    const char* label;
    int burst;
    int maxParticles;
    float lifetime;
    // The smaller of burst and maxParticles: 500 requested with a cap of 100 gives 100.
    size_t expected;
    // Equals lifetime / kDt, for example 0.25 / 0.125 = 2. Change it together with lifetime.
    int framesAlive;  // the particles are gone after this many more frames
};

class Burst : public FxFixture, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(Burst, EmitsNParticlesThatDieAfterTheirLifetime) {
    const BurstCase& c = GetParam();
    ParticleSystem* p = make();
    p->burst = c.burst;
    p->maxParticles = c.maxParticles;
    p->lifetime = c.lifetime;
    // Two frames of emission. The shortest case checks isPlaying() for the last time after three
    // frames, so emission is over by then and only living particles can keep the system playing.
    p->duration = 0.25f;
    p->play();
    frames(1);
    EXPECT_EQ(p->particleCount(), c.expected);
    // With a lifetime of 1.0 this brings the particles to age 0.875, one frame short of the end.
    frames(c.framesAlive - 1);
    EXPECT_EQ(p->particleCount(), c.expected) << "still alive just before the lifetime ends";
    EXPECT_TRUE(p->isPlaying());
    frames(1);
    EXPECT_EQ(p->particleCount(), 0u);
    EXPECT_FALSE(p->isPlaying()) << "emission over and the last particle gone";
}

INSTANTIATE_TEST_SUITE_P(Cases, Burst,
                         ::testing::Values(BurstCase{"one", 1, 200, 1.0f, 1, 8},
                                           BurstCase{"twenty", 20, 200, 1.0f, 20, 8},
                                           BurstCase{"short_life", 30, 200, 0.25f, 30, 2},
                                           BurstCase{"capped_by_max_particles", 500, 100, 0.5f, 100,
                                                     4}),
                         [](const auto& p) { return std::string(p.param.label); });

// At 20 per second a frame is worth 2.5 particles, so the fraction has to carry over between
// frames: four frames give 10, while rounding each one down would give 8.
TEST_F(FxFixture, RateEmitsPerSecondOverOneCycle) {
    ParticleSystem* p = make();
    p->rate = 20;
    p->duration = 1;
    // Far longer than the test, so the live count equals the total emitted.
    p->lifetime = 100;
    p->play();
    frames(4);
    EXPECT_EQ(p->particleCount(), 10u);
    frames(4);
    EXPECT_EQ(p->particleCount(), 20u);
    EXPECT_FALSE(p->isEmitting()) << "one cycle without loop";
    frames(8);
    EXPECT_EQ(p->particleCount(), 20u);
    EXPECT_TRUE(p->isPlaying()) << "playing while particles live";
}

TEST_F(FxFixture, LoopBurstsAtEveryCycle) {
    ParticleSystem* p = make();
    p->loop = true;
    p->burst = 5;
    p->duration = 0.5f;
    p->lifetime = 100;
    p->play();
    // 16 frames cover exactly 2.0 seconds, and a fifth burst at 2.0 would belong to the next
    // frame. Four bursts of 5 make the 20 expected below.
    frames(16);  // cycles start at 0, 0.5, 1.0, 1.5
    EXPECT_EQ(p->particleCount(), 20u);
    EXPECT_TRUE(p->isEmitting());
}

TEST_F(FxFixture, StopEndsEmissionButParticlesLiveOut) {
    ParticleSystem* p = make();
    p->loop = true;
    p->rate = 40;
    // Four frames of life at 5 particles per frame, so the count levels off near 20 before stop()
    // is called.
    p->lifetime = 0.5f;
    p->play();
    frames(8);
    size_t live = p->particleCount();
    // Guards the checks that follow: with hardly any particles alive, the fade-out would prove
    // nothing.
    ASSERT_GT(live, 10u);
    p->stop();
    EXPECT_FALSE(p->isEmitting());
    EXPECT_TRUE(p->isPlaying()) << "still playing while its last particles fade";
    // The youngest particles were emitted on the last frame before stop(), so they need four more
    // frames to die: three here and the final one after the loop.
    for (int i = 0; i < 3; ++i) {
        frames(1);
        EXPECT_LE(p->particleCount(), live) << "no new particles after stop";
        live = p->particleCount();
    }
    frames(1);
    EXPECT_EQ(p->particleCount(), 0u);
    EXPECT_FALSE(p->isPlaying());
}

TEST_F(FxFixture, PlayAgainAfterStopRestartsAndPlayWhileEmittingDoesNothing) {
    ParticleSystem* p = make();
    p->burst = 3;
    // Long enough that the emitter is still emitting at the second play(), which is the case under
    // test.
    p->duration = 10;
    p->lifetime = 100;
    p->play();
    frames(1);
    p->play();  // already emitting: no second burst
    frames(1);
    EXPECT_EQ(p->particleCount(), 3u);
    p->stop();
    p->play();
    frames(1);
    // The restart fires a fresh burst of 3 and keeps the 3 particles that were already alive.
    EXPECT_EQ(p->particleCount(), 6u);
}

TEST_F(FxFixture, ClearRemovesParticlesAtOnce) {
    ParticleSystem* p = make();
    p->burst = 10;
    p->play();
    frames(1);
    // isPlaying() stays true while either emission or particles remain, so both stop() and clear()
    // come before the check.
    p->stop();
    p->clear();
    EXPECT_EQ(p->particleCount(), 0u);
    EXPECT_FALSE(p->isPlaying());
}

TEST_F(FxFixture, FrozenAtTimeScaleZero) {
    ParticleSystem* p = make();
    p->burst = 5;
    p->lifetime = 1;
    p->startSpeed = 3;
    p->play();
    frames(1);
    // A copy, not a reference, so the later frames cannot change the values compared against.
    std::vector<Particle> before = p->particles();
    Time::setTimeScale(0);
    frames(50);
    ASSERT_EQ(p->particleCount(), 5u);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(p->particles()[i].position, before[i].position);
        EXPECT_EQ(p->particles()[i].age, before[i].age);
    }
    Time::setTimeScale(1);
    // Eight frames are exactly the 1 second lifetime, counted from age zero. The particles are
    // gone here whether or not the frozen frames aged them, so it is the age comparison above that
    // proves the freeze.
    frames(8);
    EXPECT_EQ(p->particleCount(), 0u);
}

TEST_F(FxFixture, ParticlesFlyAlongTheForwardAxisAndFall) {
    ParticleSystem* p = make();
    p->owner()->setPosition({10, 0, 0});
    p->owner()->setEulerAngles({0, 90, 0});  // forward is now +x
    p->burst = 1;
    p->spread = 0;
    p->startSpeed = 2;
    p->gravity = 8;
    p->lifetime = 10;
    p->play();
    frames(1);  // emitted at the emitter
    EXPECT_NEAR(p->particles()[0].position.x, 10, 1e-4);
    // Each frame adds 8 * 0.125 = 1 to the downward speed before moving, so the drops are 0.125
    // times 1, 2, 3 and 4. They sum to 1.25, while moving before accelerating would give 0.75.
    const int n = 4;
    frames(n);
    const Particle& q = p->particles()[0];
    // Semi-implicit Euler: velocity first, then position.
    float fall = 8 * kDt * kDt * n * (n + 1) / 2;
    EXPECT_NEAR(q.position.x, 10 + 2 * kDt * n, 1e-4);
    EXPECT_NEAR(q.position.y, -fall, 1e-4);
    EXPECT_NEAR(q.position.z, 0, 1e-4);
    EXPECT_NEAR(q.velocity.y, -8 * kDt * n, 1e-4);
}

// Particle positions are in world space: once emitted, they do not follow the owner's transform.
TEST_F(FxFixture, ParticlesStayWhereTheyWereEmittedWhenTheObjectMoves) {
    ParticleSystem* p = make();
    p->burst = 1;
    p->startSpeed = 0;
    p->lifetime = 10;
    p->play();
    frames(1);
    p->owner()->setPosition({5, 5, 5});
    frames(2);
    EXPECT_EQ(p->particles()[0].position, (Vec3{0, 0, 0}));
}

TEST_F(FxFixture, SizeAndColourGoFromStartToEnd) {
    ParticleSystem* p = make();
    p->burst = 1;
    p->lifetime = 1;
    p->startSize = 1;
    p->endSize = 3;
    p->startColor = {1, 0, 0, 1};
    p->endColor = {0, 0, 1, 0};
    p->play();
    frames(1);
    EXPECT_FLOAT_EQ(p->particles()[0].size, 1);
    EXPECT_EQ(p->particles()[0].color, (Color{1, 0, 0, 1}));
    // Age 0.5 of 1, so each value is halfway: size 1 + (3 - 1) * 0.5 = 2, and alpha falls from 1
    // to 0.5 along with the colour channels.
    frames(4);  // half its life
    EXPECT_FLOAT_EQ(p->particles()[0].size, 2);
    EXPECT_EQ(p->particles()[0].color, (Color{0.5f, 0, 0.5f, 0.5f}));
}

struct ShapeCase {
    const char* label;
    ParticleShape shape;
    // Read differently by each shape: a sphere takes x as its radius, a box takes full edge
    // lengths, and a point ignores it.
    Vec3 size;
};

class Shapes : public FxFixture, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(Shapes, StartPositionsFillTheShape) {
    const ShapeCase& c = GetParam();
    ParticleSystem* p = make();
    p->owner()->setPosition({1, 2, 3});
    p->shape = c.shape;
    p->shapeSize = c.size;
    p->startSpeed = 0;
    p->burst = 400;
    p->maxParticles = 400;
    p->play();
    frames(1);
    ASSERT_EQ(p->particleCount(), 400u);
    // Starts inverted, so the first particle sets both corners of the bounding box.
    Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    for (const Particle& q : p->particles()) {
        Vec3 d = q.position - Vec3{1, 2, 3};
        if (c.shape == ParticleShape::Sphere) {
            EXPECT_LE(d.length(), c.size.x + 1e-4);
        }
        if (c.shape == ParticleShape::Box) {
            EXPECT_LE(std::abs(d.x), c.size.x / 2 + 1e-4);
            EXPECT_LE(std::abs(d.y), c.size.y / 2 + 1e-4);
            EXPECT_LE(std::abs(d.z), c.size.z / 2 + 1e-4);
        }
        if (c.shape == ParticleShape::Point) {
            EXPECT_LT(d.length(), 1e-5);
        }
        lo = {std::min(lo.x, d.x), std::min(lo.y, d.y), std::min(lo.z, d.z)};
        hi = {std::max(hi.x, d.x), std::max(hi.y, d.y), std::max(hi.z, d.z)};
    }
    if (c.shape != ParticleShape::Point) {
        // Spread over most of the shape, not bunched at its centre.
        float rx = c.shape == ParticleShape::Sphere ? 2 * c.size.x : c.size.x;
        // Sphere: the diameter is 4, so the x extent must exceed 3.2. Box: the edge is 2, so it
        // must exceed 1.6. The fixed seed from make() keeps this random spread repeatable.
        EXPECT_GT(hi.x - lo.x, 0.8f * rx);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Shapes,
                         ::testing::Values(ShapeCase{"point", ParticleShape::Point, {1, 1, 1}},
                                           ShapeCase{"sphere", ParticleShape::Sphere, {2, 0, 0}},
                                           ShapeCase{"box", ParticleShape::Box, {2, 4, 6}}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(FxFixture, DirectionsStayInsideTheSpreadCone) {
    for (float spread : {0.f, 30.f, 180.f}) {
        ParticleSystem* p = make();
        p->spread = spread;
        p->startSpeed = 1;
        p->burst = 300;
        p->maxParticles = 300;
        p->play();
        frames(1);
        float minCos = 1;
        for (const Particle& q : p->particles())
            minCos = std::min(minCos, q.velocity.z / q.velocity.length());
        // spread is the angle from the axis to the cone's edge, not the full opening: 30 gives a
        // limit of about 0.866. At 180 the limit is -1, which any direction meets, hence the extra
        // check below.
        float limit = std::cos(spread * 3.14159265f / 180);
        EXPECT_GE(minCos, limit - 1e-4f) << spread;
        if (spread == 180.f) {
            EXPECT_LT(minCos, -0.8f) << "every direction, backwards too";
        }
        if (spread == 30.f) {
            EXPECT_LT(minCos, std::cos(25 * 3.14159265f / 180)) << "fills the cone";
        }
        // Keeps the passes apart, since they share one World.
        w.destroyImmediate(p->owner());
    }
}

TEST_F(FxFixture, WorldCapLimitsTheTotal) {
    w.system<FxSystem>().setMaxTotalParticles(50);
    ParticleSystem* a = make("a");
    ParticleSystem* b = make("b");
    for (auto* p : {a, b}) {
        p->burst = 40;
        p->lifetime = 10;
        p->play();
    }
    frames(1);
    // The total is handed out in creation order: a takes its full 40 and b gets the 10 left of 50.
    EXPECT_EQ(a->particleCount(), 40u);
    EXPECT_EQ(b->particleCount(), 10u);
    EXPECT_EQ(w.system<FxSystem>().liveParticles(), 50u);
}

TEST_F(FxFixture, DisablingStopsAndClears) {
    ParticleSystem* p = make();
    p->loop = true;
    p->rate = 50;
    p->play();
    // A quarter second at 50 per second, so there are live particles for the deactivation to
    // remove.
    frames(2);
    // No frame is stepped afterwards: stopping, clearing and leaving the FxSystem's list all
    // happen within this call.
    p->owner()->setActive(false);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->particleCount(), 0u);
    EXPECT_TRUE(w.system<FxSystem>().systems().empty());
}

TEST_F(FxFixture, EffectFromATemplatePlaysOnAwake) {
    // Built without make(), so playOnAwake keeps its default, and never adopted, so the template
    // itself does not awake.
    SceneObject* proto = w.createDetached("death effect");
    auto* t = proto->addComponent<ParticleSystem>();
    t->burst = 12;
    t->rate = 0;
    t->lifetime = 0.5f;
    SceneObject* copy = w.instantiate(proto, Vec3{3, 0, 0}, Quat::identity());
    auto* p = copy->getComponent<ParticleSystem>();
    EXPECT_TRUE(p->isPlaying());
    frames(1);
    EXPECT_EQ(p->particleCount(), 12u);
    EXPECT_EQ(t->particleCount(), 0u) << "the template itself never plays";
    EXPECT_NEAR(p->particles()[0].position.x, 3, 1e-4);
}

TEST_F(FxFixture, CopiesStartWithoutParticles) {
    ParticleSystem* p = make();
    p->burst = 5;
    p->lifetime = 10;
    p->play();
    frames(1);
    // Copying carries over the settings but not the running state, such as live particles or being
    // in play.
    ParticleSystem copy(*p);
    EXPECT_EQ(copy.particleCount(), 0u);
    EXPECT_FALSE(copy.isPlaying());
    EXPECT_EQ(copy.burst, 5);
}

TEST_F(FxFixture, SameSeedSameParticles) {
    auto run = [&](uint32_t seed) {
        ParticleSystem* p = make();
        // Set after make() has adopted the object, so this relies on the seed being read no
        // earlier than play().
        p->seed = seed;
        p->spread = 90;
        p->burst = 10;
        p->play();
        frames(2);
        std::vector<Vec3> out;
        for (auto& q : p->particles()) out.push_back(q.velocity);
        w.destroyImmediate(p->owner());
        return out;
    };
    EXPECT_EQ(run(7), run(7));
    // Compares whole vectors, so one differing velocity is enough to pass.
    EXPECT_NE(run(7), run(8));
}

TEST_F(FxFixture, BrokenValuesDoNotBreakTheSimulation) {
    ParticleSystem* p = make();
    p->duration = -1;
    p->lifetime = std::nanf("");
    p->rate = 1e9f;
    p->burst = -5;
    // Far above kMaxParticlesPerSystem. Together with the huge rate it shows that the fixed limit
    // holds whatever the field asks for.
    p->maxParticles = 1 << 30;
    p->spread = 1000;
    p->loop = true;
    p->play();
    frames(3);
    EXPECT_LE(p->particleCount(), static_cast<size_t>(ParticleSystem::kMaxParticlesPerSystem));
    // Called directly, so the huge delta reaches the emitter without passing through
    // World::step().
    EXPECT_LE(p->simulate(1e9f), static_cast<size_t>(ParticleSystem::kMaxParticlesPerSystem))
        << "a broken delta ages everything out and emits within the cap";
    for (auto& q : p->particles()) EXPECT_TRUE(std::isfinite(q.position.x));
}

TEST(FxTypes, ShapeFieldAcceptsNamesAndRejectsOthers) {
    registerFxTypes();
    World w;
    auto* p = w.createObject("fx")->addComponent<ParticleSystem>();
    const TypeInfo* ti = TypeRegistry::instance().find("ParticleSystem");
    ASSERT_NE(ti, nullptr);
    // A stub to satisfy read(): the shape and colour fields used here refer to no scene objects or
    // templates.
    struct NoContext : LoadContext {
        void deferObjectRef(const std::string&, std::function<void(SceneObject*)>) override {}
        SceneObject* templateRoot(const std::string&) override { return nullptr; }
    } ctx;
    ti->field("shape")->read(p, "box", ctx);
    EXPECT_EQ(p->shape, ParticleShape::Box);
    EXPECT_EQ(ti->field("shape")->write(p), json("box"));
    try {
        ti->field("shape")->read(p, "cube", ctx);
        // Reached only if read() accepted the unknown name.
        FAIL();
    } catch (const FieldError& e) {
        EXPECT_NE(std::string(e.what()).find("unknown particle shape 'cube' (point, sphere, box)"),
                  std::string::npos);
    }
    EXPECT_THROW(ti->field("shape")->read(p, 3, ctx), FieldError);
    // The last two hex digits are alpha: 0x80 is 128 / 255, about 0.502, hence the tolerance.
    ti->field("startColor")->read(p, "#ff000080", ctx);
    EXPECT_NEAR(p->startColor.a, 0.5f, 0.01f);
    for (const char* f :
         {"playOnAwake", "loop", "duration", "rate", "burst", "lifetime", "startSpeed", "spread",
          "gravity", "startSize", "endSize", "endColor", "shapeSize", "maxParticles", "seed"})
        EXPECT_NE(ti->field(f), nullptr) << f;
    EXPECT_TRUE(TypeRegistry::instance().call(p, "Play", json::array()));
    EXPECT_TRUE(p->isPlaying());
}

}  // namespace
}  // namespace kelm
