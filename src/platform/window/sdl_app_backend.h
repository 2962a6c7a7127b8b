// The application services on SDL: open a vetted URL in the system browser, keep the display
// awake while the game asks for it. Installed by the window (WindowConfig::installAppBackend).
#pragma once

#include "platform/app/application.h"

namespace kelm {

class SdlAppBackend : public AppBackend {
public:
    bool openURL(std::string_view url) override;
    // The frame loop polls Application::isQuitRequested(); nothing else to do here.
    void quit() override {}
    // Screen::kNeverSleep turns the screen saver off; anything else gives it back to the system
    // (SDL cannot set a timeout in seconds).
    void sleepTimeoutChanged(int value) override;
};

}  // namespace kelm
