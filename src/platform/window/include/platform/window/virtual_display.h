// A private X display (Xvfb) for tests, benchmarks and screenshot runs on machines without one
// (CI runs headless, as root). Mesa renders into it with its software rasteriser.
#pragma once

#include <memory>
#include <string>

namespace kelm {

class VirtualDisplay {
public:
    // Starts `Xvfb -displayfd` on a free display number with one screen of width x height at 24
    // bits, waits until it accepts clients (at most `timeoutSeconds`) and points this process's
    // DISPLAY at it. Null (and the reason in *err) when Xvfb is missing or does not start.
    static std::unique_ptr<VirtualDisplay> start(int width, int height, std::string* err,
                                                 double timeoutSeconds = 15);
    // Stops the server and puts DISPLAY back as it was.
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N"

private:
    VirtualDisplay() = default;
    int pid_ = -1;
    std::string name_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Whether DISPLAY (or WAYLAND_DISPLAY) is set, i.e. a window could be opened.
bool displayConfigured();

}  // namespace kelm
