// Registration of the animation module with the type registry: the "Animator" component with its
// designer fields "controller" (an animator controller name), "speed" and "unscaledTime".
// Call once at start-up, after registerAnimAssets() (or with controllers added by hand).
#pragma once

namespace kelm {

void registerAnimTypes();

}  // namespace kelm
