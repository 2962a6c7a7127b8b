// The tools of a headless run, installed into RunHooks (platform/core/run_report.h): the
// battle's summary lines and autoplay player, then the menus' run report. Safe to call more
// than once.
#pragma once

namespace kelm {

void installRunTools();

}  // namespace kelm
