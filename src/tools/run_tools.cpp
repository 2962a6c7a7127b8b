/*
 * Calls two installers in turn; each guards itself against repeats.
 */
#include "tools/run_tools.h"

#include "battle_run.h"
#include "menu_run_report.h"

namespace kelm {

void installRunTools() {
    installBattleRunHooks();
    MenuRunReport::install();
}

}  // namespace kelm
