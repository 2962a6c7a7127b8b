/*
 * Lets the player drag a rectangle on the screen and selects the player's own units inside it.
 * Initialize must run first, since update() does nothing before it: it takes the box from the
 * GameUI and works out which unit tag belongs to this side. A press then stores the start corner,
 * each update while dragging redraws the box and calls SelectInBox, and the release hides it.
 */
#include "online/battle/box_select_units.h"

#include "castle_internal.h"

#include <cmath>

#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/mobile_multiplayer.h"
#include "online/battle/unit.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/render/camera.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"

namespace kelm {

namespace {
// The touch controls are in move mode: a tap is a move order, not a box.
bool tapMoves(World& w) {
    // The flag is tested first, so the search by name runs only in move mode.
    if (!MobileMultiplayer::selectionModeMove) return false;
    SceneObject* m = findByName(w, "Mobile multiplayer");
    return m && m->activeInHierarchy();
}
}  // namespace

void BoxSelectUnits::Initialize(GameUI* ui, CastleMultiplayer* castle) {
    initialized_ = true;
    // 1.
    if (ui) {
        box = ui->selectionBox;
        canvas = ui->selectionCanvas;
    }
    boxTransform = box ? box->gameObject().getComponent<RectTransform>() : nullptr;
    // 2.
    if (RectTransform* r = boxTransform.get()) {
        // update() places the box by its midpoint, so the pivot has to be the centre.
        r->pivot = {0.5f, 0.5f};
        r->anchorMin = {0.5f, 0.5f};
        r->anchorMax = {0.5f, 0.5f};
    }
    // 3.
    if (box) box->gameObject().setActive(false);
    // 4. The parts carry their side's castle tag since the castle's set-up.
    if (castle) {
        // The first part's tag decides the side: the master client's castle tag gives the master
        // client's unit tag, anything else, including an empty parts list, the client's.
        SceneObject* part0 = castle->castleParts.empty() ? nullptr : castle->castleParts[0].castlePart.get();
        targetTag = part0 && part0->tag() == castle->masterClientCastle ? castle->masterClientUnit : castle->clientUnit;
    }
}

void BoxSelectUnits::update() {
    if (!initialized_) return;
    // 1-2.
    if (castle_detail::primaryDown() && !tapMoves(world())) {
        const Vec2 p = castle_detail::pointerPosition();
        startPos = {p.x, p.y, 0};
        isSelecting = true;
        if (box) box->gameObject().setActive(true);
    } else if (castle_detail::primaryUp()) {
        isSelecting = false;
        if (box) box->gameObject().setActive(false);
    }
    // 3.
    if (!isSelecting) return;
    const Vec2 p = castle_detail::pointerPosition();
    const Vec2 a{startPos.x, startPos.y};
    if (RectTransform* r = boxTransform.get()) {
        // Dragging from (100, 400) to (300, 100) gives the centre (200, 250) and the size (200,
        // 300), whichever corner came first.
        const Vec2 centre{(a.x + p.x) * 0.5f, (a.y + p.y) * 0.5f};
        const Vec2 size{std::fabs(a.x - p.x), std::fabs(a.y - p.y)};
        r->setPosition(centre);
        const Vec2 ppu = r->pixelsPerUnit();
        // Converts pixels to the canvas's units: 200 pixels at 2 pixels per unit become 100. A
        // scale of 0 would divide by zero, so the pixel size is used then.
        r->setSize({ppu.x > 0 ? size.x / ppu.x : size.x, ppu.y > 0 ? size.y / ppu.y : size.y});
    }
    if (Camera* cam = Camera::main()) SelectInBox(a, p, *cam);
}

// Only ever adds to the selection: a unit caught once stays selected when the box shrinks away
// from it. Returns the number of units looked at, including the skipped ones, not the number
// selected.
int BoxSelectUnits::SelectInBox(Vec2 a, Vec2 b, const Camera& cam) {
    const float x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    const float y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    int looked = 0;
    for (Unit* u : world().findObjectsOfType<Unit>()) {
        ++looked;
        SceneObject& o = u->gameObject();
        // An empty targetTag selects nothing, so untagged units are not picked up before the side
        // is known.
        if (u->selected || o.tag() != targetTag || targetTag.empty()) continue;
        const Vec3 s = cam.worldToScreenPoint(o.position());
        if (s.z <= 0) continue;  // behind the camera
        if (s.x >= x0 && s.x <= x1 && s.y >= y0 && s.y <= y1) u->selected = true;
    }
    return looked;
}

void BoxSelectUnits::describe(TypeBuilder<BoxSelectUnits>& t) {
    t.field("box", &BoxSelectUnits::box)
        .field("canvas", &BoxSelectUnits::canvas)
        .field("startPos", &BoxSelectUnits::startPos)
        .field("boxTransform", &BoxSelectUnits::boxTransform)
        .field("isSelecting", &BoxSelectUnits::isSelecting)
        .field("targetTag", &BoxSelectUnits::targetTag);
}

}  // namespace kelm
