/*
 * Builds a fixed battlefield out of primitive meshes, with no random input, so each call lays out
 * the same scene. Castles, trees and soldiers each get a root object, and their pieces hang below
 * it in local coordinates, so that placing or turning the root carries the whole model along. The
 * builder adds the ground, road, rocks, light and camera around them and returns pointers to the
 * few objects a test may want to look at.
 */
#include "castle_scene.h"

#include "platform/render/light.h"
#include "platform/render/mesh_renderer.h"
#include "platform/render/pose_rig.h"

namespace kelm::test {
namespace {

const Color kStone{0.63f, 0.62f, 0.6f, 1};
const Color kStoneDark{0.55f, 0.54f, 0.53f, 1};
const Color kWood{0.46f, 0.31f, 0.18f, 1};
const Color kGrass{0.38f, 0.58f, 0.3f, 1};
const Color kDirt{0.6f, 0.5f, 0.35f, 1};
const Color kSkin{0.94f, 0.78f, 0.62f, 1};
const Color kLeaf{0.2f, 0.45f, 0.2f, 1};
const Color kSteel{0.78f, 0.8f, 0.84f, 1};

// Size and rotation go to the renderer, not the object, whose own transform gets just the
// position. With a null `parent` that position is in world space.
SceneObject* prim(World& w, SceneObject* parent, const char* name, const char* mesh, Vec3 pos,
                  Vec3 size, Color c, Vec3 rot = {}) {
    SceneObject* o = w.createObject(name, parent);
    o->setLocalPosition(pos);
    auto* m = o->addComponent<MeshRenderer>();
    m->mesh = mesh;
    m->size = size;
    m->rotation = rot;
    m->color = c;
    return o;
}

// `roof` is written without a null check, so callers must pass a place for it. The name follows
// the stronger channel of `side`: kBlue has b 0.85 over r 0.16 and gives "Blue castle".
SceneObject* castle(World& w, float x, Color side, float facing, SceneObject** roof) {
    SceneObject* root = w.createObject(side.b > side.r ? "Blue castle" : "Red castle");
    root->setPosition({x, 0, 4});
    root->setLocalEulerAngles({0, facing, 0});
    const float half = 5;
    // Walls round a square yard; the front wall (towards the field, local +z) has the gate.
    prim(w, root, "wall front L", "box", {-3.1f, 2, half}, {3.8f, 4, 1.1f}, kStone);
    // Each front half is 3.8 wide around x = 3.1 or -3.1, so it runs from 1.2 to 5 and leaves a
    // gap of 2.4 for the gate.
    prim(w, root, "wall front R", "box", {3.1f, 2, half}, {3.8f, 4, 1.1f}, kStone);
    prim(w, root, "gate arch", "box", {0, 3.4f, half}, {2.4f, 1.2f, 1.1f}, kStone);
    // Being 0.1 thinner than the wall and moved out by 0.05, the gate ends flush with the wall's
    // front at z = 5.55.
    prim(w, root, "gate", "box", {0, 1.4f, half + 0.05f}, {2.4f, 2.8f, 1.0f}, kWood);
    prim(w, root, "wall back", "box", {0, 2, -half}, {10, 4, 1.1f}, kStone);
    prim(w, root, "wall left", "box", {-half, 2, 0}, {1.1f, 4, 10}, kStone);
    prim(w, root, "wall right", "box", {half, 2, 0}, {1.1f, 4, 10}, kStone);
    for (int i = -2; i <= 2; ++i) {
        float t = i * 2.0f;
        // The front leaves out its middle merlon, the one above the gate; the other sides have one
        // at each of -4, -2, 0, 2 and 4.
        if (i != 0)
            prim(w, root, "merlon", "box", {t, 4.35f, half}, {0.7f, 0.7f, 1.1f}, kStoneDark);
        prim(w, root, "merlon", "box", {t, 4.35f, -half}, {0.7f, 0.7f, 1.1f}, kStoneDark);
        prim(w, root, "merlon", "box", {-half, 4.35f, t}, {1.1f, 0.7f, 0.7f}, kStoneDark);
        prim(w, root, "merlon", "box", {half, 4.35f, t}, {1.1f, 0.7f, 0.7f}, kStoneDark);
    }
    for (float cx : {-half, half})
        for (float cz : {-half, half}) {
            // Heights are centred on the position: the tower fills y 0 to 6 and its roof, 2.6 high
            // around 7.3, starts right at 6.
            prim(w, root, "tower", "cylinder", {cx, 3, cz}, {3, 6, 3}, kStoneDark);
            prim(w, root, "tower roof", "cone", {cx, 7.3f, cz}, {3.6f, 2.6f, 3.6f}, side);
        }
    prim(w, root, "keep", "box", {0, 3.5f, -1}, {4, 7, 4}, kStone);
    *roof = prim(w, root, "keep roof", "cone", {0, 8.6f, -1}, {5.2f, 3.2f, 5.2f}, side);
    // Runs from y 9.5 to 12.5, so its foot is hidden inside the keep roof, which ends at 10.2.
    prim(w, root, "flag pole", "cylinder", {0, 11, -1}, {0.15f, 3, 0.15f}, kWood);
    prim(w, root, "flag", "quad", {0.7f, 11.9f, -1}, {1.4f, 0.9f, 1}, side, {0, 90, 0});
    return root;
}

// Pieces scale with `h`. For h = 4.5 the trunk reaches 1.8 and the leaves start near 1.2, so the
// two overlap without a gap.
void tree(World& w, Vec3 at, float h) {
    SceneObject* t = w.createObject("tree");
    t->setPosition(at);
    prim(w, t, "trunk", "cylinder", {0, h * 0.2f, 0}, {0.5f, h * 0.4f, 0.5f}, kWood);
    prim(w, t, "leaves", "cone", {0, h * 0.62f, 0}, {h * 0.55f, h * 0.7f, h * 0.55f}, kLeaf);
}

// The yaw comes from the position, so rocks at different x are turned differently but alike on
// each run: x = 4 gives 68 degrees.
void rock(World& w, Vec3 at, float s) {
    prim(w, nullptr, "rock", "sphere", at, {s * 1.4f, s * 0.8f, s}, {0.5f, 0.5f, 0.52f, 1},
         {0, at.x * 17, 0});
}

}  // namespace

// Each posed part is an empty object at its joint with the mesh hung off it, so rotating the part
// swings it about the hip or shoulder, not its middle. The part names must stay exactly as
// spelled, since the rig matches them by name and case.
SceneObject* addSoldier(World& w, Vec3 at, float yawDeg, Color side, const char* state,
                        float phase) {
    SceneObject* root = w.createObject("soldier");
    root->setPosition(at);
    root->setLocalEulerAngles({0, yawDeg, 0});
    auto* rig = root->addComponent<PoseRig>();
    rig->state = state;
    rig->normalizedTime = phase;
    const Color trousers{0.3f, 0.26f, 0.22f, 1};
    SceneObject* legL = w.createObject("legL", root);
    legL->setLocalPosition({-0.14f, 0.8f, 0});
    // The leg hangs 0.8 down from a hip at 0.8, so the foot meets the ground.
    prim(w, legL, "mesh", "box", {0, -0.4f, 0}, {0.2f, 0.8f, 0.22f}, trousers);
    SceneObject* legR = w.createObject("legR", root);
    legR->setLocalPosition({0.14f, 0.8f, 0});
    prim(w, legR, "mesh", "box", {0, -0.4f, 0}, {0.2f, 0.8f, 0.22f}, trousers);
    SceneObject* body = w.createObject("body", root);
    body->setLocalPosition({0, 0.8f, 0});
    prim(w, body, "tabard", "capsule", {0, 0.45f, 0}, {0.55f, 0.95f, 0.4f}, side);
    SceneObject* head = w.createObject("head", body);
    head->setLocalPosition({0, 1.0f, 0});
    prim(w, head, "mesh", "sphere", {0, 0.17f, 0}, {0.34f, 0.34f, 0.34f}, kSkin);
    SceneObject* armL = w.createObject("armL", body);
    armL->setLocalPosition({-0.36f, 0.8f, 0});
    prim(w, armL, "mesh", "box", {0, -0.3f, 0}, {0.15f, 0.6f, 0.15f}, side);
    // Turning the cylinder 90 degrees about z lays its axis sideways, so the flat disc faces out
    // from the arm.
    prim(w, armL, "shield", "cylinder", {-0.1f, -0.4f, 0.1f}, {0.55f, 0.08f, 0.55f}, side,
         {0, 0, 90});
    SceneObject* armR = w.createObject("armR", body);
    armR->setLocalPosition({0.36f, 0.8f, 0});
    prim(w, armR, "mesh", "box", {0, -0.3f, 0}, {0.15f, 0.6f, 0.15f}, side);
    // Parented to the arm and placed at its lower end, so it follows the arm's swing.
    SceneObject* weapon = w.createObject("weapon", armR);
    weapon->setLocalPosition({0, -0.6f, 0.05f});
    prim(w, weapon, "blade", "box", {0, 0, 0.45f}, {0.07f, 0.05f, 0.9f}, kSteel);
    return root;
}

CastleScene buildCastleScene(World& w) {
    CastleScene s;
    s.ground = prim(w, nullptr, "Battle ground", "plane", {0, 0, 60}, {600, 1, 400}, kGrass);
    s.ground->setTag("Battle ground");
    // Lifted 0.02 above the grass so that the two flat surfaces don't compete for the same depth.
    prim(w, nullptr, "road", "plane", {0, 0.02f, 9}, {32, 1, 3.2f}, kDirt);
    // Opposite yaws turn the two gate walls towards each other across the field.
    castle(w, -21, kBlue, 90, &s.blueRoof);
    castle(w, 21, kRed, -90, &s.redRoof);
    // Height varies with x through the remainder by 2: x = -12 gives 4.5, x = 9 gives 5.5.
    for (Vec3 p : {Vec3{-12, 0, 22}, Vec3{-6, 0, 26}, Vec3{9, 0, 24}, Vec3{15, 0, 21},
                   Vec3{2, 0, 30}, Vec3{-16, 0, 30}, Vec3{20, 0, 31}})
        tree(w, p, 4.5f + std::fmod(std::fabs(p.x), 2.0f));
    rock(w, {-8, 0.2f, -4}, 1.1f);
    rock(w, {11, 0.2f, -2}, 0.8f);
    rock(w, {4, 0.2f, 18}, 1.3f);
    for (int i = 0; i < 3; ++i) {
        // Phases 0.15, 0.45 and 0.75 keep the walkers out of step.
        addSoldier(w, {-8.0f + i * 1.6f, 0, 7.5f + i * 1.2f}, 90, kBlue, "Walk", 0.15f + 0.3f * i);
        addSoldier(w, {6.0f - i * 1.6f, 0, 8.5f + i * 0.9f}, -90, kRed, i == 0 ? "Attack" : "Walk",
                   0.4f + 0.3f * i);
    }
    SceneObject* sun = w.createObject("Sun");
    sun->setRotation(Quat::lookRotation(Vec3{0.55f, -0.75f, 0.38f}));
    sun->addComponent<Light>();
    SceneObject* cam = w.createObject("Main Camera");
    cam->setTag("MainCamera");
    // From 16 up, a pitch of 22 degrees meets the ground about 39.6 ahead, near z = 10.6, close to
    // the soldiers.
    cam->setPosition({0, 16, -29});
    cam->setLocalEulerAngles({22, 0, 0});
    s.camera = cam->addComponent<Camera>();
    s.camera->fieldOfView = 55;
    return s;
}

}  // namespace kelm::test
