/*
 * Paints a texture, looked up by name at paint time, into the widget's rect. The outline frame is
 * added first, then either a textured quad or, without a usable texture id, a plain dark fill.
 */
#include "platform/ui/raw_image.h"

#include "platform/core/rect_codec.h"
#include "platform/ui/ui_codecs.h"
#include "platform/ui/ui_context.h"
#include "widget_frame.h"

namespace kelm {

void RawImage::paint(PaintContext& ctx) const {
    Rect r = ctx.rect;
    if (r.width <= 0 || r.height <= 0) return;
    ui_detail::paintOutlineFrame(*this, ctx, r, 0);
    Color c{color.r * ctx.tint.r, color.g * ctx.tint.g, color.b * ctx.tint.b, color.a * ctx.tint.a};
    const UiTextures::Entry* tex = texture.empty() ? nullptr : UiTextures::find(texture);
    if (!tex || !tex->id) {
        // No texture (headless, or not rendered yet): a dark stand-in of the same size.
        ctx.mesh.fillConvex(UiMesh::rectPoints(r), {c.r * 0.25f, c.g * 0.25f, c.b * 0.3f, c.a},
                            false);
        return;
    }
    Vec2 uv0{uvRect.x, uvRect.y}, uv1{uvRect.x + uvRect.width, uvRect.y + uvRect.height};
    // Mirrors v for textures not marked flipY: a range of 0 to 0.25 becomes 1 to 0.75.
    if (!tex->flipY) uv0.y = 1 - uv0.y, uv1.y = 1 - uv1.y;
    ctx.mesh.setTexture(tex->id);
    ctx.mesh.addQuad(r, uv0, uv1, packColor(c));
    // The texture is state on the shared mesh, so it is reset before later shapes are added.
    ctx.mesh.setTexture(nullptr);
}

void RawImage::describe(TypeBuilder<RawImage>& t) {
    t.base<Graphic>().field("texture", &RawImage::texture).field("uvRect", &RawImage::uvRect);
}

}  // namespace kelm
