// Registers Camera, Light, MeshRenderer and PoseRig: everything content can name from the render
// module, headless or windowed. registerRenderTypes() is the same call.
#pragma once

namespace kelm {

void registerRenderModelTypes();
void registerRenderTypes();

}  // namespace kelm
