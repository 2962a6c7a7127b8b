// A world for the menu screens: a content root with small stand-in scenes (so scene changes
// really happen), a top-down main camera, 3D buttons with colliders, the test advert providers,
// a store in memory and a recording application backend. Frames use a fixed time step and
// input is fed frame by frame.
#pragma once

#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ads/register.h"
#include "ads/reklam_script.h"
#include "menus/now_loading.h"
#include "menus/register.h"
#include "platform/ads/deployment_settings.h"
#include "platform/ads/share_sheet.h"
#include "platform/ads/test_ad_provider.h"
#include "platform/app/application.h"
#include "platform/app/log.h"
#include "platform/app/screen.h"
#include "platform/audio/audio_listener.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/audio_types.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/prefs/prefs_store.h"
#include "platform/render/camera.h"
#include "platform/scene/content_library.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/ui_system.h"
#include "platform/ui/ui_types.h"
#include "runner.h"

namespace kelm::test {

inline Asset<AudioClip> testClip(const std::string& name) {
    auto c = std::make_shared<AudioClip>();
    c->name = name;
    c->samples.assign(4410, 0.1f);  // 0.1 s
    return Asset<AudioClip>{name, c};
}

class MenusTest : public ::testing::Test {
public:
    static constexpr float kDt = 1.0f / 60;
    std::filesystem::path root;
    ContentLibrary lib;
    std::shared_ptr<RecordingAppBackend> app = std::make_shared<RecordingAppBackend>();
    std::shared_ptr<TestAdProvider> ads = std::make_shared<TestAdProvider>();
    std::shared_ptr<TestVideoProvider> video = std::make_shared<TestVideoProvider>();
    log::Capture logs{false};
    std::unique_ptr<World> world = std::make_unique<World>();
    World& w = *world;
    Asset<AudioClip> tapSound = testClip("tap_click");

    // Scene names the menus load; each becomes a scene holding one marker object.
    static std::vector<std::string> standInScenes() {
        return {"menu", "onoffselect", "levelselect", "levels", "GameScene", "quit", "Start Menu"};
    }

    void SetUp() override {
        registerPhysicsTypes();
        registerAudioTypes();
        registerUiTypes();
        registerAdsGameTypes();
        registerMenuTypes();
        installGameHooks();
        root = std::filesystem::temp_directory_path() /
               ("kelm-menus-" + std::to_string(::getpid()) + "-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(root);
        for (auto d : {"scenes", "templates", "sprites", "sounds"})
            std::filesystem::create_directories(root / d);
        for (auto& s : standInScenes())
            writeFile("scenes/" + s + ".json", R"({"objects": [{"name": ")" + s + R"( marker"}]})");
        lib.addRoot(root);
        ContentLibrary::setCurrent(&lib);
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        DeploymentSettings::reset();
        Application::setBackend(app);
        Application::clearQuitRequest();
        AdService::setProvider(ads);
        VideoAdService::setProvider(video);
        ReklamScript::instance.reset();
        ShareSheet::clear();
        nowLoading::canFade = false;
        Input::reset();
        Screen::reset();
        installUiSystems(w);
    }
    void TearDown() override {
        world.reset();
        ContentLibrary::setCurrent(nullptr);
        AdService::setProvider(nullptr);
        VideoAdService::setProvider(nullptr);
        Application::setBackend(nullptr);
        Input::reset();
        std::filesystem::remove_all(root);
    }

    void writeFile(const std::string& rel, const std::string& text) {
        std::ofstream(root / rel, std::ios::binary) << text;
    }

    // ---- frames ----
    void frame(std::vector<InputEvent> events = {}) {
        Input::beginFrame();
        for (auto& e : events) Input::pushEvent(e);
        w.step(kDt);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Runs frames until `seconds` of game time have passed (at time scale 1).
    void run(double seconds) { frames(static_cast<int>(seconds / kDt + 0.5)); }
    std::string scene() const { return w.activeSceneName(); }

    // ---- the 3D screen ----
    Camera* camera() {
        SceneObject* o = w.createObject("Main Camera");
        o->setTag("MainCamera");
        o->setPosition({0, 10, 0});
        o->setEulerAngles({90, 0, 0});
        auto* c = o->addComponent<Camera>();
        c->isMain = true;
        return c;
    }
    SceneObject* button3d(const std::string& name, Vec3 at) {
        SceneObject* o = w.createObject(name);
        o->setPosition(at);
        o->setLocalScale({7, 0.5f, 2.2f});
        o->addComponent<BoxCollider>();
        return o;
    }
    Vec2 screenOf(SceneObject* o) {
        Vec3 s = Camera::main()->worldToScreenPoint(o->position());
        return {s.x, s.y};
    }
    // Press in one frame, release in the next (the release is the tap).
    void tapAt(Vec2 p) {
        frame({InputEvent::mouseMove(p), InputEvent::mouseDown(0, p)});
        frame({InputEvent::mouseUp(0, p)});
    }
    void tap(SceneObject* o) { tapAt(screenOf(o)); }
    // A screen behaviour of type T on an object with an audio source, made live after `setup`.
    template <class T, class F>
    T* screenObject(const std::string& name, F&& setup) {
        SceneObject* o = w.createDetached(name);
        o->addComponent<AudioSource>()->playOnAwake = false;
        T* t = o->addComponent<T>();
        setup(*t);
        w.adopt(o);
        return t;
    }
    template <class T>
    T* screenObject(const std::string& name) {
        return screenObject<T>(name, [](T&) {});
    }
    int notReadyLines() const {
        int n = 0;
        for (auto& l : logs.lines()) n += l.text == "Ads not ready for default placement";
        return n;
    }
};

}  // namespace kelm::test
