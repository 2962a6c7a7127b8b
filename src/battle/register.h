// Registers the single-player battle's component types (and, through registerCommandTypes, the
// player-command ones) with their content fields, widget-bound methods and statics, and installs
// the headless run's summary lines and autoplay player. Safe to call more than once.
#pragma once

namespace kelm {

void registerBattleTypes();

}  // namespace kelm
