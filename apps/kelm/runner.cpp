#include "runner.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
#include "platform/render/camera.h"
#include "platform/scene/content_library.h"
#include "platform/scene/loader.h"
#include "platform/scene/scene_manager.h"
#include "wiring.h"
#include "platform/ads/deployment_settings.h"
#include "platform/netbind/network_system.h"
#include "platform/net/connect_settings.h"
#include <chrono>
#include <thread>

namespace kelm {

using nlohmann::json;

std::optional<int> parseArgs(int argc, char** argv, RunOptions& o) {
    CLI::App app{"Kelm, a castle battle game"};
    app.add_flag("--headless", o.headless, "Run without a window, with a fixed frame time");
    std::string scene;
    app.add_option("--scene", scene, "Scene to start (default: the build's first scene)");
    app.add_option("--seconds", o.seconds, "Headless run time in seconds (frames x frame time)")->check(CLI::PositiveNumber);
    auto* ft = app.add_option("--frame-time", o.frameTime, "Fixed frame time in seconds (headless default 1/60; windowed: real time unless given)")
                   ->check(CLI::Range(0.001, 0.25));
    app.add_option("--seed", o.seed, "Random seed");
    std::string dataDir, script, summary, trace, screenshot, server;
    app.add_option("--data-dir", dataDir, "Folder of the saved game (default: the user's data folder)");
    app.add_option("--content", o.contentDirs, "Extra content folder; later ones override earlier ones");
    app.add_option("--script", script, "Scripted input (JSON lines)");
    app.add_option("--watch", o.watches, "Field or static to report, e.g. Manager/Manager.enemiesKilled or CharacterManager.gold");
    app.add_option("--summary-json", summary, "Write the run's summary here");
    app.add_option("--trace", trace, "Write watched values every --trace-every frames (JSON lines)");
    app.add_option("--trace-every", o.traceEvery, "Frames between trace lines")->check(CLI::PositiveNumber);
    int level = 0;
    auto* lvl = app.add_option("--level", level, "Store this level as the current one before starting")->check(CLI::Range(0, 1000));
    app.add_flag("--autoplay", o.autoplay, "Let the built-in player play the battle");
    app.add_flag("--touch", o.touch, "Act as a touch screen (shows the touch controls)");
    app.add_option("--screenshot", screenshot, "Windowed: write a PNG of the window after --frames frames");
    app.add_option("--frames", o.frames, "Windowed: stop after this many frames")->check(CLI::NonNegativeNumber);
    app.add_option("--server", server, "Room server HOST:PORT (default: the settings file, else this machine)");
    app.add_option("--bot", o.botOptions, "Autoplay setting KEY=VALUE (online bot: name, matches, leave-after, lobby-leave-after)");
    app.add_flag("--realtime", o.realtime, "Headless: pace frames to the wall clock (implied in an online room)");
    double exitAfter = 0;
    auto* exitOpt = app.add_option("--exit-after-match", exitAfter,
                                   "Stop this many seconds after an online match's result, or on reaching the menu after one")
                        ->check(CLI::NonNegativeNumber);
    app.add_flag("--check-content", o.checkContent, "Load every scene and template, report problems, exit");
    app.add_option("--width", o.width, "Window width")->check(CLI::Range(320, 7680));
    app.add_option("--height", o.height, "Window height")->check(CLI::Range(240, 4320));
    app.add_flag("--fullscreen", o.fullscreen, "Start in fullscreen");
    app.add_flag("--paint-ui", o.paintUi, "Headless: paint the UI anyway (it is never shown)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 64;
    }
    if (!scene.empty()) o.scene = scene;
    o.fixedFrameTime = ft->count() > 0;
    if (!dataDir.empty()) o.dataDir = dataDir;
    if (!script.empty()) o.script = script;
    if (!summary.empty()) o.summaryJson = summary;
    if (!trace.empty()) o.trace = trace;
    if (!screenshot.empty()) o.screenshot = screenshot;
    if (!server.empty()) o.server = server;
    if (lvl->count()) o.level = level;
    if (exitOpt->count()) o.exitAfterMatch = exitAfter;
    if (o.server) {
        std::string err;
        if (!net::parseHostPort(*o.server, &err)) {
            std::fprintf(stderr, "--server %s: %s\n", o.server->c_str(), err.c_str());
            return 64;
        }
    }
    if (o.screenshot && o.frames == 0) o.frames = 60;
    for (auto& w : o.watches) {
        auto member = w.substr(w.rfind('/') == std::string::npos ? 0 : w.rfind('/') + 1);
        if (member.find('.') == std::string::npos || member.front() == '.' || member.back() == '.') {
            std::fprintf(stderr, "--watch %s: expected [object path/]Type.field\n", w.c_str());
            return 64;
        }
    }
    return std::nullopt;
}

namespace {

// Reads "[path/]Type.field" from the world: a component field on the object at the path, a
// static of the type, or the field of the first component of that type.
json evalWatch(World& w, const std::string& expr, std::string& err) {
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
        out[expr] = evalWatch(w, expr, err);
        if (errors && !err.empty()) (*errors)[expr] = err;
    }
    return out;
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << text;
        if (!f.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

}  // namespace

int run(const RunOptions& opts) {
    registerAllTypes();

    ContentLibrary lib;
    try {
        lib.addRoot(KELM_CONTENT_DIR);
        for (auto& d : opts.contentDirs) lib.addRoot(d);
    } catch (const ContentError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 2;
    }
    ContentLibrary::setCurrent(&lib);
    installAssetResolvers(lib);

    if (opts.checkContent) {
        auto problems = checkAllContent(lib);
        for (auto& p : problems) std::fprintf(stderr, "error: %s\n", p.c_str());
        if (problems.empty()) std::printf("content ok: %zu scenes, %zu templates\n", lib.names("scenes").size(), lib.names("templates").size());
        return problems.empty() ? 0 : 2;
    }

    std::filesystem::path data;
    try {
        data = dataDir(opts.dataDir ? std::optional<std::filesystem::path>(*opts.dataDir) : std::nullopt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: data folder: %s\n", e.what());
        return 1;
    }
    PrefsStore::setCurrent(PrefsStore::open(data / PrefsStore::kFileName));

    std::shared_ptr<RecordingAppBackend> recorder;
    if (opts.headless) {
        recorder = std::make_shared<RecordingAppBackend>();
        Application::setBackend(recorder);
    }
    Application::clearQuitRequest();
    Screen::setSize(opts.width, opts.height);
    Random::seed(opts.seed);
    Input::reset();
    Input::setTouchSupported(opts.touch);

    if (opts.level) PrefsStore::current().setString(progress::kCurrentLevel, std::to_string(*opts.level));
    RunHooks::exitAfterMatch() = opts.exitAfterMatch;
    RunHooks::botOptions().clear();
    for (auto& kv : opts.botOptions) {
        auto eq = kv.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "error: --bot %s: expected KEY=VALUE\n", kv.c_str());
            return 64;
        }
        RunHooks::botOptions()[kv.substr(0, eq)] = kv.substr(eq + 1);
    }

    // --server wins over the settings file; with neither, this machine or an embedded server.
    // The file is read when the game first connects.
    NetworkSystem::connectSettingsSource() = [flagValue = opts.server]() {
        std::optional<std::string> host;
        std::optional<uint16_t> port;
        const std::string& fromFile = DeploymentSettings::current().server;
        if (!flagValue && !fromFile.empty()) {
            std::string err;
            if (auto hp = net::parseHostPort(fromFile, &err)) {
                host = hp->host;
                port = hp->port;
            } else {
                log::warn("settings.json: server '" + log::printable(fromFile) + "': " + err + "; using this machine");
            }
        }
        std::optional<std::string_view> flag;
        if (flagValue) flag = *flagValue;
        return net::resolveConnectSettings(flag, host, port).value_or(net::ConnectSettings{});
    };

    std::optional<ScriptedInput> script;
    if (opts.script) {
        InputScript s = InputScript::load(*opts.script);
        if (!s.ok()) {
            for (auto& e : s.errors) std::fprintf(stderr, "error: %s\n", e.c_str());
            return 2;
        }
        ScriptedInput::Options so;
        so.tapsAsTouches = opts.touch;
        script.emplace(std::move(s), so);
        script->setResolver(makeScriptResolver());
    }

    std::vector<std::string> contentErrors;
    SceneManager::onLoadError = [&](const ContentError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        contentErrors.push_back(e.what());
    };

    int status = 0;
    {
        World world;
        world.time().frameCount = 0;
        std::vector<std::string> scenesVisited;
        std::string startScene = opts.scene ? *opts.scene : lib.firstScene();
        if (startScene.empty()) {
            std::fprintf(stderr, "error: %s/build.json: no scenes listed and no --scene given\n", KELM_CONTENT_DIR);
            return 2;
        }
        installSystems(world, opts);
        try {
            SceneManager::loadSceneNow(world, startScene);
        } catch (const ContentError& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
            return 2;
        }
        scenesVisited.push_back(startScene);
        for (auto& f : RunHooks::sceneLoaded()) f(world, startScene);

        std::unique_ptr<std::ofstream> trace;
        if (opts.trace) {
            trace = std::make_unique<std::ofstream>(*opts.trace, std::ios::trunc);
            if (!*trace) {
                std::fprintf(stderr, "error: cannot write %s\n", opts.trace->c_str());
                return 1;
            }
        }

        double runTime = 0;
        uint64_t framesRun = 0;
        std::unique_ptr<FrontEnd> front = makeFrontEnd(opts);
        if (!front) return 1;
        const auto wallStart = std::chrono::steady_clock::now();
        double pacedTime = 0;
        const uint64_t maxFrames = opts.headless
                                       ? static_cast<uint64_t>(std::llround(opts.seconds / opts.frameTime))
                                       : static_cast<uint64_t>(opts.frames);
        while (maxFrames == 0 || framesRun < maxFrames) {
            Input::beginFrame();
            float dt = static_cast<float>(opts.frameTime);
            if (!front->beginFrame(dt)) break;
            runTime += dt;
            if (script) script->update(runTime);
            if (opts.autoplay && RunHooks::autoplay()) RunHooks::autoplay()(world, runTime);
            std::string before = world.activeSceneName();
            world.step(dt);
            front->endFrame(world);
            ++framesRun;
            if (opts.headless) {
                // Two headless peers only agree on timers if both follow the wall clock.
                bool pace = opts.realtime;
                if (auto* ns = NetworkSystem::find(world)) pace = pace || ns->session().inRoom();
                if (pace) {
                    pacedTime += dt;
                    std::this_thread::sleep_until(wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                  std::chrono::duration<double>(pacedTime)));
                } else {
                    // Fast-forwarding: keep the paced clock level with the wall clock.
                    pacedTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
                }
            }
            if (world.activeSceneName() != before) {
                scenesVisited.push_back(world.activeSceneName());
                for (auto& f : RunHooks::sceneLoaded()) f(world, world.activeSceneName());
            }
            if (trace && framesRun % static_cast<uint64_t>(opts.traceEvery) == 0) {
                json line = {{"frame", framesRun}, {"runTime", runTime}, {"gameTime", world.time().time},
                             {"scene", world.activeSceneName()}, {"watch", watchValues(world, opts.watches, nullptr)}};
                *trace << line.dump() << "\n";
            }
            if (!contentErrors.empty() && opts.headless) {
                status = 2;
                break;
            }
            if (Application::isQuitRequested()) break;
        }
        if (opts.screenshot) {
            std::string err;
            if (!front->screenshot(*opts.screenshot, err)) {
                std::fprintf(stderr, "error: screenshot: %s\n", err.c_str());
                status = status ? status : 1;
            }
        }

        if (opts.summaryJson) {
            json summary;
            json werr = json::object();
            summary["frames"] = framesRun;
            summary["runTime"] = runTime;
            summary["gameTime"] = world.time().time;
            summary["timeScale"] = world.time().timeScale;
            summary["activeScene"] = world.activeSceneName();
            summary["scenes"] = scenesVisited;
            summary["seed"] = opts.seed;
            summary["watch"] = watchValues(world, opts.watches, &werr);
            if (!werr.empty()) summary["watchErrors"] = werr;
            summary["quitRequested"] = Application::isQuitRequested();
            if (recorder) summary["urlsOpened"] = recorder->openedURLs();
            summary["contentErrors"] = contentErrors;
            for (auto& f : RunHooks::summaries()) f(world, summary);
            if (!writeFileAtomically(*opts.summaryJson, summary.dump(2) + "\n")) {
                std::fprintf(stderr, "error: cannot write %s\n", opts.summaryJson->c_str());
                status = status ? status : 1;
            }
        }
        front.reset();
    }
    SceneManager::onLoadError = nullptr;
    ContentLibrary::setCurrent(nullptr);
    return status;
}

}  // namespace kelm
