// The online bot's command of its army: box selection, move orders and the bomb, through the
// pointer or (--touch) the touch controls. On with --bot orders=1; it adds to the autoplay
// player already installed.
#pragma once

namespace kelm {

void installOrdersBot();

}  // namespace kelm
