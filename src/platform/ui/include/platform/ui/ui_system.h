// UiSystem: lays out and paints every canvas of a world, once per frame.
//
// A World gets one (and an EventSystem) when its first Canvas is enabled, or from
// installUiSystems(world). Create them at start-up (the app and the scene loader do): the first
// canvas of a world must not appear inside another system's callback, because adding a system
// while the world iterates its systems is not safe. In
// onGuiPass it opens the UI frame (UiContext::beginFrame), updates control transitions, lays out
// all canvases and paints them — canvases by sortOrder, widgets in hierarchy order, open
// drop-down lists above all — into ImGui's background draw list. In onFrameEnd it draws the
// pointer image and closes the frame. See ui_context.h for the renderer's side.
//
// Layout is recomputed every frame from the fields (and on demand by RectTransform::rect() and
// raycasts), so there is nothing to mark dirty. The full layout runs once a frame, in the UI
// pass; a raycast (the event system's pointers, isPointerOverWidget) lays out only the
// interactive canvases it can hit, so a health bar over every unit costs it nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/slot_table.h"
#include "platform/core/world.h"
#include "platform/ui/event_system.h"
#include "platform/ui/graphic.h"
#include "platform/ui/ui_mesh.h"

struct ImDrawList;

namespace kelm {

class Canvas;
class Dropdown;
class Graphic;
class LayoutGroup;
class Mask;
class RectTransform;
class Selectable;
class Slider;

// One widget object as laid out this frame.
struct WidgetNode {
    SceneObject* object = nullptr;
    Canvas* canvas = nullptr;
    Rect rect;        // paint space (screen pixels; canvas plane on world-space canvases)
    Vec2 unit{1, 1};  // paint-space size of one canvas unit
    Rect clip{};      // paint-space clip of enclosing masks (width 0: none)
    bool clipped = false;
    int depth = 0;  // draw order, increasing
};

class UiSystem : public WorldSystem {
public:
    static constexpr int kOrder = 900;
    int order() const override { return kOrder; }

    void onGuiPass(World& w) override;
    void onFrameEnd(World& w) override;
    void onSceneUnloading(World& w) override;

    // Active, enabled root canvases in draw order: world-space canvases first (farthest from
    // the main camera first), then overlays by sortOrder (ties: creation order).
    std::vector<Canvas*> canvasesInOrder(World& w) const;

    // Lays out every canvas: the active widget objects in draw order.
    const std::vector<WidgetNode>& layout(World& w);
    const std::vector<WidgetNode>& nodes() const { return nodes_; }

    // Paints everything laid out into `mesh` in screen pixels (bottom-left origin; world-space
    // canvases already projected). Returns the number of graphics painted.
    int paint(World& w, UiMesh& mesh);
    // Copies a mesh into an ImGui draw list, flipping y for ImGui's top-left origin.
    static void emit(const UiMesh& mesh, ImDrawList& dl, float screenHeight);

    // Every widget under a screen point, topmost first (see EventSystem::raycastAll). Lays out
    // the interactive canvases again (not nodes()): their depths count those widgets only.
    void raycast(World& w, Vec2 screenPoint, std::vector<RaycastResult>& out);

    // The drop-down whose list is open, if any (one at a time).
    Dropdown* openDropdown() const;
    void setOpenDropdown(Dropdown* d);

    // Graphics painted in the last frame (tests and statistics).
    int lastPaintedCount() const { return lastPainted_; }

    // Called by Canvas in onEnable / onDisable.
    void addCanvas(Canvas* c);
    void removeCanvas(Canvas* c);

private:
    // What layout, events and transitions look for on a widget object, found again only when
    // the object's components change (a dynamic_cast per component per frame was most of the
    // UI's cost with a health bar over every unit).
    struct WidgetParts {
        std::uint64_t serial = 0;   // the object this entry describes (slots are reused)
        std::uint32_t version = 0;  // its componentsVersion() then
        Canvas* canvas = nullptr;
        Slider* slider = nullptr;
        Mask* mask = nullptr;
        LayoutGroup* group = nullptr;
        RectTransform* rect = nullptr;
        Graphic* graphic = nullptr;        // the first Graphic
        Selectable* selectable = nullptr;  // the first Selectable
        bool moreGraphics = false;         // more than one: look through them all
        bool moreSelectables = false;
    };
    const WidgetParts& parts(const SceneObject* o) const;
    // canvasesInOrder's canvases that raycasts can hit (interactive), in the same order.
    std::vector<Canvas*> hitCanvasesInOrder(World& w) const;
    // Lays out `canvases` (in that order) into `out`; `selectableNodes` (if given) gets the
    // indices in `out` of the widgets with a Selectable, whose transitions run next.
    void layoutInto(const std::vector<Canvas*>& canvases, std::vector<WidgetNode>& out,
                    std::vector<std::uint32_t>* selectableNodes);
    // The outermost active, enabled canvas above `o` (ui_detail::rootCanvasOf, with the parts).
    Canvas* rootCanvasOf(const SceneObject* o) const;

    // The canvases whose onEnable ran (and no onDisable since), in the order of the world's list
    // of canvases: the orders above are picked from these, and a scan of the world's list read
    // every unit's health-bar canvas and its object each frame, most of them hidden.
    std::vector<Canvas*> canvases_;
    mutable SlotTable<WidgetParts> parts_;
    // World-space canvases in last call's order: the next sort starts from it (units move
    // little between frames, so the order is nearly sorted already).
    mutable std::vector<Canvas*> lastWorldOrder_;
    std::vector<WidgetNode> nodes_;
    std::vector<std::uint32_t> selectableNodes_;  // indices in nodes_ of widgets with a Selectable
    std::vector<WidgetNode> hitNodes_;  // the last raycast's layout
    Ref<Component> openDropdown_;
    UiMesh mesh_;
    int lastPainted_ = 0;
    bool began_ = false;
};

// Creates the UiSystem and the EventSystem of a world if it has none.
void installUiSystems(World& w);

}  // namespace kelm
