// The global volume: one value for the whole process, applied on top of every source's volume.
// Thread-safe (the mixing thread reads it live, so a change is heard within one device buffer).
#pragma once

namespace kelm {

class AudioListener {
public:
    // 0..1, default 1.
    static float volume();
    // Clamped to 0..1; NaN counts as 0.
    static void setVolume(float v);
};

}  // namespace kelm
