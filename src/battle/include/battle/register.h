// Registers the single-player battle's component types with their content fields, widget-bound
// methods and statics. The player-command types are registered by registerCommandTypes (command
// sits above the battle). Safe to call more than once.
#pragma once

namespace kelm {

void registerBattleTypes();

}  // namespace kelm
