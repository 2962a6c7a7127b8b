/*
 * Builds small widget trees in code, each part live in its world as soon as its builder returns.
 * canvas() makes the root, and the other builders hang child objects under it or under one
 * another. They all get their object from node(), which creates it in the parent's world and has
 * placeOn() set its rectangle; button() in turn is made of panel() and label().
 */
#include "platform/ads/overlay_widgets.h"

#include <nlohmann/json.hpp>

#include "platform/app/log.h"
#include "platform/core/world.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/event_system.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/sprite.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_style.h"

namespace kelm::overlay {

namespace {
// Reuses a RectTransform the object already has and adds one only when it is missing.
void placeOn(SceneObject* o, const Place& p) {
    auto* rt = o->getComponent<RectTransform>();
    if (!rt) rt = o->addComponent<RectTransform>();
    rt->anchorMin = p.anchorMin;
    rt->anchorMax = p.anchorMax;
    rt->anchoredPosition = p.position;
    rt->sizeDelta = p.size;
    rt->pivot = p.pivot;
}
}  // namespace

SceneObject* canvas(World& w, const std::string& name, int sortOrder) {
    SceneObject* root = w.createObject(name);
    auto* c = root->addComponent<Canvas>();
    c->sortOrder = sortOrder;
    root->addComponent<RectTransform>();
    w.dontDestroyOnLoad(root);
    w.system<EventSystem>();  // clicks on these widgets need the event system
    return root;
}

SceneObject* node(SceneObject* parent, const std::string& name, const Place& p) {
    SceneObject* o = parent->world().createObject(name, parent);
    placeOn(o, p);
    return o;
}

Image* panel(SceneObject* parent, const std::string& name, const Place& p, Color color,
             float radius, bool edge) {
    SceneObject* o = node(parent, name, p);
    auto* img = o->addComponent<Image>();
    img->color = color;
    img->cornerRadius = radius;
    // The width alone switches the edge off; the colour set below is then unused.
    img->borderWidth = edge ? uistyle::kEdgeWidth : 0;
    img->borderColor = uistyle::kGold;
    return img;
}

Text* label(SceneObject* parent, const std::string& name, const Place& p, const std::string& text,
            int fontSize, bool bold, TextAnchor align, Color color) {
    SceneObject* o = node(parent, name, p);
    auto* t = o->addComponent<Text>();
    t->text = text;
    t->fontSize = fontSize;
    t->bold = bold;
    t->alignment = align;
    t->color = color;
    return t;
}

Button* button(SceneObject* parent, const std::string& name, const Place& p,
               const std::string& caption, std::function<void()> onClick, int fontSize) {
    // The button lives on the panel's own object, so the panel is its background, and the caption
    // is a child stretched over all of it.
    Image* bg = panel(parent, name, p, uistyle::kPanelLight, 10, true);
    auto* b = bg->gameObject().addComponent<Button>();
    b->addListener(std::move(onClick));
    label(&bg->gameObject(), "Text", Place::fill(), caption, fontSize, true);
    return b;
}

Image* picture(SceneObject* parent, const std::string& name, const Place& p,
               const std::string& spriteName, const char* spriteJson) {
    SceneObject* o = node(parent, name, p);
    auto* img = o->addComponent<Image>();
    img->preserveAspect = true;
    img->raycastTarget = false;
    // The first JSON registered under a name wins: a later call with the same name and other JSON
    // gets the first picture.
    if (!SpriteLibrary::find(spriteName)) {
        try {
            // parse() throws on malformed JSON. The error is logged and the builder carries on, so
            // the caller still gets an Image.
            SpriteLibrary::add(spriteName, nlohmann::json::parse(spriteJson));
        } catch (const std::exception& e) {
            log::error("sprite " + spriteName + ": " + e.what());
        }
    }
    img->sprite = SpriteLibrary::get(spriteName);
    // An Image without a sprite is a filled rectangle, as panel() uses it; zero alpha keeps a
    // missing picture from showing as a block.
    if (!img->sprite) img->color = Color{0, 0, 0, 0};
    return img;
}

}  // namespace kelm::overlay
