#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/app/log.h"
#include "platform/audio/audio_listener.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sdl_audio_output.h"
#include "platform/core/world.h"

namespace kelm {
namespace {

// SDL reads its driver choice from the environment when the audio subsystem starts; each output
// starts and stops the subsystem, so every test picks its own driver.
class SdlOutput : public ::testing::Test {
protected:
    void TearDown() override {
        setAudioOutput(nullptr);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
    }
};

std::shared_ptr<const AudioClip> tone(float seconds) {
    auto c = std::make_shared<AudioClip>();
    c->sampleRate = 44100;
    c->samples.resize(static_cast<size_t>(seconds * 44100));
    for (size_t i = 0; i < c->samples.size(); ++i) c->samples[i] = 0.5f * std::sin(i * 0.0627f);
    return c;
}

TEST_F(SdlOutput, PlaysThroughTheDeviceThread) {
    // The disk driver is a real SDL device that writes what it plays into a file.
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("kelm_audio_disk_" + std::to_string(::getpid()) + ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);  // ms between buffers: runs faster than real time
    {
        auto out = std::make_unique<SdlAudioOutput>();
        SdlAudioOutput* raw = out.get();
        setAudioOutput(std::move(out));
        EXPECT_FALSE(raw->audible()) << "opens lazily, on the first sound";
        World w;
        auto* s = w.createObject("s")->addComponent<AudioSource>();
        s->clip = {"tone", tone(10)};
        s->loop = true;
        s->play();
        w.step(0.02f);
        ASSERT_TRUE(raw->audible()) << "the disk device should open";
        // Wait until the device thread has written some of the tone.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline &&
               (!std::filesystem::exists(file) || std::filesystem::file_size(file) < 64 * 1024))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        setAudioOutput(nullptr);  // closes the device before the world goes
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file, std::ios::binary);
    std::vector<float> data(std::filesystem::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(data.data()),
            static_cast<std::streamsize>(data.size() * sizeof(float)));
    std::filesystem::remove(file);
    float peak = 0;
    for (float x : data) peak = std::max(peak, std::abs(x));
    EXPECT_GE(data.size(), 16u * 1024);
    EXPECT_NEAR(peak, 0.5f, 0.02f) << "the tone reached the device at full volume";
}

TEST_F(SdlOutput, MissingDeviceWarnsOnceAndStaysSilent) {
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    log::Capture cap(false);
    auto out = std::make_unique<SdlAudioOutput>();
    SdlAudioOutput* raw = out.get();
    setAudioOutput(std::move(out));
    World w;
    auto* s = w.createObject("s")->addComponent<AudioSource>();
    s->clip = {"tone", tone(0.1f)};
    for (int i = 0; i < 3; ++i) {
        s->play();
        w.step(0.02f);
    }
    EXPECT_TRUE(raw->failed());
    EXPECT_FALSE(raw->audible());
    EXPECT_TRUE(s->isPlaying()) << "playing state does not depend on the device";
    size_t warnings = 0;
    for (auto& l : cap.lines())
        warnings += l.level == log::Level::Warning && l.text.find("No sound") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

}  // namespace
}  // namespace kelm
