// Image: a coloured rectangle, a rounded panel with an edge, or a sprite; optionally filled
// part-way (bars, charge meters, radial cool-downs).
//
// Without a sprite the image is a rectangle of `color`, with rounded corners (cornerRadius) and
// an edge (borderWidth, borderColor) when set: the game's panels are dark translucent with a thin
// gold edge, e.g. color "#121620d9", cornerRadius 12, borderColor "#d4af37", borderWidth 2 (see
// uistyle:: in ui_style.h). With a sprite, the sprite is drawn into the rectangle (stretched, or
// fitted and centred with preserveAspect) with its colours multiplied by `color`.
//
// Filled: only the part given by fillAmount (clamped to 0..1) is drawn:
//   Horizontal  fillOrigin 0 left, 1 right
//   Vertical    fillOrigin 0 bottom, 1 top
//   Radial360   fillOrigin 0 bottom, 1 right, 2 top, 3 left; sweeps clockwise from there
//               (fillClockwise false: counter-clockwise) about the rectangle's centre
// The clip is exact on the geometry, for plain rectangles and sprites alike.
//
// Pointer hits use the whole rectangle (not the filled part, not the sprite's outline).
#pragma once

#include "platform/core/type_registry.h"
#include "platform/ui/graphic.h"
#include "platform/ui/sprite.h"

namespace kelm {

enum class ImageType { Simple = 0, Filled = 1 };
enum class FillMethod { Horizontal = 0, Vertical = 1, Radial360 = 2 };

class Image : public Graphic {
public:
    static void describe(TypeBuilder<Image>& t);  // its content fields and methods
    // Designer fields (color and raycastTarget come from Graphic).
    Asset<Sprite> sprite;
    ImageType type = ImageType::Simple;
    FillMethod fillMethod = FillMethod::Horizontal;
    int fillOrigin = 0;
    float fillAmount = 1;
    bool fillClockwise = true;
    bool preserveAspect = false;
    float cornerRadius = 0;  // canvas units; plain images only
    float borderWidth = 0;   // canvas units, drawn inside the rectangle over the fill; 0 = none
    Color borderColor{0.83f, 0.69f, 0.22f, 1};
    // The colour of the sprite's "side" shapes; alpha 0 (the default) keeps the sprite's own.
    Color sideColor{0, 0, 0, 0};

    void paint(PaintContext& ctx) const override;

    // Sets the sprite by library name; false (and no change) if there is no such sprite.
    bool setSprite(const std::string& name);
};

// Paints a sprite into `r` (paint space) with colours multiplied by `tint`. Shared by Image, the
// pointer image and custom graphics.
// `side`, when given, colours the sprite's side-coloured fills and strokes (see sprite.h).
void paintSprite(UiMesh& mesh, const Sprite& sprite, Rect r, Color tint, float pixel = 1,
                 float fontScale = 1, const Color* side = nullptr);
// The rectangle a picture of `aspect` (w / h) takes when fitted and centred in `r`.
Rect fitAspect(Rect r, float aspect);

}  // namespace kelm
