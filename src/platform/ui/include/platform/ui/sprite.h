// Sprites: small vector pictures from the content (content/sprites/NAME.json).
//
// File format (y up: the origin is the LOWER-left corner of the box; angles in degrees,
// counter-clockwise from +x; colours as everywhere in content: [r,g,b], [r,g,b,a], "#rrggbb",
// "#rrggbbaa", and here also the short "#rgb" / "#rgba"):
//
//   {
//     "box": [64, 64],          // optional: authoring size (up to 4096), default [1, 1]; its
//                               // aspect is the picture's aspect (preserveAspect uses it)
//     "shapes": [               // painted in order, later on top
//       {"rect": [x, y, w, h], "radius": 6, "fill": "#2a2f3a", "stroke": "#d4af37", "width": 2},
//       {"circle": [cx, cy, r], "fill": [1, 1, 1]},
//       {"ellipse": [cx, cy, rx, ry], "stroke": "#000", "width": 1.5},
//       {"polygon": [[x, y], [x, y], ...], "fill": "#c03030"},     // concave is fine, not
//                                                                   // self-intersecting
//       {"polyline": [[x, y], ...], "stroke": "#fff", "width": 3, "closed": false},
//       {"arc": [cx, cy, r, fromDeg, toDeg], "stroke": "#fff", "width": 4},  // with "fill":
//                                                                   // a pie slice instead
//       {"text": "5", "at": [x, y], "size": 30, "bold": true, "fill": "#fff", "align": "center"}
//     ]
//   }
//
// "sideFill": k and "sideStroke": k (0..2) mark a shape's fill or stroke as painted in the side
// colour of whoever shows it (a unit's tunic on its button): an Image with a `sideColor` paints
// them in that colour times k (k < 1 for a darker shade), keeping the shape's alpha; without
// one the shape keeps its own colours.
//
// Every shape needs "fill" or "stroke" (both: the fill is painted first, then the stroke);
// "width" is the stroke width in box units (default 1). Text: "at" is the baseline point of the
// alignment ("left", "center" default, "right"), "size" the line height in box units. Unknown
// keys are errors ("_comment" keys excepted), so typos do not pass silently.
//
// Drawing maps the box onto the widget rectangle (stretched, or fitted with preserveAspect) and
// multiplies every colour by the image colour. There are no bitmaps: pictures stay sharp at any
// size. What sprites cannot do: gradients, holes in polygons (paint a shape of the background
// colour on top instead), curves other than circles, ellipses and arcs.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/type_registry.h"

namespace kelm {

// A sprite file or value that does not parse: `path` is the JSON pointer of the bad part.
struct SpriteError : std::runtime_error {
    std::string path;
    SpriteError(std::string p, const std::string& reason)
        : std::runtime_error(reason), path(std::move(p)) {}
};

struct SpriteShape {
    enum class Kind { Rect, Ellipse, Polygon, Polyline, Arc, Text };
    Kind kind = Kind::Rect;
    // Rect: x, y, w, h. Ellipse: cx, cy, rx, ry. Arc: cx, cy, r, fromDeg, toDeg.
    float v[5] = {0, 0, 0, 0, 0};
    float radius = 0;                 // rect corner radius, box units
    std::vector<Vec2> points;         // polygon / polyline, box units
    std::vector<uint32_t> triangles;  // polygon triangulation (indices into points)
    bool closed = false;              // polyline
    bool hasFill = false, hasStroke = false;
    // Shade of the side colour for the fill / stroke; negative: not painted in the side colour.
    float sideFill = -1, sideStroke = -1;
    Color fill, stroke;
    float width = 1;  // stroke width, box units
    // Text
    std::string text;
    float size = 10;
    bool bold = false;
    int align = 0;  // -1 left, 0 centre, 1 right
};

class Sprite {
public:
    static constexpr const char* kAssetKind = "sprite";
    // Every number in a sprite file (box, coordinates, radii, widths, sizes) lies within
    // +-kMaxExtent: a picture is drawn in a box of at most kMaxExtent units a side.
    static constexpr float kMaxExtent = 4096;

    std::string name;
    Vec2 box{1, 1};
    std::vector<SpriteShape> shapes;

    float aspect() const { return box.y > 0 ? box.x / box.y : 1; }

    // Parses a sprite document. Throws SpriteError naming the JSON path and the reason.
    static Sprite parse(const nlohmann::json& doc, std::string name);
};

// The sprites the game knows, by name, process-wide (sprites are immutable once added).
//
// Start-up: SpriteLibrary::loadDirectory("content/sprites") then SpriteLibrary::install(), which
// makes AssetCatalog<Sprite>::resolver look names up here, so content fields of type
// Asset<Sprite> ("sprite": "padlock") resolve. After loadDirectory, a name not yet known is
// also looked for as DIR/NAME.json on first use (names with '/', '\\' or ".." never touch the
// disk). Main thread only.
class SpriteLibrary {
public:
    // Adds or replaces a sprite. Throws SpriteError.
    static std::shared_ptr<const Sprite> add(const std::string& name, const nlohmann::json& doc);
    // Loads every *.json in `dir` (name = file name without .json). A broken file is skipped,
    // logged with its path and reason, and listed in `errors`. Returns the number loaded.
    static size_t loadDirectory(const std::string& dir, std::vector<std::string>* errors = nullptr);
    static std::shared_ptr<const Sprite> find(const std::string& name);
    // An Asset handle for code ("image->sprite = SpriteLibrary::get(\"star\")"); empty if unknown.
    static Asset<Sprite> get(const std::string& name);
    static std::vector<std::string> names();
    static void install();
    static void clear();
};

}  // namespace kelm
