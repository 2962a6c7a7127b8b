/*
 * Exposes the mesh renderer's settings to the type registry by name; the mesh has to be one of the
 * names that primitiveNames() lists, and the size falls under the non-negative limit.
 */
#include "platform/render/mesh_renderer.h"

#include "platform/core/type_registry.h"
#include "platform/render/primitive_mesh.h"

namespace kelm {

void MeshRenderer::describe(TypeBuilder<MeshRenderer>& t) {
    t.field("mesh", &MeshRenderer::mesh, limits::oneOf(primitiveNames()))
        .field("color", &MeshRenderer::color)
        .field("offset", &MeshRenderer::offset)
        .field("size", &MeshRenderer::size, limits::kNonNegative)
        .field("rotation", &MeshRenderer::rotation)
        .field("castShadows", &MeshRenderer::castShadows)
        .field("unlit", &MeshRenderer::unlit)
        .field("layer", &MeshRenderer::layer);
}

}  // namespace kelm
