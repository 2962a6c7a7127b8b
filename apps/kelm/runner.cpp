/*
 * Turns a command line into checked RunOptions and carries out one run of the game from them.
 * parseArgs refuses bad values up front, so GameRun can rely on their ranges, for instance when it
 * divides by the frame time. GameRun's steps share its members: scene loading errors collect in
 * contentErrors_, which the frame loop reads, and status_ holds the exit status that the loop, the
 * screenshot and the summary may set. The watch helpers serve both the trace and the summary.
 * run() registers the types before any content is loaded.
 */
#include "runner.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "battle/progress_keys.h"
#include "platform/app/application.h"
#include "platform/app/data_dir.h"
#include "platform/app/log.h"
#include "platform/app/screen.h"
#include "platform/core/random.h"
#include "platform/core/run_report.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/input/input_script.h"
#include "platform/prefs/prefs_store.h"
#include "platform/scene/content_library.h"
#include "platform/scene/loader.h"
#include "platform/scene/scene_manager.h"
#include "content_check.h"
#include "install_paths.h"
#include "wiring.h"
#include "platform/ads/deployment_settings.h"
#include "platform/netbind/network_system.h"
#include "platform/net/connect_settings.h"
#include <chrono>
#include <thread>

namespace kelm {

using nlohmann::json;

namespace {

// SIGTERM or SIGINT (a service manager, the desktop's log-out, Ctrl-C in a terminal): the run
// ends after the current frame as if the game had quit, so the summary and the saved game are
// written as usual instead of being cut off mid-write.
volatile std::sig_atomic_t stopSignal = 0;
// Storing to a volatile sig_atomic_t is one of the few things a handler may do, so the work is
// left to others: frameLoop looks at the value after each frame and writeSummary names the signal.
extern "C" void onStopSignal(int sig) { stopSignal = sig; }

// A number option: a finite value in [lo, hi]. CLI11's own range checks compare with < and >,
// which a NaN passes, and its number parsing takes "inf".
CLI::Validator finiteIn(double lo, double hi) {
    // %g drops trailing zeros, so a range reads 0.001..0.25 where std::to_string would give
    // 0.001000..0.250000.
    auto fmt = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return std::string(buf);
    };
    std::string range = fmt(lo) + ".." + fmt(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            double v = std::strtod(text.c_str(), &end);
            // strtod stops at the first character it cannot use. Requiring it to stop at the very
            // end refuses "5s" instead of reading it as 5.
            if (text.empty() || end != text.c_str() + text.size()) return "'" + text + "' is not a number";
            // strtod accepts "nan" and "inf", which isfinite refuses here. ERANGE also catches a
            // number too small for a double, such as 1e-999.
            if (!std::isfinite(v) || errno == ERANGE) return "'" + text + "' is not a finite number";
            if (v < lo || v > hi) return "'" + text + "' is outside " + range;
            // An empty string is how a CLI11 validator says the value is accepted; any other text
            // is the error shown.
            return {};
        },
        "NUMBER in " + range);
}

// A whole number in [lo, hi]; CLI11 alone accepts "1e3" for an int only on some versions and
// wraps a negative value for an unsigned one.
CLI::Validator wholeIn(long long lo, unsigned long long hi) {
    std::string range = std::to_string(lo) + ".." + std::to_string(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            // Negative text is parsed as signed, because strtoull accepts a minus sign and wraps:
            // "-1" would become 18446744073709551615 and pass as a seed.
            bool negative = !text.empty() && text[0] == '-';
            char* end = nullptr;
            errno = 0;
            if (negative) {
                long long v = std::strtoll(text.c_str(), &end, 10);
                if (text.size() < 2 || end != text.c_str() + text.size()) return "'" + text + "' is not a whole number";
                // hi is unsigned, so a negative value cannot exceed it and only lo needs testing.
                // With lo 0, "-5" is refused here.
                if (errno == ERANGE || v < lo) return "'" + text + "' is outside " + range;
                return {};
            }
            unsigned long long v = std::strtoull(text.c_str(), &end, 10);
            // strtoull would skip a leading space and accept a plus sign, so both are refused by
            // hand.
            if (text.empty() || end != text.c_str() + text.size() || text[0] == '+' || text[0] == ' ')
                return "'" + text + "' is not a whole number";
            // lo is compared only when positive, since a negative lo cast to unsigned would become
            // a huge number and refuse every value.
            if (errno == ERANGE || v > hi || (lo > 0 && v < static_cast<unsigned long long>(lo)))
                return "'" + text + "' is outside " + range;
            return {};
        },
        "INTEGER in " + range);
}

}  // namespace

// Returns nothing when the run should go ahead, 0 after --help or --version, and 64 for a command
// line it refuses. Several options are read into locals and copied to o only when given, so the
// rest of the program can tell "not given" from a value.
std::optional<int> parseArgs(int argc, char** argv, RunOptions& o) {
    // A week of run time is far beyond any test or recording; the frame count stays well within
    // 64 bits at the smallest frame time.
    constexpr double kMaxSeconds = 7 * 24 * 3600.0;
    constexpr int kMaxInt = std::numeric_limits<int>::max();
    CLI::App app{"Kelm, a castle battle game"};
    app.set_version_flag("--version", versionLine());
    app.add_flag("--headless", o.headless, "Run without a window, with a fixed frame time");
    std::string scene;
    app.add_option("--scene", scene, "Scene to start (default: the build's first scene)");
    app.add_option("--seconds", o.seconds, "Headless run time in seconds (frames x frame time)")
        ->check(finiteIn(1e-6, kMaxSeconds));
    // The option is kept so that count() can tell a frame time typed by the user from the default.
    // In a window only a typed one fixes the frame time.
    auto* ft = app.add_option("--frame-time", o.frameTime, "Fixed frame time in seconds (headless default 1/60; windowed: real time unless given)")
                   ->check(finiteIn(0.001, 0.25));
    app.add_option("--seed", o.seed, "Random seed")->check(wholeIn(0, std::numeric_limits<unsigned long long>::max()));
    std::string dataDir, script, summary, trace, screenshot, server;
    app.add_option("--data-dir", dataDir, "Folder of the saved game (default: the user's data folder)");
    app.add_option("--content", o.contentDirs, "Extra content folder; later ones override earlier ones");
    app.add_option("--script", script, "Scripted input (JSON lines)");
    app.add_option("--watch", o.watches, "Field or static to report, e.g. Manager/Manager.enemiesKilled or CharacterManager.gold");
    app.add_option("--summary-json", summary, "Write the run's summary here");
    app.add_option("--trace", trace, "Write watched values every --trace-every frames (JSON lines)");
    // The lower bound is 1 because the frame loop takes the frame count modulo this value, and 0
    // would divide by zero.
    app.add_option("--trace-every", o.traceEvery, "Frames between trace lines")->check(wholeIn(1, kMaxInt));
    // 0 is an accepted level, so the number cannot show whether the option was given; lvl->count()
    // does.
    int level = 0;
    auto* lvl = app.add_option("--level", level, "Store this level as the current one before starting")->check(wholeIn(0, 1000));
    app.add_flag("--autoplay", o.autoplay, "Let the built-in player play the battle");
    app.add_flag("--touch", o.touch, "Act as a touch screen (shows the touch controls)");
    app.add_option("--screenshot", screenshot, "Windowed: write a PNG of the window after --frames frames");
    app.add_option("--frames", o.frames, "Windowed: stop after this many frames")->check(wholeIn(0, kMaxInt));
    double until = 0;
    auto* untilOpt = app.add_option("--until", until,
                                    "Windowed: stop once the run has lasted this many seconds (the screenshot shows that moment)")
                         ->check(finiteIn(1e-6, kMaxSeconds));
    app.add_option("--server", server, "Room server HOST:PORT (default: the settings file, else this machine)");
    app.add_option("--bot", o.botOptions, "Autoplay setting KEY=VALUE (online bot: name, matches, leave-after, lobby-leave-after)");
    app.add_flag("--realtime", o.realtime, "Headless: pace frames to the wall clock (implied in an online room)");
    // 0 is meaningful here too, a stop with no delay, so exitOpt->count() decides whether the
    // option was given.
    double exitAfter = 0;
    auto* exitOpt = app.add_option("--exit-after-match", exitAfter,
                                   "Stop this many seconds after an online match's result, or on reaching the menu after one")
                        ->check(finiteIn(0, kMaxSeconds));
    app.add_flag("--check-content", o.checkContent, "Load every scene and template, report problems, exit");
    app.add_option("--width", o.width, "Window width")->check(wholeIn(320, 7680));
    app.add_option("--height", o.height, "Window height")->check(wholeIn(240, 4320));
    app.add_flag("--fullscreen", o.fullscreen, "Start in fullscreen");
    app.add_flag("--paint-ui", o.paintUi, "Headless: paint the UI anyway (it is never shown)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --version takes this path as well. CLI11 reports both by throwing with exit code 0, and
        // app.exit prints the text that was asked for.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        std::fprintf(stderr, "%s (see --help)\n", e.what());
        return 64;
    }
    // Prints the line and hands back the status, so a check can refuse the command line with a
    // single return.
    auto usage = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return 64;
    };
    if (!scene.empty()) o.scene = scene;
    o.fixedFrameTime = ft->count() > 0;
    std::error_code ec;
    if (!dataDir.empty()) {
        // A path that does not exist is let through; only something that exists and is not a
        // folder is refused. The error_code overloads keep a failing lookup from throwing.
        if (std::filesystem::exists(dataDir, ec) && !std::filesystem::is_directory(dataDir, ec))
            return usage("--data-dir: " + dataDir + " is not a folder");
        o.dataDir = dataDir;
    }
    if (!script.empty()) {
        if (!std::filesystem::exists(script, ec)) return usage("--script: " + script + ": no such file");
        if (!std::filesystem::is_regular_file(script, ec)) return usage("--script: " + script + " is not a file");
        o.script = script;
    }
    if (!summary.empty()) o.summaryJson = summary;
    if (!trace.empty()) o.trace = trace;
    if (!screenshot.empty()) o.screenshot = screenshot;
    if (!server.empty()) o.server = server;
    if (lvl->count()) o.level = level;
    if (exitOpt->count()) o.exitAfterMatch = exitAfter;
    if (o.server) {
        std::string err;
        // Parsed here only so that a bad address stops the program at once. The text itself is
        // kept and interpreted when the game connects.
        if (!net::parseHostPort(*o.server, &err)) return usage("--server " + *o.server + ": " + err);
    }
    if (untilOpt->count()) o.until = until;
    // With neither --frames nor --until a windowed run has no end of its own and the screenshot
    // would wait for the window to close, so the run gets 60 frames.
    if (o.screenshot && o.frames == 0 && !o.until) o.frames = 60;
    for (auto& w : o.watches) {
        // The object path is cut off first so that a dot in an object's name does not count:
        // "A.b/Type" leaves "Type", which has no dot and is refused.
        auto member = w.substr(w.rfind('/') == std::string::npos ? 0 : w.rfind('/') + 1);
        // The order of the tests matters. A watch ending in a slash leaves an empty member, and
        // the missing dot settles it before front() and back() are reached, which need a
        // character.
        if (member.find('.') == std::string::npos || member.front() == '.' || member.back() == '.')
            return usage("--watch " + w + ": expected [object path/]Type.field");
    }
    return std::nullopt;
}

namespace {

// Reads "[path/]Type.field" from the world: a component field on the object at the path, a
// static of the type, or the field of the first component of that type.
json evalWatch(World& w, const std::string& expr, std::string& err) {
    // Object paths contain slashes themselves, so the last one is the divider: "A/B/Type.field"
    // gives the path "A/B". The member is split at its first dot, and the field keeps whatever
    // follows.
    size_t slash = expr.rfind('/');
    std::string objPath = slash == std::string::npos ? "" : expr.substr(0, slash);
    std::string member = slash == std::string::npos ? expr : expr.substr(slash + 1);
    size_t dot = member.find('.');
    std::string type = member.substr(0, dot), field = member.substr(dot + 1);
    const TypeInfo* ti = TypeRegistry::instance().find(type);
    if (!ti) {
        err = "unknown type '" + type + "'";
        return nullptr;
    }
    // Failures are reported through err together with a null result, so one bad watch does not
    // stop the others from being read.
    auto readOn = [&](SceneObject* o) -> json {
        Component* c = o->getComponent(type);
        if (!c) {
            err = "'" + objPath + "' has no " + type;
            return nullptr;
        }
        try {
            return TypeRegistry::instance().readField(c, field);
        } catch (const FieldError& e) {
            err = e.what();
            return nullptr;
        }
    };
    if (!objPath.empty()) {
        // The world's own lookup goes first. The scan after it also accepts a bare object name,
        // and the first match in the world's order wins.
        SceneObject* o = w.find(objPath);
        if (!o) {
            // Inactive objects count too: a watch should not go blind when a panel hides.
            for (auto* cand : w.objects())
                if (cand && (cand->path() == objPath || cand->name() == objPath)) {
                    o = cand;
                    break;
                }
        }
        if (!o) {
            err = "no object '" + objPath + "'";
            return nullptr;
        }
        return readOn(o);
    }
    json out;
    // A static is tried before any component, so it wins over an instance field of the same name.
    // After that the first object carrying the type answers, even if reading its field fails.
    if (TypeRegistry::instance().readStatic(type, field, out)) return out;
    for (auto* o : w.objects())
        if (o && o->getComponent(type)) return readOn(o);
    err = "no static " + type + "." + field + " and no " + type + " in the scene";
    return nullptr;
}

json watchValues(World& w, const std::vector<std::string>& watches, json* errors) {
    json out = json::object();
    for (auto& expr : watches) {
        std::string err;
        // A watch that failed still gets its key, with a null value, so the output has the same
        // keys whatever happened.
        out[expr] = evalWatch(w, expr, err);
        // errors may be null: trace lines want the values only, while the summary also collects
        // the reasons.
        if (errors && !err.empty()) (*errors)[expr] = err;
    }
    return out;
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
    // The text goes to a neighbour of the target and is then renamed over it, so a reader finds
    // the old file or the complete new one. Being in the same folder keeps both on one file
    // system, which rename needs.
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << text;
        // Output is buffered, so a full disk may show only at the flush. Without this test a
        // truncated file could replace a good one.
        if (!f.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

}  // namespace

namespace {

// One run of the game, in the order it happens: content, store, process-wide services, the
// input script, the first scene, the frame loop, and what is written at the end. A step that
// ends the run early returns the exit status.
class GameRun {
public:
    explicit GameRun(const RunOptions& opts) : opts_(opts) {}
    // Both hooks are process-wide and refer to this object: the error handler captures this, and
    // the current library is lib_. They have to be cleared before the members are destroyed.
    ~GameRun() {
        SceneManager::onLoadError = nullptr;
        ContentLibrary::setCurrent(nullptr);
    }
    // A copy would have its own lib_ while the process-wide pointer named the first one, and
    // destroying either would clear it for both.
    GameRun(const GameRun&) = delete;
    GameRun& operator=(const GameRun&) = delete;

    int run() {
        if (auto st = openContent()) return *st;
        // Leaves before openStore(), so checking the content never opens the saved game.
        if (opts_.checkContent) return reportContentCheck();
        if (auto st = openStore()) return *st;
        setUpServices();
        if (auto st = setUpHooks()) return *st;
        if (auto st = loadScript()) return *st;
        // The world and the front end are locals, so they are destroyed, front end first, while
        // lib_ and script_ still exist.
        World world;
        if (auto st = startFirstScene(world)) return *st;
        if (auto st = openTrace()) return *st;
        std::unique_ptr<FrontEnd> front = makeFrontEnd(opts_);
        if (!front) return 1;
        // Restarted here so that the time spent loading does not count as lag, which pace() would
        // make up by rushing the first frames.
        wallStart_ = std::chrono::steady_clock::now();
        // The handlers are installed only once frames are about to run. Until then a signal acts
        // as it did before, and loading can still be interrupted.
        std::signal(SIGTERM, onStopSignal);
        std::signal(SIGINT, onStopSignal);
        frameLoop(world, *front);
        if (opts_.screenshot) takeScreenshot(*front);
        if (opts_.summaryJson) writeSummary(world);
        return status_;
    }

private:
    // 1. Content roots (the built-in one, then --content folders) and the asset lookups.
    std::optional<int> openContent() {
        try {
            // Later roots override earlier ones, so the built-in content has to be added first for
            // a --content folder to replace its files.
            lib_.addRoot(builtInContentDir());
            for (auto& d : opts_.contentDirs) lib_.addRoot(d);
        } catch (const ContentError& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
            return 2;
        }
        ContentLibrary::setCurrent(&lib_);
        if (opts_.checkContent) {
            log::Capture quiet(false);  // the check reports each broken sprite itself, once
            spriteErrors_ = installAssetResolvers(lib_);
        } else {
            spriteErrors_ = installAssetResolvers(lib_);
        }
        return std::nullopt;
    }

    int reportContentCheck() {
        // Problems go to standard error and the success line to standard output. The status is 0
        // or 2.
        auto problems = checkContent(lib_, spriteErrors_);
        for (auto& p : problems) std::fprintf(stderr, "error: %s\n", p.c_str());
        if (problems.empty()) std::printf("content ok: %zu scenes, %zu templates\n", lib_.names("scenes").size(), lib_.names("templates").size());
        return problems.empty() ? 0 : 2;
    }

    // 2. The saved game, in --data-dir or the user's data folder.
    std::optional<int> openStore() {
        std::filesystem::path data;
        try {
            data = dataDir(opts_.dataDir ? std::optional<std::filesystem::path>(*opts_.dataDir) : std::nullopt);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "error: data folder: %s\n", e.what());
            return 1;
        }
        PrefsStore::setCurrent(PrefsStore::open(data / PrefsStore::kFileName));
        // The level travels through the saved game and not as a run option, so it is set after the
        // store is opened and before the first scene loads.
        if (opts_.level) PrefsStore::current().setString(progress::kCurrentLevel, std::to_string(*opts_.level));
        return std::nullopt;
    }

    // 3. Process-wide services: the application backend, screen, random seed and input.
    void setUpServices() {
        if (opts_.headless) {
            // A shared pointer is kept so that writeSummary can list the addresses the game tried
            // to open. A windowed run has no recorder, and its summary leaves that entry out.
            recorder_ = std::make_shared<RecordingAppBackend>();
            Application::setBackend(recorder_);
        }
        // The request is process-wide; one left over from before this run would end it after a
        // single frame.
        Application::clearQuitRequest();
        Screen::setSize(opts_.width, opts_.height);
        Random::seed(opts_.seed);
        Input::reset();
        Input::setTouchSupported(opts_.touch);
        // Loading errors are noted here and not thrown, so the frame in progress can finish.
        // frameLoop then decides whether they end the run.
        SceneManager::onLoadError = [this](const ContentError& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
            contentErrors_.push_back(e.what());
        };
    }

    // The game's own hooks: --exit-after-match, --bot settings, and where the room server is.
    std::optional<int> setUpHooks() {
        RunHooks::exitAfterMatch() = opts_.exitAfterMatch;
        RunHooks::botOptions().clear();
        for (auto& kv : opts_.botOptions) {
            auto eq = kv.find('=');
            // "=x" is refused for its empty key, while "name=" is accepted with an empty value.
            // Only the first "=" divides, so "name=a=b" stores "a=b", and a repeated key keeps its
            // last value.
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "error: --bot %s: expected KEY=VALUE\n", kv.c_str());
                return 64;
            }
            RunHooks::botOptions()[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        // --server wins over the settings file; with neither, this machine or an embedded server.
        // The file is read when the game first connects.
        NetworkSystem::connectSettingsSource() = [flagValue = opts_.server]() {
            std::optional<std::string> host;
            std::optional<uint16_t> port;
            const std::string& fromFile = DeploymentSettings::current().server;
            if (!flagValue && !fromFile.empty()) {
                std::string err;
                // A bad address in the settings file only costs a warning and the fallback, unlike
                // a bad --server, which parseArgs has already refused.
                if (auto hp = net::parseHostPort(fromFile, &err)) {
                    host = hp->host;
                    port = hp->port;
                } else {
                    log::warn("settings.json: server '" + log::printable(fromFile) + "': " + err + "; using this machine");
                }
            }
            std::optional<std::string_view> flag;
            // The view points into the lambda's own copy of the option. That copy is needed
            // because the function stays installed process-wide after this GameRun is gone.
            if (flagValue) flag = *flagValue;
            return net::resolveConnectSettings(flag, host, port).value_or(net::ConnectSettings{});
        };
        return std::nullopt;
    }

    // 4. The --script input.
    std::optional<int> loadScript() {
        if (!opts_.script) return std::nullopt;
        InputScript s = InputScript::load(*opts_.script);
        if (!s.ok()) {
            // All the script's errors are printed before giving up, so they can be corrected in
            // one go.
            for (auto& e : s.errors) std::fprintf(stderr, "error: %s\n", e.c_str());
            return 2;
        }
        ScriptedInput::Options so;
        so.tapsAsTouches = opts_.touch;
        script_.emplace(std::move(s), so);
        script_->setResolver(makeScriptResolver());
        return std::nullopt;
    }

    // 5. The first scene: --scene, or the first of the build's list.
    std::optional<int> startFirstScene(World& world) {
        world.time().frameCount = 0;
        std::string first;
        try {
            first = opts_.scene ? *opts_.scene : lib_.firstScene();
        } catch (const ContentError& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
            return 2;
        }
        if (first.empty()) {
            std::fprintf(stderr, "error: %s/build.json: no scenes listed and no --scene given\n",
                         builtInContentDir().c_str());
            return 2;
        }
        // The systems go in before the scene, so they are already in place when its objects are
        // created.
        installSystems(world, opts_);
        try {
            // A failure here ends the run at once, windowed or not. One that arrives later through
            // onLoadError ends only a headless run.
            SceneManager::loadSceneNow(world, first);
        } catch (const ContentError& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
            return 2;
        }
        // Called by hand because frameLoop notices only changes of scene, and the first one is
        // already active when the loop starts.
        sceneStarted(world, first);
        // Saving that cannot work is told on the first screen; the store has logged it.
        std::string problem = PrefsStore::current().saveProblem();
        if (!problem.empty()) {
            // The cast to unsigned char is required: toupper is undefined for a negative char,
            // such as a byte of a UTF-8 letter.
            problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
            notice_ = showNotice(world, problem + ".");
        }
        return std::nullopt;
    }

    // Runs for the first scene and for each change of scene seen by frameLoop, so the summary's
    // list and the sceneLoaded hooks stay in step.
    void sceneStarted(World& world, const std::string& name) {
        scenesVisited_.push_back(name);
        for (auto& f : RunHooks::sceneLoaded()) f(world, name);
    }

    std::optional<int> openTrace() {
        if (!opts_.trace) return std::nullopt;
        // Opened before the front end is made, so a path that cannot be written is reported before
        // any window appears.
        trace_ = std::make_unique<std::ofstream>(*opts_.trace, std::ios::trunc);
        if (!*trace_) {
            std::fprintf(stderr, "error: cannot write %s\n", opts_.trace->c_str());
            return 1;
        }
        return std::nullopt;
    }

    // 6. Frames until the run time or frame count is reached, the window closes, the game
    // quits, or (headless) a scene fails to load.
    void frameLoop(World& world, FrontEnd& front) {
        // parseArgs bounds both, so the count fits with room to spare.
        const uint64_t maxFrames = opts_.headless ? static_cast<uint64_t>(std::llround(opts_.seconds / opts_.frameTime))
                                                  : static_cast<uint64_t>(opts_.frames);
        // Headless, 10 seconds at a frame time of 0.02 make 500 frames. In a window, 0 frames
        // means no limit and the loop ends through one of its breaks.
        while (maxFrames == 0 || framesRun_ < maxFrames) {
            // Comes first so that what the front end and the script add afterwards belongs to this
            // frame.
            Input::beginFrame();
            float dt = static_cast<float>(opts_.frameTime);
            if (!front.beginFrame(dt)) break;
            // The clock moves before the script and the autoplay hook are called, so in the first
            // frame they see dt and not 0.
            runTime_ += dt;
            if (script_) script_->update(runTime_);
            if (opts_.autoplay && RunHooks::autoplay()) RunHooks::autoplay()(world, runTime_);
            // The name is taken before the step and compared after it, so a new scene is noticed
            // in the very frame that made it active.
            std::string before = world.activeSceneName();
            world.step(dt);
            front.endFrame(world);
            ++framesRun_;
            if (opts_.headless) pace(world, dt);
            if (world.activeSceneName() != before) sceneStarted(world, world.activeSceneName());
            // The save notice stays on the first screen, and long enough to be read.
            if (notice_ && scenesVisited_.size() > 1 && runTime_ >= kNoticeSeconds) {
                if (SceneObject* n = notice_.get()) world.destroy(n);
                notice_ = nullptr;
            }
            // framesRun_ already includes this frame, so --trace-every 10 writes after frames 10,
            // 20 and so on, with the values the step left behind.
            if (trace_ && framesRun_ % static_cast<uint64_t>(opts_.traceEvery) == 0) writeTraceLine(world);
            // In a window the player can carry on, so the run continues and the errors are only
            // listed in the summary.
            if (!contentErrors_.empty() && opts_.headless) {
                status_ = 2;
                break;
            }
            // Tested at the end of the frame, so the frame in which the quit was asked for is
            // still counted and traced.
            if (Application::isQuitRequested() || stopSignal) break;
            if (opts_.until && !opts_.headless && runTime_ >= *opts_.until) break;
        }
    }

    // Headless runs fast-forward, except where two peers must agree on timers: then both follow
    // the wall clock.
    void pace(World& world, float dt) {
        bool paced = opts_.realtime;
        if (auto* ns = NetworkSystem::find(world)) paced = paced || ns->session().inRoom();
        if (paced) {
            // The wake-up time is measured from wallStart_ and not from the previous frame, so a
            // slow frame is made up by the next ones. At a dt of 0.02 the third paced frame ends
            // no earlier than 0.06 seconds after the start.
            pacedTime_ += dt;
            std::this_thread::sleep_until(wallStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(pacedTime_)));
        } else {
            // Fast-forwarding: keep the paced clock level with the wall clock.
            pacedTime_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
        }
    }

    void writeTraceLine(World& world) {
        json line = {{"frame", framesRun_}, {"runTime", runTime_}, {"gameTime", world.time().time},
                     {"scene", world.activeSceneName()}, {"watch", watchValues(world, opts_.watches, nullptr)}};
        *trace_ << line.dump() << "\n";
    }

    // 7. What the run leaves behind: the screenshot and the summary.
    void takeScreenshot(FrontEnd& front) {
        std::string err;
        if (!front.screenshot(*opts_.screenshot, err)) {
            std::fprintf(stderr, "error: screenshot: %s\n", err.c_str());
            // An earlier failure keeps its status: a 2 from broken content is not replaced by 1.
            status_ = status_ ? status_ : 1;
        }
    }

    void writeSummary(World& world) {
        json summary;
        // Filled by watchValues, and written to the summary only when some watch failed.
        json werr = json::object();
        summary["frames"] = framesRun_;
        summary["runTime"] = runTime_;
        summary["gameTime"] = world.time().time;
        summary["timeScale"] = world.time().timeScale;
        summary["activeScene"] = world.activeSceneName();
        summary["scenes"] = scenesVisited_;
        summary["seed"] = opts_.seed;
        summary["watch"] = watchValues(world, opts_.watches, &werr);
        if (!werr.empty()) summary["watchErrors"] = werr;
        summary["quitRequested"] = Application::isQuitRequested();
        // onStopSignal is installed for two signals only, so anything other than SIGTERM is
        // SIGINT.
        if (stopSignal) summary["stopSignal"] = stopSignal == SIGTERM ? "SIGTERM" : "SIGINT";
        if (recorder_) summary["urlsOpened"] = recorder_->openedURLs();
        summary["contentErrors"] = contentErrors_;
        summary["saveProblem"] = PrefsStore::current().saveProblem();
        // The hooks run after the entries above are in place, so they can add to them or replace
        // them.
        for (auto& f : RunHooks::summaries()) f(world, summary);
        if (!writeFileAtomically(*opts_.summaryJson, summary.dump(2) + "\n")) {
            std::fprintf(stderr, "error: cannot write %s\n", opts_.summaryJson->c_str());
            status_ = status_ ? status_ : 1;
        }
    }

    static constexpr double kNoticeSeconds = 8;

    // Only a reference is held, so the options must outlive this object; run() ensures that by
    // using it as a temporary.
    const RunOptions& opts_;
    ContentLibrary lib_;
    std::vector<std::string> spriteErrors_;
    std::shared_ptr<RecordingAppBackend> recorder_;
    std::optional<ScriptedInput> script_;
    std::vector<std::string> contentErrors_;
    std::vector<std::string> scenesVisited_;
    Ref<SceneObject> notice_;  // the save notice, shown on the first screen only
    std::unique_ptr<std::ofstream> trace_;
    // The sum of the frame times handed to the world. The summary lists it beside gameTime, which
    // is the world's own clock.
    double runTime_ = 0;
    uint64_t framesRun_ = 0;
    std::chrono::steady_clock::time_point wallStart_ = std::chrono::steady_clock::now();
    double pacedTime_ = 0;
    int status_ = 0;
};

}  // namespace

// The types must be known before a scene can be built from them. GameRun is a temporary, so its
// process-wide hooks are cleared by the time this returns.
int run(const RunOptions& opts) {
    registerAllTypes();
    return GameRun(opts).run();
}

}  // namespace kelm
