// Small builders for widget trees made in code: the house adverts and the share sheet sit on
// canvases of their own above the game's, in the game's panel style (ui_style.h).
//
// Every builder takes a parent widget object and a rectangle given by anchors (fractions of the
// parent) plus an offset and size in canvas units, like RectTransform. Objects are live at once.
#pragma once

#include <functional>
#include <string>

#include "platform/core/math.h"
#include "platform/core/scene_object.h"
#include "platform/ui/text_layout.h"

namespace kelm {

class Button;
class Image;
class Text;
class World;

namespace overlay {

struct Place {
    Vec2 anchorMin{0.5f, 0.5f};
    Vec2 anchorMax{0.5f, 0.5f};
    Vec2 position{0, 0};  // canvas units from the anchor
    Vec2 size{100, 100};  // canvas units (added to the anchored area when stretched)
    Vec2 pivot{0.5f, 0.5f};

    static Place fill() { return {{0, 0}, {1, 1}, {0, 0}, {0, 0}}; }
    static Place centre(Vec2 size, Vec2 at = {0, 0}) {
        return {{0.5f, 0.5f}, {0.5f, 0.5f}, at, size};
    }
};

// A screen canvas that survives scene loads, drawn above the game's canvases.
SceneObject* canvas(World& w, const std::string& name, int sortOrder);
SceneObject* node(SceneObject* parent, const std::string& name, const Place& p);
// A rounded panel; `edge` false leaves out the gold edge.
Image* panel(SceneObject* parent, const std::string& name, const Place& p, Color color,
             float radius = 12, bool edge = true);
Text* label(SceneObject* parent, const std::string& name, const Place& p, const std::string& text,
            int fontSize, bool bold = false, TextAnchor align = TextAnchor::MiddleCenter,
            Color color = {0.95f, 0.93f, 0.88f, 1});
// A button with a centred caption; `onClick` runs on a click.
Button* button(SceneObject* parent, const std::string& name, const Place& p,
               const std::string& caption, std::function<void()> onClick, int fontSize = 22);
// A sprite picture (sprite made from `doc` on first use under `spriteName`).
Image* picture(SceneObject* parent, const std::string& name, const Place& p,
               const std::string& spriteName, const char* spriteJson);

}  // namespace overlay
}  // namespace kelm
