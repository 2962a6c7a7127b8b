/*
 * Parses the command line and runs the game, unless parsing already gave an exit status.
 */
#include "runner.h"

int main(int argc, char** argv) {
    kelm::RunOptions opts;
    if (auto code = kelm::parseArgs(argc, argv, opts)) return *code;
    return kelm::run(opts);
}
