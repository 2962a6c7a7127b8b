/*
 * Mixes one buffer from a snapshot in three passes. The first pairs each voice with its playhead
 * from the previous call, the second orders the candidates by gain, and the third adds the chosen
 * ones to the output while moving their playheads. The heads built here become the lookup table of
 * the next call, so playback continues across buffers and vanished keys drop out by themselves.
 */
#include "platform/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelm {

Mixer::Mixer() {
    heads_.reserve(128);
    next_.reserve(128);
    order_.reserve(128);
}

void Mixer::mix(const MixSnapshot& snap, float* out, int frames, int channels, int outputRate,
                float masterGain) {
    if (frames <= 0 || channels <= 0) return;
    std::memset(out, 0,
                sizeof(float) * static_cast<size_t>(frames) * static_cast<size_t>(channels));
    next_.clear();
    order_.clear();

    // Heads for this snapshot's voices, carried over from the last mix where the key matches.
    for (uint32_t i = 0; i < snap.voices.size(); ++i) {
        const MixVoice& v = snap.voices[i];
        Head h{v.key, 0, false};
        auto it = std::find_if(heads_.begin(), heads_.end(),
                               [&](const Head& x) { return x.key == v.key; });
        if (it != heads_.end())
            h = *it;
        else if (v.clip)
            h.pos = std::max(0.0, v.startAt) * v.clip->sampleRate;
        // Pushed for silent and empty voices too, so that next_ and snap.voices share indices; the
        // mixing loop relies on this.
        next_.push_back(h);
        if (v.clip && !v.clip->samples.empty() && !h.done && v.gain > 0) order_.push_back(i);
    }

    // The loudest voices win; few copies of one clip, so crowds stay pleasant.
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
        return snap.voices[a].gain > snap.voices[b].gain;
    });
    size_t sounding = 0;
    std::vector<std::pair<const AudioClip*, int>> perClip;  // small; reserve avoids allocations
    perClip.reserve(kMaxVoices);

    for (uint32_t idx : order_) {
        const MixVoice& v = snap.voices[idx];
        Head& h = next_[idx];
        const AudioClip& clip = *v.clip;
        const double n = static_cast<double>(clip.samples.size());
        // Clip frames per output frame: a 22050 Hz clip at pitch 2 on a 44100 Hz device steps by
        // 1.
        const double step = static_cast<double>(v.pitch) * clip.sampleRate / outputRate;

        bool audible = sounding < kMaxVoices;
        if (audible) {
            auto pc = std::find_if(perClip.begin(), perClip.end(),
                                   [&](auto& p) { return p.first == &clip; });
            if (pc == perClip.end()) {
                // An entry is added only while fewer than kMaxVoices voices sound, so the reserved
                // space is enough.
                if (perClip.size() < perClip.capacity()) perClip.emplace_back(&clip, 1);
            } else if (pc->second >= kMaxSameClip) {
                audible = false;
            } else {
                pc->second++;
            }
        }
        if (!audible) {  // keep time so it comes back in step
            h.pos += step * frames;
            if (h.pos >= n) {
                if (v.loop)
                    h.pos = std::fmod(h.pos, n);
                else
                    h.done = true;
            }
            continue;
        }
        ++sounding;
        const float g = v.gain * masterGain;
        const float* s = clip.samples.data();
        const size_t last = clip.samples.size() - 1;
        for (int f = 0; f < frames; ++f) {
            // Checked before reading, since the last step of this or the previous buffer may have
            // passed the end; it keeps i within the samples.
            if (h.pos >= n) {
                if (!v.loop) {
                    h.done = true;
                    break;
                }
                h.pos = std::fmod(h.pos, n);
            }
            size_t i = static_cast<size_t>(h.pos);
            float frac = static_cast<float>(h.pos - static_cast<double>(i));
            // The last sample blends into the first when looping, which avoids a click at the
            // seam; otherwise it blends with itself.
            size_t j = i < last ? i + 1 : (v.loop ? 0 : last);
            // Linear interpolation: at position 10.25 this is 75% of sample 10 and 25% of sample
            // 11.
            float x = (s[i] + (s[j] - s[i]) * frac) * g;
            float* o = out + static_cast<size_t>(f) * channels;
            for (int c = 0; c < channels; ++c) o[c] += x;
            h.pos += step;
        }
    }
    lastVoices_ = sounding;
    // Summed voices can exceed full scale, so clamping waits until all are added.
    for (size_t i = 0, n = static_cast<size_t>(frames) * channels; i < n; ++i)
        out[i] = std::clamp(out[i], -1.f, 1.f);
    heads_.swap(next_);
}

}  // namespace kelm
