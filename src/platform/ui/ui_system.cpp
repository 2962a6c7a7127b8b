/*
 * Lays out the canvases into a flat list of widget nodes, paints those into one mesh and hands it
 * to Dear ImGui's draw lists. Each frame onGuiPass runs layout, colour fades, paint and emit in
 * that order, because paint reads the nodes layout left behind; onFrameEnd then adds the cursor
 * and closes the UI frame. Pointer hits go through raycast, which lays out interactive canvases
 * into a list of its own and leaves the painted nodes untouched. Both share a per-object cache of
 * component pointers. The mesh has y pointing up, and emit flips it for ImGui.
 */
#include "platform/ui/ui_system.h"

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include "platform/app/screen.h"
#include "platform/core/scene_object.h"
#include "platform/input/input.h"
#include "platform/render/camera.h"
#include "platform/ui/canvas.h"
#include "platform/ui/cursor.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/image.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/mask.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/selectable.h"
#include "platform/ui/slider.h"
#include "platform/ui/ui_context.h"
#include "widget_frame.h"

namespace kelm {
namespace {

// Rectangles that do not meet give zero width or height instead of a negative size, and paint
// skips widgets with such a clip.
Rect intersect(Rect a, Rect b) {
    float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    float x1 = std::min(a.xMax(), b.xMax()), y1 = std::min(a.yMax(), b.yMax());
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

float cross2(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}

bool inQuad(const Vec2 q[4], Vec2 p) {
    // Convex quad of either winding.
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        float c = cross2(q[(i + 1) % 4] - q[i], p - q[i]);
        // A point on the line of an edge has no side, so that edge has no vote.
        if (std::fabs(c) < 1e-9f) continue;
        int s = c > 0 ? 1 : -1;
        if (sign == 0)
            sign = s;
        else if (s != sign)
            return false;
    }
    return true;
}

// The corners come out in order around the rectangle, as inQuad needs. One corner that cannot be
// projected fails the whole call, with out only partly written.
bool projectCorners(const Canvas& c, Rect r, Vec2 out[4]) {
    Vec2 in[4] = {{r.x, r.y}, {r.xMax(), r.y}, {r.xMax(), r.yMax()}, {r.x, r.yMax()}};
    for (int i = 0; i < 4; ++i)
        if (!c.localToScreen(in[i], out[i])) return false;
    return true;
}

// Health bars over a thousand units are a thousand small trees whose objects are all out of
// the cache by the UI pass, and walking a tree is a chain of misses, each waiting for the last.
// So while one canvas is laid out, those a few places ahead are fetched, a level per step: the
// objects of a level, then their children lists, then the next level's objects. It changes
// nothing but the timing. Kept inlined: the compiler takes a function that only prefetches for
// one without effects and drops its calls.
constexpr size_t kPrefetchLevels = 4;
// With 4 levels there are 8 steps, so a tree's first fetch comes 16 canvases ahead and its last 2
// ahead.
constexpr size_t kPrefetchSpacing = 2;  // canvases between two steps of one tree

[[gnu::always_inline]] inline void prefetchObject(const SceneObject* o) {
    const char* p = reinterpret_cast<const char*>(o);
    for (size_t b = 0; b < sizeof(SceneObject); b += 64) __builtin_prefetch(p + b);
}

// Step `step` (0 = the last, just before the canvas is laid out) of fetching `root`'s tree.
[[gnu::always_inline]] inline void prefetchTree(const SceneObject* root, size_t step) {
    // Step 7 fetches the root object, step 6 its children list, step 5 the children, and so on
    // down to step 0, the lists of the third level below the root.
    size_t fromTop = 2 * kPrefetchLevels - 1 - step;  // 0: the root object itself
    size_t level = fromTop / 2;
    bool lists = fromTop % 2 == 1;
    // Holds the nodes of all levels walked so far. A tree with more than 64 is fetched only in
    // part, which costs time but changes no result.
    const SceneObject* frontier[64];
    size_t n = 0, next = 0;
    frontier[n++] = root;
    // Each turn replaces the range [next, n) by its children. Afterwards that range is the wanted
    // level, or empty if the tree is not that deep.
    for (size_t l = 0; l < level && next < n; ++l) {
        size_t end = n;
        for (; next < end; ++next)
            for (const SceneObject* ch : frontier[next]->children())
                if (n < std::size(frontier)) frontier[n++] = ch;
    }
    for (size_t i = next; i < n; ++i) {
        if (lists)
            __builtin_prefetch(frontier[i]->children().data());
        else
            prefetchObject(frontier[i]);
    }
}

}  // namespace

// Adds only the systems that are missing, so calling it again does nothing.
void installUiSystems(World& w) {
    if (!w.findSystem<UiSystem>()) w.system<UiSystem>();
    if (!w.findSystem<EventSystem>()) w.system<EventSystem>();
}

// Looks up an object's UI components once and keeps them by slot. An entry is refilled when the
// serial differs, meaning another object holds the slot, or when the component version has moved
// on. Only the first graphic and selectable are kept; the more... flags tell callers to walk the
// component list instead.
const UiSystem::WidgetParts& UiSystem::parts(const SceneObject* o) const {
    WidgetParts& p = parts_.at(o->slot());
    if (p.serial == o->serial() && p.version == o->componentsVersion()) return p;
    p = {};
    p.serial = o->serial();
    p.version = o->componentsVersion();
    p.canvas = o->getComponent<Canvas>();
    p.slider = o->getComponent<Slider>();
    p.mask = o->getComponent<Mask>();
    p.group = o->getComponent<LayoutGroup>();
    p.rect = o->getComponent<RectTransform>();
    auto graphics = o->getComponents<Graphic>();
    p.graphic = graphics.empty() ? nullptr : graphics.front();
    p.moreGraphics = graphics.size() > 1;
    auto selectables = o->getComponents<Selectable>();
    p.selectable = selectables.empty() ? nullptr : selectables.front();
    p.moreSelectables = selectables.size() > 1;
    return p;
}

// Climbs to the top and keeps the last active canvas met, so the outermost wins. For a canvas
// nested in another it returns the outer one, which is how the ordering methods drop nested
// canvases. Null if there is none.
Canvas* UiSystem::rootCanvasOf(const SceneObject* o) const {
    Canvas* found = nullptr;
    for (const SceneObject* q = o; q; q = q->parent())
        if (Canvas* c = parts(q).canvas)
            if (c->isActiveAndEnabled()) found = c;
    return found;
}

// Keeps the list sorted by typeSlot without duplicates. Usually the new canvas belongs at the end;
// only one with a lower slot than the last needs the binary search.
void UiSystem::addCanvas(Canvas* c) {
    if (!canvases_.empty() && canvases_.back()->typeSlot() > c->typeSlot()) {
        auto at = std::upper_bound(canvases_.begin(), canvases_.end(), c, [](Canvas* a, Canvas* b) {
            return a->typeSlot() < b->typeSlot();
        });
        // An entry for this canvas would lie just before the upper bound.
        if (at != canvases_.begin() && *(at - 1) == c) return;
        canvases_.insert(at, c);
        return;
    }
    if (!canvases_.empty() && canvases_.back() == c) return;
    canvases_.push_back(c);
}

void UiSystem::removeCanvas(Canvas* c) {
    auto it = std::find(canvases_.begin(), canvases_.end(), c);
    if (it != canvases_.end()) canvases_.erase(it);
}

namespace {
// A canvas's fields, for a pass over the list of canvases: they lie scattered over the heap.
[[gnu::always_inline]] inline void prefetchCanvas(const Canvas* c) {
    const char* b = reinterpret_cast<const char*>(c);
    __builtin_prefetch(b);
    __builtin_prefetch(b + 64);
    __builtin_prefetch(b + sizeof(Canvas) - 1);
}
constexpr size_t kCanvasAhead = 16;
}  // namespace

// Returns the root canvases in painting order, later ones covering earlier: world-space from far
// to near, then overlays by rising sortOrder. Without a main camera the world-space ones stay in
// list order.
std::vector<Canvas*> UiSystem::canvasesInOrder(World&) const {
    std::vector<Canvas*> worldSpace, overlay;
    const size_t n = canvases_.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kCanvasAhead < n) prefetchCanvas(canvases_[i + kCanvasAhead]);
        Canvas* c = canvases_[i];
        // Nested canvases are left out here because they are laid out as part of their root's
        // tree.
        if (!c->isActiveAndEnabled() || rootCanvasOf(c->owner()) != c) continue;
        (c->isWorldSpace() ? worldSpace : overlay).push_back(c);
    }
    if (Camera* cam = Camera::main(); cam && worldSpace.size() > 1) {
        // Farthest first, ties in list order: the order a stable sort of the list gives. The
        // insertion sort starts from last call's order, so it costs about one pass per call.
        Vec3 eye = cam->gameObject().position();
        // The index breaks ties, so no two entries compare equal and every sorting method gives
        // the same sequence.
        struct Keyed {
            float d;
            std::uint32_t index;
            Canvas* canvas;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(worldSpace.size());
        for (size_t i = 0; i < worldSpace.size(); ++i)
            keyed.push_back({distanceSq(eye, worldSpace[i]->gameObject().position()),
                             static_cast<std::uint32_t>(i), worldSpace[i]});
        auto before = [](const Keyed& a, const Keyed& b) {
            return a.d > b.d || (a.d == b.d && a.index < b.index);
        };
        // Start from last call's order (canvases new to it after, in list order).
        std::vector<std::int32_t> at(lastWorldOrder_.size(), -1);
        std::vector<Keyed> order;
        order.reserve(keyed.size());
        for (const Keyed& k : keyed) {
            // A hint is only a guess at last call's place. It counts if that place still holds
            // this very canvas; otherwise the canvas is treated as new.
            std::uint32_t h = k.canvas->orderHint_;
            if (h < lastWorldOrder_.size() && lastWorldOrder_[h] == k.canvas)
                at[h] = static_cast<std::int32_t>(k.index);
        }
        for (std::int32_t i : at)
            if (i >= 0) order.push_back(keyed[static_cast<size_t>(i)]);
        for (const Keyed& k : keyed) {
            std::uint32_t h = k.canvas->orderHint_;
            if (!(h < lastWorldOrder_.size() && at[h] == static_cast<std::int32_t>(k.index)))
                order.push_back(k);
        }
        // Insertion sort, nearly linear on a nearly sorted list; a big change (the camera
        // jumped) falls back to a full sort. Both give the one order `before` defines.
        size_t moves = 0;
        // For 1000 canvases this allows 8064 moves. It is checked between insertions, each of
        // which finishes, so the list is still complete when std::sort takes over.
        const size_t budget = 8 * order.size() + 64;
        for (size_t i = 1; i < order.size() && moves <= budget; ++i) {
            Keyed k = order[i];
            size_t j = i;
            for (; j > 0 && before(k, order[j - 1]); --j) order[j] = order[j - 1];
            moves += i - j;
            order[j] = k;
        }
        if (moves > budget) std::sort(order.begin(), order.end(), before);
        for (size_t i = 0; i < order.size(); ++i) {
            worldSpace[i] = order[i].canvas;
            worldSpace[i]->orderHint_ = static_cast<std::uint32_t>(i);
        }
    }
    // Also stored when no sort ran and the hints were not renewed; the pointer check above then
    // rejects those that no longer fit. The stored pointers are compared but not followed.
    lastWorldOrder_ = worldSpace;
    // Stable, so overlays with equal sortOrder keep their list order.
    std::stable_sort(overlay.begin(), overlay.end(),
                     [](Canvas* a, Canvas* b) { return a->sortOrder < b->sortOrder; });
    worldSpace.insert(worldSpace.end(), overlay.begin(), overlay.end());
    return worldSpace;
}

// Like canvasesInOrder but for interactive canvases only. It neither reads nor writes
// lastWorldOrder_ and orderHint_, since a partial list would spoil the starting order of the next
// painting sort.
std::vector<Canvas*> UiSystem::hitCanvasesInOrder(World&) const {
    std::vector<Canvas*> worldSpace, overlay;
    const size_t n = canvases_.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kCanvasAhead < n) prefetchCanvas(canvases_[i + kCanvasAhead]);
        Canvas* c = canvases_[i];
        // A nested canvas is never a root: its own flag does not matter.
        if (!c->interactive || !c->isActiveAndEnabled() || rootCanvasOf(c->owner()) != c) continue;
        (c->isWorldSpace() ? worldSpace : overlay).push_back(c);
    }
    if (Camera* cam = Camera::main(); cam && worldSpace.size() > 1) {
        // canvasesInOrder's order restricted to these: farthest first, ties in list order.
        Vec3 eye = cam->gameObject().position();
        std::vector<std::pair<float, Canvas*>> keyed;
        keyed.reserve(worldSpace.size());
        for (Canvas* c : worldSpace) keyed.push_back({distanceSq(eye, c->gameObject().position()), c});
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) worldSpace[i] = keyed[i].second;
    }
    std::stable_sort(overlay.begin(), overlay.end(),
                     [](Canvas* a, Canvas* b) { return a->sortOrder < b->sortOrder; });
    worldSpace.insert(worldSpace.end(), overlay.begin(), overlay.end());
    return worldSpace;
}

// Refills nodes_ and selectableNodes_ together; the second holds indices into the first, so they
// are valid only as a pair.
const std::vector<WidgetNode>& UiSystem::layout(World& w) {
    layoutInto(canvasesInOrder(w), nodes_, &selectableNodes_);
    return nodes_;
}

void UiSystem::layoutInto(const std::vector<Canvas*>& canvases, std::vector<WidgetNode>& out,
                          std::vector<std::uint32_t>* selectableNodes) {
    out.clear();
    if (selectableNodes) selectableNodes->clear();
    // Runs on across all canvases, so a node's depth equals its place in out and a higher one is
    // painted later.
    int depth = 0;
    std::vector<LayoutGroup::Slot> slots;
    // Depth-first, parents before children, siblings in order. A child's frame is worked out
    // when it is taken off the stack, with the RectTransform its parts entry already holds: a
    // component lookup per widget per frame was a cache miss on every health bar.
    struct Item {
        // Everything a widget inherits from its parent, copied by value because the parent's
        // locals and slots are gone by the time it is taken off the stack.
        SceneObject* obj;
        ui_detail::Frame frame;  // the canvas's own frame for a root, else the parent's
        Rect slot;               // the place a layout group gives it (hasSlot)
        bool root;
        bool hasSlot;
        Rect clip;
        bool clipped;
    };
    std::vector<Item> stack;
    for (size_t k = 0; k < canvases.size(); ++k) {
        // At k = 10, step 0 works on canvas 12 and step 7 on canvas 26.
        for (size_t step = 0; step < 2 * kPrefetchLevels; ++step)
            if (size_t ahead = k + (step + 1) * kPrefetchSpacing; ahead < canvases.size())
                prefetchTree(canvases[ahead]->owner(), step);
        Canvas* c = canvases[k];
        stack.push_back({c->owner(), ui_detail::rootFrame(*c), {}, true, false, {}, false});
        while (!stack.empty()) {
            Item it = stack.back();
            stack.pop_back();
            SceneObject* o = it.obj;
            const WidgetParts pt = parts(o);  // a copy: updateVisuals may grow the table
            const ui_detail::Frame frame =
                it.root ? it.frame
                        : ui_detail::childFrame(it.frame, *o, it.hasSlot ? &it.slot : nullptr,
                                                pt.rect);
            bool world = frame.canvas->isWorldSpace();
            // Taken before the push below, so out.size() is this node's own index.
            if (selectableNodes && (pt.selectable || pt.moreSelectables))
                selectableNodes->push_back(static_cast<std::uint32_t>(out.size()));
            out.push_back({o, frame.canvas, frame.rect, frame.unit, it.clip, it.clipped, depth++});
            // Comes before the children are read and their frames worked out, so changes it makes
            // to them count in the same pass.
            if (Slider* s = pt.slider; s && s->enabled()) s->updateVisuals();
            Rect childClip = it.clip;
            bool childClipped = it.clipped;
            // The mask clips its children, not itself, and nested masks narrow each other.
            // World-space canvases are left out because clips are upright screen rectangles, which
            // a projected rectangle need not be.
            if (Mask* m = pt.mask; m && m->enabled() && !world) {
                childClip = it.clipped ? intersect(it.clip, frame.rect) : frame.rect;
                childClipped = true;
            }
            slots.clear();
            if (LayoutGroup* g = pt.group; g && g->enabled()) g->arrange(frame.rect, frame.unit, slots);
            const auto& kids = o->children();
            // Pushed last to first, so the first child is popped first and later siblings end up
            // on top.
            for (size_t i = kids.size(); i-- > 0;) {
                SceneObject* ch = kids[i];
                // Skipping the child here drops its whole subtree.
                if (!ch->activeSelf() || ch->isDestroyed()) continue;
                const Rect* slot = nullptr;
                for (auto& s : slots)
                    if (s.child == ch) slot = &s.rect;
                stack.push_back({ch, frame, slot ? *slot : Rect{}, false, slot != nullptr,
                                 childClip, childClipped});
            }
        }
    }
}

// Collects the widgets under p, topmost first, with at most one result each. It does its own
// layout, so it also works when nothing is painted.
void UiSystem::raycast(World& w, Vec2 p, std::vector<RaycastResult>& out) {
    out.clear();
    layoutInto(hitCanvasesInOrder(w), hitNodes_, nullptr);
    // The open list is painted over everything and is not one of the nodes, so it goes in first,
    // with a depth none of them reaches.
    if (Dropdown* d = openDropdown(); d && d->listRect().contains(p)) {
        Canvas* c = ui_detail::rootCanvasOf(d->owner());
        out.push_back({d->owner(), nullptr, c, c ? c->sortOrder : 0, INT_MAX, p});
    }
    // Backwards through the painting order, which yields the topmost widget first.
    for (auto it = hitNodes_.rbegin(); it != hitNodes_.rend(); ++it) {
        const WidgetNode& n = *it;
        if (n.clipped && !n.clip.contains(p)) continue;
        Graphic* g = nullptr;
        const WidgetParts& pt = parts(n.object);
        if (!pt.moreGraphics) {
            // The cached pointer is enough for a lone graphic. With several, the first that
            // accepts raycasts is taken, since the cached first one may not.
            if (pt.graphic && pt.graphic->raycastTarget && pt.graphic->isActiveAndEnabled())
                g = pt.graphic;
        } else {
            for (auto& c : n.object->components())
                if (auto* gg = dynamic_cast<Graphic*>(c.get());
                    gg && gg->raycastTarget && gg->isActiveAndEnabled()) {
                    g = gg;
                    break;
                }
        }
        if (!g) continue;
        bool inside;
        if (n.canvas->isWorldSpace()) {
            Vec2 q[4];
            // A world-space rectangle is in canvas units, so its projected outline is tested
            // against the screen point; a widget that cannot be projected is not hit.
            inside = projectCorners(*n.canvas, n.rect, q) && inQuad(q, p);
        } else {
            inside = n.rect.contains(p);
        }
        if (inside) out.push_back({n.object, g, n.canvas, n.canvas->sortOrder, n.depth, p});
    }
}

// Turns the nodes of the last layout into mesh triangles, one canvas at a time, and returns how
// many graphics were painted. It appends, so the caller clears the mesh first.
int UiSystem::paint(World& w, UiMesh& mesh) {
    int count = 0;
    size_t i = 0;
    while (i < nodes_.size()) {
        Canvas* canvas = nodes_[i].canvas;
        size_t end = i;
        while (end < nodes_.size() && nodes_[end].canvas == canvas) ++end;
        bool world = canvas->isWorldSpace();
        float pixel = 1;
        if (world) {
            Vec2 q[4];
            Rect root = canvas->rootRect();
            if (!projectCorners(*canvas, root, q) || root.width <= 0) {
                i = end;
                continue;
            }
            // Screen pixels per canvas unit, measured along one edge of the root. A canvas 200
            // units wide that covers 50 pixels gives 0.25, so pixel is 4 units and the fringe is
            // about one pixel wide once projected.
            float ppu = (q[1] - q[0]).length() / root.width;
            if (ppu <= 1e-6f) {
                i = end;
                continue;
            }
            pixel = 1.0f / ppu;
        }
        mesh.aaFringe = pixel;
        size_t vStart = mesh.vertices.size();
        for (; i < end; ++i) {
            const WidgetNode& n = nodes_[i];
            // Set for every widget, because the clip stays on the mesh and would otherwise leak
            // from one widget to the next.
            mesh.setClip(!world && n.clipped ? n.clip : Rect{});
            // emit takes a clip of zero width and height as no clip at all, so a fully masked
            // widget has to be skipped here or it would appear unclipped.
            if (!world && n.clipped && (n.clip.width <= 0 || n.clip.height <= 0)) continue;
            const Mask* m = n.object->getComponent<Mask>();
            // Hides the mask's own graphics only; its overlays and children are still painted.
            bool drawGraphic = !(m && m->enabled() && !m->showMaskGraphic);
            for (size_t k = 0; k < n.object->components().size(); ++k) {
                Component* c = n.object->components()[k].get();
                if (!c->isActiveAndEnabled()) continue;
                // Built afresh for each component, so one graphic's tint does not carry over to
                // the next.
                PaintContext ctx{mesh, n.rect, n.unit, pixel, 1.0f / pixel, {1, 1, 1, 1}, world};
                if (auto* g = dynamic_cast<Graphic*>(c)) {
                    if (!drawGraphic) continue;
                    ctx.tint = g->transitionTint();
                    g->paint(ctx);
                    ++count;
                } else if (auto* ov = dynamic_cast<ControlOverlay*>(c)) {
                    // A control's overlay takes the tint of its target graphic, so both fade
                    // together.
                    if (auto* s = dynamic_cast<Selectable*>(c))
                        if (Graphic* t = s->target()) ctx.tint = t->transitionTint();
                    ov->paintOverlay(ctx);
                }
            }
        }
        // World-space widgets paint in canvas units and are projected to the screen once the whole
        // canvas is done. Starting at vStart keeps vertices of earlier canvases from being
        // projected twice.
        if (world) {
            for (size_t v = vStart; v < mesh.vertices.size(); ++v) {
                Vec2 s;
                if (canvas->localToScreen(mesh.vertices[v].pos, s)) mesh.vertices[v].pos = s;
            }
        }
        mesh.aaFringe = 1;
    }
    // Lifts the last widget's clip before the dropdown list is painted on top of everything.
    mesh.setClip({});
    if (Dropdown* d = openDropdown()) d->paintList(mesh);
    (void)w;
    return count;
}

// Copies the batches into an ImGui draw list, giving each chunk its own compact vertex numbering.
// H is the screen height and flips y: with H = 1080, y = 10 becomes 1070.
void UiSystem::emit(const UiMesh& mesh, ImDrawList& dl, float H) {
    if (mesh.indices.empty()) return;
    ImTextureID fontTex = ImGui::GetIO().Fonts->TexID;
    // A chunk this size can be numbered by a 16-bit ImDrawIdx, ImGui's default, which ends at
    // 65535.
    constexpr uint32_t kMaxVerts = 60000;
    // Maps a mesh vertex to its number in the current chunk, UINT32_MAX meaning not used yet.
    // Vertices shared by triangles are thus written once per chunk.
    std::vector<uint32_t> remap(mesh.vertices.size(), UINT32_MAX);
    std::vector<uint32_t> used;
    std::vector<ImDrawIdx> idx;
    for (const UiMesh::Batch& b : mesh.batches) {
        if (b.indexCount == 0) continue;
        bool clipped = b.clip.width > 0 || b.clip.height > 0;
        // The flip swaps top and bottom, so yMax gives ImGui's upper edge.
        if (clipped)
            dl.PushClipRect(ImVec2(b.clip.x, H - b.clip.yMax()),
                            ImVec2(b.clip.xMax(), H - b.clip.y), true);
        // Batches without a texture draw from the font atlas.
        dl.PushTextureID(b.texture ? b.texture : fontTex);
        auto flush = [&] {
            if (idx.empty()) return;
            dl.PrimReserve(static_cast<int>(idx.size()), static_cast<int>(used.size()));
            // Read after PrimReserve, which may start a new vertex range and set the counter back
            // to zero.
            ImDrawIdx base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
            for (uint32_t vi : used) {
                const UiVertex& v = mesh.vertices[vi];
                dl._VtxWritePtr->pos = ImVec2(v.pos.x, H - v.pos.y);
                dl._VtxWritePtr->uv = ImVec2(v.uv.x, v.uv.y);
                dl._VtxWritePtr->col = v.col;
                ++dl._VtxWritePtr;
                // Resets only the entries this chunk used, which is cheaper than refilling the
                // table on every flush.
                remap[vi] = UINT32_MAX;
            }
            for (ImDrawIdx k : idx) *dl._IdxWritePtr++ = static_cast<ImDrawIdx>(base + k);
            // Writing through the raw pointers does not advance this counter, and the next
            // primitive is numbered from it.
            dl._VtxCurrentIdx += static_cast<unsigned int>(used.size());
            used.clear();
            idx.clear();
        };
        for (uint32_t t = b.firstIndex; t + 2 < b.firstIndex + b.indexCount; t += 3) {
            // Tested before each triangle for three possible new vertices, so a triangle is never
            // split between chunks.
            if (used.size() + 3 > kMaxVerts) flush();
            for (int k = 0; k < 3; ++k) {
                uint32_t vi = mesh.indices[t + k];
                if (remap[vi] == UINT32_MAX) {
                    remap[vi] = static_cast<uint32_t>(used.size());
                    used.push_back(vi);
                }
                idx.push_back(static_cast<ImDrawIdx>(remap[vi]));
            }
        }
        // Has to come before the texture and clip are popped, or the remaining triangles would be
        // drawn with the wrong state.
        flush();
        dl.PopTextureID();
        if (clipped) dl.PopClipRect();
    }
}

// Returns the remembered dropdown only while it is expanded and active, otherwise null, so callers
// need not check either.
Dropdown* UiSystem::openDropdown() const {
    auto* d = dynamic_cast<Dropdown*>(openDropdown_.get());
    return d && d->isExpanded() && d->isActiveAndEnabled() ? d : nullptr;
}

// The new dropdown is stored before the old one is hidden, so code reached from hide() already
// sees the new state. Passing the one already open leaves it open; passing null closes it.
void UiSystem::setOpenDropdown(Dropdown* d) {
    Dropdown* old = dynamic_cast<Dropdown*>(openDropdown_.get());
    openDropdown_ = d;
    if (old && old != d) old->hide();
}

void UiSystem::onGuiPass(World& w) {
    int W = Screen::width(), H = Screen::height();
    UiContext::beginFrame(W, H, w.time().unscaledDeltaTime);
    // openDropdown() would return null for an inactive dropdown, so the stored one is examined
    // directly to close a list whose widget was switched off.
    if (auto* d = dynamic_cast<Dropdown*>(openDropdown_.get());
        d && d->isExpanded() && !d->isActiveAndEnabled())
        d->hide();
    if (!UiContext::drawingEnabled()) {
        // Nothing is painted (headless runs): the layout and the colour fades are only what
        // painting reads, and a health bar over every unit made them a tenth of such a run.
        // Pointer events lay out the canvases they hit on their own.
        nodes_.clear();
        lastPainted_ = 0;
        return;
    }
    layout(w);
    // Unscaled time, so fades do not follow the game's time scale.
    float dt = w.time().unscaledDeltaTime;
    // Runs between layout and paint, so the tints paint reads belong to this frame.
    for (std::uint32_t i : selectableNodes_) {
        const WidgetNode& n = nodes_[i];
        const WidgetParts& pt = parts(n.object);
        if (!pt.moreSelectables) {
            if (Selectable* s = pt.selectable; s && s->isActiveAndEnabled()) s->updateTransition(dt);
            continue;
        }
        for (auto& c : n.object->components())
            if (auto* s = dynamic_cast<Selectable*>(c.get()); s && s->isActiveAndEnabled())
                s->updateTransition(dt);
    }
    mesh_.clear();
    lastPainted_ = paint(w, mesh_);
    // The background list puts the game UI behind ImGui's own windows.
    emit(mesh_, *ImGui::GetBackgroundDrawList(), static_cast<float>(H));
}

// Draws the custom cursor last, on the foreground list above all windows, and closes the frame
// onGuiPass opened. If none is open there is nothing to close.
void UiSystem::onFrameEnd(World&) {
    if (!UiContext::inFrame()) return;
    if (Cursor::isCustom() && UiContext::drawingEnabled()) {
        // A mesh of its own, so mesh_ keeps what the widgets painted.
        UiMesh m;
        Rect r = Cursor::imageRect(Input::mousePosition2D());
        paintSprite(m, *Cursor::sprite().get(), r, {1, 1, 1, 1});
        emit(m, *ImGui::GetForegroundDrawList(), static_cast<float>(Screen::height()));
    }
    UiContext::endFrame();
}

void UiSystem::onSceneUnloading(World&) {
    // Only forgets the dropdown; unlike setOpenDropdown(nullptr) it does not call hide() on it.
    openDropdown_ = nullptr;
}

}  // namespace kelm
