// The game's entry: command line, content roots, store, scene start-up and the frame loop, for
// the windowed game and the headless runner alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelm {

struct RunOptions {
    bool headless = false;
    std::optional<std::string> scene;  // none: the build's first scene
    double seconds = 10;               // headless run time (frames x frame time)
    double frameTime = 1.0 / 60;
    bool fixedFrameTime = false;       // windowed: --frame-time given, step by it instead of real time
    unsigned long long seed = 1;
    std::optional<std::string> dataDir;
    std::vector<std::string> contentDirs;
    std::optional<std::string> script;
    std::vector<std::string> watches;
    std::optional<std::string> summaryJson;
    std::optional<std::string> trace;
    int traceEvery = 30;
    std::optional<int> level;
    bool autoplay = false;
    bool touch = false;
    std::optional<std::string> screenshot;
    int frames = 0;  // windowed: stop after this many frames (0 = run until closed)
    std::optional<double> until;  // windowed: stop once the run time reaches this (seconds)
    std::optional<std::string> server;
    // Headless: pace frames to the wall clock (implied while a network session is in a room).
    bool realtime = false;
    // Stop this many seconds after an online match's result panel, or on reaching the menu
    // after a match.
    std::optional<double> exitAfterMatch;
    std::vector<std::string> botOptions;  // KEY=VALUE
    bool checkContent = false;
    int width = 1280, height = 720;
    bool fullscreen = false;
    // Headless: paint the UI anyway (nobody sees it; for checking that painting changes nothing).
    bool paintUi = false;
};

// Registers every component type the build has and installs the hooks between modules (the
// game's one registration point). Safe to call more than once.
void registerAllTypes();
// The hooks alone: the battle and online play reach the adverts and the settings menu through
// them, the house adverts the campaign. Part of registerAllTypes; tests call it after a reset.
void installGameHooks();

// Parses argv; returns the exit status to use when parsing ends the program (help, bad flags).
std::optional<int> parseArgs(int argc, char** argv, RunOptions& out);

// Runs the game; returns the process exit status (0 ok, 2 content error, 1 other failure).
int run(const RunOptions& opts);

}  // namespace kelm
