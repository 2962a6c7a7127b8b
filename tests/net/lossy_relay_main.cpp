// kelm-lossy-relay: the test relay as a process, for scripts/online-match. Forwards UDP from a
// free loopback port to the given one, dropping and delaying datagrams in both directions.
//   kelm-lossy-relay TARGET_PORT DROP_RATE DELAY_MS [SEED]
// Prints "relay on 127.0.0.1:PORT" and runs until killed.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lossy_relay.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TARGET_PORT DROP_RATE DELAY_MS [SEED]\n", argv[0]);
        return 64;
    }
    int target = std::atoi(argv[1]);
    double drop = std::atof(argv[2]);
    int delay = std::atoi(argv[3]);
    unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1u;
    if (target <= 0 || target > 65535 || drop < 0 || drop > 1 || delay < 0 || delay > 10000) {
        std::fprintf(stderr, "error: bad arguments\n");
        return 64;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    kelm::test::LossyRelay relay(static_cast<uint16_t>(target), drop, delay, seed);
    std::printf("relay on 127.0.0.1:%u\n", relay.port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
