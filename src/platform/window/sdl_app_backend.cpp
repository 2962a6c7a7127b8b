#include "sdl_app_backend.h"

#include <SDL.h>

#include <string>

#include "platform/app/log.h"
#include "platform/app/screen.h"

namespace kelm {

bool SdlAppBackend::openURL(std::string_view url) {
    // Application has vetted the URL (http, https, mailto only) before it gets here.
    if (SDL_OpenURL(std::string(url).c_str()) != 0) {
        log::warn(std::string("cannot open URL: ") + SDL_GetError());
        return false;
    }
    return true;
}

void SdlAppBackend::sleepTimeoutChanged(int value) {
    if (value == Screen::kNeverSleep)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
}

}  // namespace kelm
