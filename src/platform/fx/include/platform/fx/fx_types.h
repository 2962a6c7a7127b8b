// Registration of the effects module: the "ParticleSystem" component with every designer field
// of particle_system.h under the same name, and methods "Play", "Stop", "Clear".
#pragma once

namespace kelm {

void registerFxTypes();

}  // namespace kelm
