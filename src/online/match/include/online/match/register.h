#pragma once

namespace kelm {
// The online match flow's component types, remote calls and run hooks.
void registerOnlineMatchTypes();
}  // namespace kelm
