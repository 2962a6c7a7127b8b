/*
 * Builds render queues from small worlds and checks what would be drawn: which renderers are
 * queued, how they are grouped into batches, and in what order the instances lie. Each build walks
 * the world and yields batches, which are ranges of one joined instance list, and runs, which are
 * the pieces of that list as they are uploaded. The same queue may be built again after the scene
 * changes, and several tests compare such a queue with expected values or with a new one. Objects
 * often carry a number in their colour or position, so that they can be recognised after sorting.
 */
#include "platform/render/render_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/app/log.h"
#include "platform/core/world.h"
#include "platform/render/camera.h"
#include "platform/render/mesh_renderer.h"

namespace kelm {
namespace {

// Attaches a renderer for the primitive of that name. The default colour has alpha 1, which makes
// it opaque. The object holds the component, so the pointer is good only while the object lives.
MeshRenderer* addMesh(SceneObject* o, const char* mesh, Color c = {0.5f, 0.5f, 0.5f, 1}) {
    auto* m = o->addComponent<MeshRenderer>();
    m->mesh = mesh;
    m->color = c;
    return m;
}

// A unit of eight primitives in four kinds, like the game's soldiers.
void addSoldier(World& w, Vec3 at) {
    // The root has no mesh of its own. Its children are five boxes, a capsule, a sphere and a
    // cylinder, so one soldier adds eight instances but four kinds.
    SceneObject* root = w.createObject("soldier");
    root->setPosition(at);
    const char* parts[] = {"capsule", "sphere", "box", "box", "box", "box", "cylinder", "box"};
    for (const char* p : parts) addMesh(w.createObject("part", root), p);
}

// Uses a new queue for each call, so nothing is carried over from another world. With no camera
// given, there is no viewer to sort by.
size_t batchCount(World& w) {
    RenderQueue q;
    q.build(w, nullptr);
    return q.batches().size();
}

TEST(RenderQueue, BatchesArePerPrimitiveKindNotPerUnit) {
    World few;
    for (int i = 0; i < 3; ++i) addSoldier(few, {float(i), 0, 0});
    World many;
    // 300 soldiers stand in 15 rows of 20. With eight parts each that makes the 2400 instances
    // expected below, still in four batches.
    for (int i = 0; i < 300; ++i) addSoldier(many, {float(i % 20), 0, float(i / 20)});
    EXPECT_EQ(batchCount(few), 4u);
    EXPECT_EQ(batchCount(many), 4u);
    RenderQueue q;
    q.build(many, nullptr);
    EXPECT_EQ(q.stats().instances, 2400u);
    // The batches must cover the instance list end to end: each starts where the one before it
    // stopped, with no gap or overlap.
    uint32_t total = 0;
    for (auto& b : q.batches()) {
        EXPECT_EQ(b.first, total);
        total += b.count;
    }
    EXPECT_EQ(total, q.instances().size());
}

TEST(RenderQueue, InstanceMatrixIsTheObjectTimesThePrimitivesOwnPlacement) {
    World w;
    SceneObject* parent = w.createObject("p");
    parent->setPosition({1, 2, 3});
    parent->setLocalEulerAngles({0, 90, 0});
    // A turned, scaled and moved parent makes the order of multiplication matter; with plain moves
    // a swapped product could give the same matrix.
    parent->setLocalScale({2, 2, 2});
    SceneObject* o = w.createObject("o", parent);
    o->setLocalPosition({0, 1, 0});
    MeshRenderer* m = addMesh(o, "cone", {0.1f, 0.2f, 0.3f, 1});
    // Offset, size and rotation place the primitive inside its object and are applied before the
    // object's own transform. The uneven size would show a scale applied after the rotation.
    m->offset = {0.5f, 0, 0};
    m->size = {1, 3, 1};
    m->rotation = {0, 0, 45};
    RenderQueue q;
    q.build(w, nullptr);
    ASSERT_EQ(q.instances().size(), 1u);
    const InstanceData& d = q.instances()[0];
    Mat4 expect = o->localToWorldMatrix() * Mat4::trs(m->offset, Quat::euler(m->rotation), m->size);
    // Three rows of four are stored, with the translation in the last column.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(d.row[r][c], expect.at(r, c), 1e-5f) << r << "," << c;
    EXPECT_FLOAT_EQ(d.color[0], 0.1f);
    EXPECT_FLOAT_EQ(d.color[3], 1.0f);

    // Moving the object and changing the primitive show up in the next build.
    parent->setPosition({-4, 0, 0});
    // The rotation is changed on the renderer and the position on the parent, so both sources of
    // the matrix must be read again.
    m->rotation = {10, 0, 0};
    q.build(w, nullptr);
    // The expected matrix is worked out afresh, and the instance is fetched from the queue again,
    // because d refers to the list of the earlier build.
    expect = o->localToWorldMatrix() * Mat4::trs(m->offset, Quat::euler(m->rotation), m->size);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(q.instances()[0].row[r][c], expect.at(r, c), 1e-5f);
}

// The rotated primitives' local matrices are kept between builds: each must still be its own
// after renderers go, come (on reused slots) and change.
TEST(RenderQueue, RotatedPrimitivesKeepTheirOwnPlacementAsTheListChanges) {
    World w;
    std::vector<MeshRenderer*> meshes;
    // Each object needs an x of its own, since that is how its instance is found later. Angle and
    // size differ too, so a matrix taken from another object would not match.
    auto add = [&](float x, float angle) {
        SceneObject* o = w.createObject("r");
        o->setPosition({x, 0, 0});
        MeshRenderer* m = addMesh(o, "box");
        m->rotation = {0, angle, angle / 2};
        m->size = {1, 1 + angle / 90, 1};
        meshes.push_back(m);
    };
    for (int i = 0; i < 4; ++i) add(static_cast<float>(i * 10), 10.0f + 20.0f * i);
    RenderQueue q;
    // Builds the same queue again and checks every living renderer against a matrix computed from
    // scratch. The asserts leave only this lambda, not the test.
    auto expectEach = [&](const char* when) {
        q.build(w, nullptr);
        ASSERT_EQ(q.instances().size(), meshes.size()) << when;
        for (MeshRenderer* m : meshes) {
            const Mat4 expect = m->gameObject().localToWorldMatrix() *
                                Mat4::trs(m->offset, Quat::euler(m->rotation), m->size);
            const InstanceData* d = nullptr;
            // Instances come in draw order, not in the order of the list here, so each is found by
            // its world x. Positions are at least 10 apart, so a tolerance of 0.001 matches one at
            // most.
            for (const InstanceData& i : q.instances())
                if (std::fabs(i.row[0][3] - expect.at(0, 3)) < 1e-3f) d = &i;
            ASSERT_NE(d, nullptr) << when;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(d->row[r][c], expect.at(r, c), 1e-5f) << when << " " << r << c;
        }
    };
    expectEach("first build");
    w.destroyImmediate(meshes[0]->owner());
    // The object is gone, so its pointer must leave the list before the next check reads it.
    meshes.erase(meshes.begin());
    add(50, 77);  // likely on the freed slots
    // After the erase, index 1 is the object at x = 20, which had been built with another
    // rotation.
    meshes[1]->rotation = {30, 0, 0};
    expectEach("after a removal, an addition and a change");
    // With nothing changed, the kept matrices must still be right and not just freshly computed
    // ones.
    expectEach("unchanged");
}

TEST(RenderQueue, MaterialClassesFromLayerAlphaAndUnlit) {
    World w;
    addMesh(w.createObject("a"), "box");                       // opaque lit caster
    addMesh(w.createObject("b"), "box")->castShadows = false;  // opaque, not casting
    addMesh(w.createObject("c"), "box", {1, 1, 1, 0.5f});      // blended
    addMesh(w.createObject("d"), "box")->unlit = true;         // opaque unlit
    MeshRenderer* fade = addMesh(w.createObject("e"), "quad", {0, 0, 0, 0.3f});
    // The layer decides before alpha does: at 0.3 this quad would otherwise count as blended.
    fade->layer = 1;                                    // overlay
    addMesh(w.createObject("f"), "box", {1, 1, 1, 0});  // invisible
    RenderQueue q;
    q.build(w, nullptr);
    struct Want {
        PrimitiveKind mesh;
        MaterialClass mat;
        bool unlit;
        uint32_t count, casters;
    };
    // Casting does not split a batch, so a and b share the first one, with two instances and one
    // caster. Unlit does split it, and the unlit box counts no caster although castShadows was
    // left alone. The order of the rows is the drawing order: opaque, blended, overlay.
    const Want want[] = {
        {PrimitiveKind::Box, MaterialClass::Opaque, false, 2, 1},
        {PrimitiveKind::Box, MaterialClass::Opaque, true, 1, 0},
        {PrimitiveKind::Box, MaterialClass::Blended, false, 1, 0},
        {PrimitiveKind::Quad, MaterialClass::Overlay, false, 1, 0},
    };
    // Stops the test here if the count differs, since the loop indexes both lists.
    ASSERT_EQ(q.batches().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const DrawBatch& b = q.batches()[i];
        EXPECT_EQ(b.mesh, want[i].mesh) << i;
        EXPECT_EQ(b.material, want[i].mat) << i;
        EXPECT_EQ(b.unlit, want[i].unlit) << i;
        EXPECT_EQ(b.count, want[i].count) << i;
        EXPECT_EQ(b.shadowCasters, want[i].casters) << i;
    }
    EXPECT_FLOAT_EQ(q.instances()[q.batches()[3].first].color[3], 0.3f);
    // The one skipped renderer is the box with alpha 0, which is left out rather than queued as
    // blended.
    EXPECT_EQ(q.stats().skipped, 1u);
}

TEST(RenderQueue, CastersComeFirstWithinABatch) {
    World w;
    for (int i = 0; i < 6; ++i) {
        auto* m = addMesh(w.createObject("x"), "sphere");
        // Numbers 0, 2 and 4 cast, and the red channel carries the number.
        m->castShadows = i % 2 == 0;
        m->color = {float(i) / 10, 0, 0, 1};
    }
    RenderQueue q;
    q.build(w, nullptr);
    ASSERT_EQ(q.batches().size(), 1u);
    EXPECT_EQ(q.batches()[0].shadowCasters, 3u);
    // The casters must fill the first three places in the order they were created, so red times
    // ten reads 0, 2, 4.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(q.instances()[i].color[0] * 10, 2 * i, 1e-4f);
    // The caster bounds enclose whole spheres and not just their centres: all stand at the origin
    // with radius 0.5.
    Vec3 lo = q.casterMin(), hi = q.casterMax();
    EXPECT_NEAR(lo.y, -0.5f, 1e-4f);
    EXPECT_NEAR(hi.y, 0.5f, 1e-4f);
}

TEST(RenderQueue, BlendedAndOverlayDrawBackToFrontFromTheViewer) {
    World w;
    SceneObject* camObj = w.createObject("cam");
    auto* cam = camObj->addComponent<Camera>();
    // The distances are mixed on purpose: neither the order of creation nor its reverse would give
    // 20, 10, 5.
    for (float z : {5.0f, 20.0f, 10.0f}) {
        SceneObject* o = w.createObject("glass");
        o->setPosition({0, 0, z});
        addMesh(o, "box", {1, 1, 1, 0.5f});
    }
    RenderQueue q;
    q.build(w, cam);
    ASSERT_EQ(q.instances().size(), 3u);
    // Row 2, column 3 is the world z of the instance.
    EXPECT_FLOAT_EQ(q.instances()[0].row[2][3], 20);
    EXPECT_FLOAT_EQ(q.instances()[1].row[2][3], 10);
    EXPECT_FLOAT_EQ(q.instances()[2].row[2][3], 5);
}

// The renderer uploads the runs, not instances(): together they must lay every batch out
// (casters first, blended back to front) from the lists of this build, not an earlier one.
TEST(RenderQueue, TheRunsLayOutEveryBatchAsItIsDrawn) {
    World w;
    auto* cam = w.createObject("cam")->addComponent<Camera>();
    // The id travels in the red channel as id / 100 and is rounded back when the runs are read.
    // Alpha below 1 sends the box to the blended batch.
    auto add = [&](float id, float z, float alpha, bool casts) {
        SceneObject* o = w.createObject("o");
        o->setPosition({0, 0, z});
        MeshRenderer* m = addMesh(o, "box", {id / 100, 0, 0, alpha});
        m->castShadows = casts;
        return o;
    };
    add(1, 1, 1, false);
    add(2, 2, 1, true);
    add(3, 5, 0.5f, false);
    SceneObject* gone = add(4, 20, 0.5f, false);
    add(5, 10, 0.5f, false);
    add(6, 3, 1, true);
    RenderQueue q;
    // Ids of what the runs put at each place of the frame.
    auto frame = [&] {
        // Places that no run fills keep -1 and so show up in the comparison.
        std::vector<int> ids(q.stats().instances, -1);
        uint32_t at = 0;
        for (const RenderQueue::Run& r : q.runs()) {
            // Runs must follow one another without gaps, since each is copied to its own place in
            // the frame.
            EXPECT_EQ(r.first, at);
            for (uint32_t i = 0; i < r.count; ++i)
                ids[r.first + i] = static_cast<int>(std::lround(r.data[i].color[0] * 100));
            at += r.count;
        }
        EXPECT_EQ(at, q.stats().instances);
        return ids;
    };
    q.build(w, cam);
    ASSERT_EQ(q.batches().size(), 2u);
    EXPECT_EQ(q.batches()[0].shadowCasters, 2u);
    // Opaque boxes come first, with casters 2 and 6 ahead of 1. The blended ones follow by
    // distance: 4 at 20, 5 at 10 and 3 at 5.
    EXPECT_EQ(frame(), (std::vector<int>{2, 6, 1, 4, 5, 3}));

    // One blended box goes, a farther one comes and a caster is added. Caster 8 must therefore
    // push 1 back by one place, and 7 at z = 30 must lead the blended batch.
    w.destroyImmediate(gone);
    add(7, 30, 0.5f, false);
    add(8, 4, 1, true);
    q.build(w, cam);
    EXPECT_EQ(frame(), (std::vector<int>{2, 6, 8, 1, 7, 5, 3}));
    // The joined list and the runs are two views of the same frame and must agree byte for byte.
    const std::vector<InstanceData>& joined = q.instances();
    ASSERT_EQ(joined.size(), 7u);
    for (const RenderQueue::Run& r : q.runs())
        EXPECT_EQ(std::memcmp(&joined[r.first], r.data, r.count * sizeof(InstanceData)), 0);
}

// A queue kept from frame to frame reuses the last frame's layout; whatever changed in between,
// it must queue exactly what a new queue queues from the same world.
TEST(RenderQueue, AKeptQueueDrawsWhatANewOneDrawsAsTheSceneChanges) {
    World w;
    auto* cam = w.createObject("cam")->addComponent<Camera>();
    std::vector<MeshRenderer*> ms;
    // The index gives each object its own x and a red value that repeats after ten, so swapped
    // instances show in the comparison. The size is read before the new pointer is stored.
    auto add = [&](const char* mesh, float z, float alpha) {
        SceneObject* o = w.createObject("o");
        o->setPosition({static_cast<float>(ms.size()), 0, z});
        ms.push_back(addMesh(o, mesh, {0.1f * static_cast<float>(ms.size() % 10), 0.5f, 0, alpha}));
    };
    // Indices 0 to 5 are opaque boxes, 6 to 9 blended spheres and 10 the cone. The steps below
    // pick objects by these numbers.
    for (int i = 0; i < 6; ++i) add("box", static_cast<float>(i), 1);
    for (int i = 0; i < 4; ++i) add("sphere", static_cast<float>(10 - i), 0.5f);
    add("cone", 3, 1);
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps build on one another and are not undone, so their order matters. Between them they
    // change the length of a batch, the sorting, the class or kind of a renderer, and the number
    // of batches, down to an empty frame and back.
    const Step steps[] = {
        {"the same scene again", [] {}},
        {"one more in the first batch", [&] { add("box", 7, 1); }},
        {"one fewer in the first batch", [&] {
             w.destroyImmediate(ms[0]->owner());
             // The slot is set to null instead of being erased, so that later steps still find
             // their objects by index, and the two steps that walk the list can pass over it.
             ms[0] = nullptr;
         }},
        {"a blended one moves to the front", [&] { ms[7]->owner()->setPosition({0, 0, -5}); }},
        {"two more blended, behind and in front", [&] {
             add("sphere", 40, 0.5f);
             add("sphere", -40, 0.5f);
         }},
        {"a box becomes a sphere", [&] { ms[2]->mesh = "sphere"; }},
        {"an opaque one turns blended", [&] { ms[3]->color.a = 0.3f; }},
        {"a kind appears", [&] { add("torus", 1, 1); }},
        {"the same scene again", [] {}},
        {"everything hidden", [&] {
             for (MeshRenderer* m : ms)
                 if (m) m->owner()->setActive(false);
         }},
        {"everything back", [&] {
             for (MeshRenderer* m : ms)
                 if (m) m->owner()->setActive(true);
         }},
    };
    RenderQueue kept;
    kept.build(w, cam);
    for (const Step& s : steps) {
        s.change();
        // The kept queue is built once per step, so each build starts from the layout of the step
        // before.
        kept.build(w, cam);
        RenderQueue fresh;
        fresh.build(w, cam);
        const auto& a = kept.instances();
        const auto& b = fresh.instances();
        ASSERT_EQ(a.size(), b.size()) << s.what;
        if (!a.empty()) {  // an empty list's data() may be null, which memcmp must not get
            // Compares bytes and not nearly equal numbers: a reused matrix must be the very one a
            // new queue computes.
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(InstanceData)), 0) << s.what;
        }
        // The instance lists could match while being cut into batches differently, so the batches
        // are compared field by field as well.
        ASSERT_EQ(kept.batches().size(), fresh.batches().size()) << s.what;
        for (size_t i = 0; i < kept.batches().size(); ++i) {
            const DrawBatch& x = kept.batches()[i];
            const DrawBatch& y = fresh.batches()[i];
            EXPECT_TRUE(x.mesh == y.mesh && x.material == y.material && x.unlit == y.unlit &&
                        x.first == y.first && x.count == y.count &&
                        x.shadowCasters == y.shadowCasters)
                << s.what << ", batch " << i;
        }
        // What the renderer uploads is the same frame.
        uint32_t at = 0;
        for (const RenderQueue::Run& r : kept.runs()) {
            EXPECT_EQ(r.first, at) << s.what;
            EXPECT_EQ(std::memcmp(&a[r.first], r.data, r.count * sizeof(InstanceData)), 0)
                << s.what;
            at += r.count;
        }
        EXPECT_EQ(at, a.size()) << s.what;
    }
}

TEST(RenderQueue, SkipsInactiveDisabledAndUnknownMeshesWarningOncePerName) {
    World w;
    SceneObject* hidden = w.createObject("hidden");
    addMesh(w.createObject("child", hidden), "box");
    // The child itself stays active; it is hidden through its parent.
    hidden->setActive(false);
    addMesh(w.createObject("off"), "box")->setEnabled(false);
    addMesh(w.createObject("bad1"), "teapot");
    addMesh(w.createObject("bad2"), "teapot");
    SceneObject* broken = w.createObject("nan");
    // A position that is not a number must keep the renderer out of the queue.
    broken->setPosition({std::nanf(""), 0, 0});
    addMesh(broken, "box");
    addMesh(w.createObject("ok"), "torus");
    log::Capture cap(false);
    RenderQueue q;
    q.build(w, nullptr);
    // The second build checks that neither the skip count nor the warning piles up.
    q.build(w, nullptr);
    EXPECT_EQ(q.instances().size(), 1u);
    // Five renderers are not drawn, but only three count as skipped. The count belongs to one
    // build: after two it is 3, not 6.
    EXPECT_EQ(q.stats().skipped, 3u);
    int warnings = 0;
    for (auto& l : cap.lines())
        warnings += l.text.find("unknown mesh 'teapot'") != std::string::npos;
    // Two objects in two builds give four chances to warn about the same name, and one warning is
    // allowed.
    EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace kelm
