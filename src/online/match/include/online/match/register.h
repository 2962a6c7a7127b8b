#pragma once

namespace kelm {
// The online match flow's component types and remote calls.
void registerOnlineMatchTypes();
// The battle layer's view of the match flow (the start banner); a plain assignment.
void installOnlineMatchHooks();
}  // namespace kelm
