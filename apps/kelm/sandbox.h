// A tiny behaviour for the sandbox scene: proves the runner, timers and watches end to end
// without any game module.
#pragma once

#include "platform/core/component.h"

namespace kelm {

class Ticker : public Behaviour {
public:
    static void describe(TypeBuilder<Ticker>& t);  // its content fields and methods
    float interval = 1;   // seconds between ticks (scaled time)
    int count = 0;        // ticks of this object
    static inline int total = 0;  // ticks of all tickers in the process

    void start() override { invokeRepeating("Tick", interval, interval); }
    void Tick() {
        ++count;
        ++total;
    }
};

void registerSandboxTypes();

}  // namespace kelm
