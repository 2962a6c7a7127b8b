/*
 * Turns a JSON sound recipe into mono float samples in two passes: parsing checks the whole
 * document into plain structs, then synthesis mixes those structs into a buffer. The parsers throw
 * ParseError at the first problem, and the two public functions at the bottom turn it into an
 * error string. Synthesis does no checks of its own, so it relies on the ranges enforced while
 * parsing. The buffer must be sized and zeroed before rendering, because layers are added into it.
 * One random state runs through the noise layers in order, so the same recipe gives the same
 * noise.
 */
#include "platform/audio/sound_recipe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include "platform/core/json_check.h"

namespace kelm {

namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;
// Seconds. The error texts further down spell out 60, 64 and 1024 by hand, so change them together
// with these limits.
constexpr double kMaxLength = 60;
constexpr size_t kMaxLayers = 64;
constexpr size_t kMaxNotes = 1024;
constexpr int kMaxRepeat = 256;

using namespace jsoncheck;

// Reads an optional or required number. The default is returned without a range check, which lets
// callers pass -1 as "not given" even where the accepted range starts at 1 or 10.
double num(const json& o, const std::string& path, const char* key, double lo, double hi,
           double def, bool required = false) {
    auto it = o.find(key);
    std::string p = path + "/" + key;
    if (it == o.end()) {
        if (required) fail(p, "missing");
        return def;
    }
    if (!it->is_number()) fail(p, "must be a number");
    double d = it->get<double>();
    // A NaN would pass both comparisons, so finiteness is tested first.
    if (!std::isfinite(d) || d < lo || d > hi) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "must be between %g and %g", lo, hi);
        fail(p, buf);
    }
    return d;
}

enum class Wave { Sine, Square, Saw, Triangle };
enum class Kind { Tone, Noise, Notes };

struct Envelope {
    // Attack, decay and release are in seconds; sustain is a level from 0 to 1.
    double attack = 0.005, decay = 0, sustain = 1, release = 0.005;
    // Level at `t` seconds into a sound that lasts `total` seconds; the release ends with it.
    double at(double t, double total) const {
        // The release takes up the last part of the sound rather than extending it: with total 0.1
        // and release 0.005 the gate is 0.095, and at 0.0975 the level is half of what it was at
        // the gate.
        double gate = std::max(0.0, total - release);
        auto held = [&](double x) {
            // The strict comparisons here and for decay mean a zero-length stage is skipped before
            // its division, so attack 0 starts at full level.
            if (x < attack) return x / attack;
            x -= attack;
            if (x < decay) return 1 - (1 - sustain) * (x / decay);
            return sustain;
        };
        if (t < gate) return held(t);
        double r = release > 0 ? std::max(0.0, 1 - (t - gate) / release) : 0.0;
        // The fade starts from the level reached at the gate, so a release that begins during the
        // attack or decay does not jump.
        return held(gate) * r;
    }
};

struct Note {
    std::vector<double> freqs;  // empty: rest
    double beats = 1;
};

struct Layer {
    Kind kind = Kind::Tone;
    Wave wave = Wave::Sine;
    // In Layer, -1 marks an option that was not given; the parser accepts no negative value for
    // these fields, so the two cannot be confused.
    double freq = 440, freqEnd = -1;
    double start = 0, duration = 0.1, gain = 1;
    double lowpass = -1, lowpassEnd = -1, highpass = -1;
    int repeat = 1;
    double every = 0;
    Envelope env;
    std::vector<Note> notes;
    double tempo = 120, legato = 0.9;

    double beat() const { return 60.0 / tempo; }
    double end() const {
        if (kind == Kind::Notes) {
            double beats = 0;
            for (auto& n : notes) beats += n.beats;
            // Counts whole beats and ignores legato, so the gap after the last note belongs to the
            // length. Four beats at tempo 120 last 2 seconds.
            return start + beats * beat();
        }
        // The last repeat starts (repeat - 1) intervals after the first: start 1, repeat 3, every
        // 0.5 and duration 0.1 end at 2.1.
        return start + (repeat - 1) * every + duration;
    }
};

struct Recipe {
    int rate = 44100;
    double gain = 1;
    double length = -1;
    bool loop = false;
    uint64_t seed = 1;
    std::vector<Layer> layers;

    double totalLength() const {
        // An explicit length wins even when layers run longer; Writer then drops or wraps what
        // lies beyond it.
        if (length > 0) return length;
        double e = 0;
        for (auto& l : layers) e = std::max(e, l.end());
        return e;
    }
};

Wave parseWave(const json& l, const std::string& path) {
    auto it = l.find("wave");
    if (it == l.end()) return Wave::Sine;
    if (!it->is_string()) fail(path + "/wave", "must be a string");
    std::string w = it->get<std::string>();
    if (w == "sine") return Wave::Sine;
    if (w == "square") return Wave::Square;
    if (w == "saw") return Wave::Saw;
    if (w == "triangle") return Wave::Triangle;
    fail(path + "/wave", "unknown wave '" + w + "' (sine, square, saw, triangle)");
}

Envelope parseEnvelope(const json& l, const std::string& path) {
    Envelope e;
    auto it = l.find("envelope");
    if (it == l.end()) return e;
    std::string p = path + "/envelope";
    if (!it->is_object()) fail(p, "must be an object");
    onlyKeys(*it, p, {"attack", "decay", "sustain", "release"});
    e.attack = num(*it, p, "attack", 0, 60, e.attack);
    e.decay = num(*it, p, "decay", 0, 60, e.decay);
    e.sustain = num(*it, p, "sustain", 0, 1, e.sustain);
    e.release = num(*it, p, "release", 0, 60, e.release);
    return e;
}

// "C4", "F#3", "Bb4" -> Hz; false when the text is no pitch.
bool pitchHz(const std::string& s, double& hz) {
    // Semitones above C, since octave numbers change at C and not at A.
    static const int semis[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (s.size() < 2 || s[0] < 'A' || s[0] > 'G') return false;
    int semi = semis[s[0] - 'A'];
    size_t i = 1;
    if (s[i] == '#')
        semi++, i++;
    else if (s[i] == 'b')
        semi--, i++;
    // Exactly one octave digit must be left after the optional accidental, so "C", "C#" and "C10"
    // are all refused.
    if (i + 1 != s.size() || s[i] < '0' || s[i] > '8') return false;
    int octave = s[i] - '0';
    // A4 gives 12 * 5 + 9 = 69, the 440 Hz reference; Bb4 gives 70, about 466.2 Hz. Cb4 gives 59,
    // the same key as B3.
    int midi = 12 * (octave + 1) + semi;
    hz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
    return true;
}

std::vector<Note> parseNotes(const json& l, const std::string& path) {
    auto it = l.find("notes");
    std::string p = path + "/notes";
    if (it == l.end()) fail(p, "missing");
    if (!it->is_string()) fail(p, "must be a string such as \"C4:1 E4:1 r:2\"");
    std::istringstream in(it->get<std::string>());
    std::vector<Note> out;
    std::string tok;
    while (in >> tok) {
        if (out.size() >= kMaxNotes) fail(p, "more than 1024 notes");
        std::string where = "note " + std::to_string(out.size() + 1) + " '" + tok + "'";
        size_t colon = tok.find(':');
        if (colon == std::string::npos) fail(p, where + ": expected pitch:beats");
        Note n;
        std::string pitches = tok.substr(0, colon), beats = tok.substr(colon + 1);
        char* endp = nullptr;
        n.beats = std::strtod(beats.c_str(), &endp);
        // Empty text needs its own test because strtod then leaves endp at the terminator, as if
        // all had been read. A nonzero *endp means trailing characters, as in "C4:1:2".
        if (beats.empty() || *endp || !std::isfinite(n.beats) || n.beats <= 0 || n.beats > 64)
            fail(p, where + ": beats must be a number > 0 and at most 64");
        if (pitches != "r") {
            size_t s = 0;
            // Splits a chord such as "C4+E4+G4". A trailing '+' leaves an empty last piece, which
            // pitchHz refuses.
            while (true) {
                size_t plus = pitches.find('+', s);
                std::string one =
                    pitches.substr(s, plus == std::string::npos ? std::string::npos : plus - s);
                double hz;
                if (!pitchHz(one, hz))
                    fail(p, where + ": '" + one + "' is no pitch (C4, F#3, Bb2; r for a rest)");
                n.freqs.push_back(hz);
                if (n.freqs.size() > 8) fail(p, where + ": at most 8 pitches at once");
                if (plus == std::string::npos) break;
                s = plus + 1;
            }
        }
        out.push_back(std::move(n));
    }
    if (out.empty()) fail(p, "no notes");
    return out;
}

Layer parseLayer(const json& l, const std::string& path) {
    if (!l.is_object()) fail(path, "must be an object");
    Layer out;
    auto k = l.find("kind");
    if (k == l.end()) fail(path + "/kind", "missing (tone, noise, notes)");
    if (!k->is_string()) fail(path + "/kind", "must be a string");
    std::string kind = k->get<std::string>();
    out.start = num(l, path, "start", 0, kMaxLength, 0);
    out.gain = num(l, path, "gain", 0, 4, 1);
    out.env = parseEnvelope(l, path);
    if (kind == "tone" || kind == "noise") {
        if (kind == "tone") {
            // Each kind has its own key list, so an option that would have no effect, such as
            // lowpass on a tone, is an error and not silently ignored.
            onlyKeys(l, path,
                     {"kind", "wave", "freq", "freqEnd", "start", "duration", "gain", "envelope",
                      "repeat", "every"});
            out.kind = Kind::Tone;
            out.wave = parseWave(l, path);
            out.freq = num(l, path, "freq", 1, 20000, 0, true);
            out.freqEnd = num(l, path, "freqEnd", 1, 20000, -1);
        } else {
            onlyKeys(l, path,
                     {"kind", "start", "duration", "gain", "envelope", "lowpass", "lowpassEnd",
                      "highpass", "repeat", "every"});
            out.kind = Kind::Noise;
            out.lowpass = num(l, path, "lowpass", 10, 20000, -1);
            out.lowpassEnd = num(l, path, "lowpassEnd", 10, 20000, -1);
            if (out.lowpassEnd > 0 && out.lowpass < 0)
                fail(path + "/lowpassEnd", "needs a lowpass to slide from");
            out.highpass = num(l, path, "highpass", 10, 20000, -1);
        }
        out.duration = num(l, path, "duration", 0.001, kMaxLength, 0, true);
        out.repeat = static_cast<int>(num(l, path, "repeat", 1, kMaxRepeat, 1));
        // The cast above drops the fraction, so comparing with the original value catches it: 2.5
        // became 2 and is refused.
        if (num(l, path, "repeat", 1, kMaxRepeat, 1) != out.repeat)
            fail(path + "/repeat", "must be a whole number");
        // Required only when there is a second repeat to place.
        out.every = num(l, path, "every", 0.001, kMaxLength, 0, out.repeat > 1);
    } else if (kind == "notes") {
        onlyKeys(l, path,
                 {"kind", "wave", "tempo", "start", "gain", "notes", "legato", "envelope"});
        out.kind = Kind::Notes;
        out.wave = parseWave(l, path);
        out.tempo = num(l, path, "tempo", 20, 400, 120);
        out.legato = num(l, path, "legato", 0.05, 1, 0.9);
        out.notes = parseNotes(l, path);
    } else {
        fail(path + "/kind", "unknown kind '" + kind + "' (tone, noise, notes)");
    }
    // Start, duration and repeats can each be in range and still add up to too much. This check,
    // with the cap on length, bounds the sample buffer.
    if (out.end() > kMaxLength) fail(path, "ends after 60 seconds");
    return out;
}

Recipe parseRecipe(const json& j) {
    if (!j.is_object()) fail("", "a sound recipe must be a JSON object");
    onlyKeys(j, "", {"rate", "gain", "length", "loop", "seed", "layers"});
    Recipe r;
    r.rate = static_cast<int>(num(j, "", "rate", 8000, 96000, 44100));
    r.gain = num(j, "", "gain", 0, 4, 1);
    r.length = num(j, "", "length", 0.001, kMaxLength, -1);
    if (auto it = j.find("loop"); it != j.end()) {
        if (!it->is_boolean()) fail("/loop", "must be true or false");
        r.loop = it->get<bool>();
    }
    r.seed = static_cast<uint64_t>(num(j, "", "seed", 0, 4294967295.0, 1));
    auto layers = j.find("layers");
    if (layers == j.end()) fail("/layers", "missing");
    if (!layers->is_array() || layers->empty()) fail("/layers", "must be a non-empty array");
    if (layers->size() > kMaxLayers) fail("/layers", "more than 64 layers");
    for (size_t i = 0; i < layers->size(); ++i)
        r.layers.push_back(parseLayer((*layers)[i], "/layers/" + std::to_string(i)));
    return r;
}

// ---- synthesis ----

double waveAt(Wave w, double phase) {
    switch (w) {
        case Wave::Sine:
            return std::sin(2 * kPi * phase);
        case Wave::Square:
            return phase < 0.5 ? 1.0 : -1.0;
        case Wave::Saw:
            return 2 * phase - 1;
        case Wave::Triangle:
            return 4 * std::abs(phase - 0.5) - 1;
    }
    return 0;
}

// Mixes by adding, so overlapping layers and notes sum. With wrap on, a tail past the end
// continues at the beginning, which keeps a loop seamless: in 8000 samples, index 8500 lands on
// 500.
class Writer {
public:
    Writer(std::vector<float>& out, bool wrap) : out_(out), wrap_(wrap) {}
    void add(long i, double v) {
        long n = static_cast<long>(out_.size());
        if (n == 0 || i < 0) return;
        if (i >= n) {
            if (!wrap_) return;
            i %= n;
        }
        out_[static_cast<size_t>(i)] += static_cast<float>(v);
    }

private:
    std::vector<float>& out_;
    bool wrap_;
};

// A tone of `dur` seconds starting at sample `first`, sliding from f0 to f1.
void renderTone(Writer& w, long first, double dur, int rate, Wave wave, double f0, double f1,
                const Envelope& env, double gain) {
    long n = static_cast<long>(std::lround(dur * rate));
    double phase = 0;
    bool slide = f1 > 0 && f1 != f0;
    for (long i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        // The slide is even in pitch, not in Hz: from 440 to 880 it passes about 622 halfway.
        double f = slide ? f0 * std::pow(f1 / f0, t / dur) : f0;
        w.add(first + i, waveAt(wave, phase) * env.at(t, dur) * gain);
        // Phase is accumulated rather than computed from t, so a changing frequency causes no jump
        // in the wave. Only the fraction is kept, as waveAt needs.
        phase += f / rate;
        phase -= std::floor(phase);
    }
}

// Xorshift generator. A state of 0 would stay 0 for good, so the caller must start it nonzero.
uint64_t nextRandom(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// Two one-pole stages, so a low cut-off really dulls the noise (12 dB per octave).
struct LowPass {
    double s1 = 0, s2 = 0;
    double run(double x, double fc, int rate) {
        // Recomputed for each sample because the cut-off may be sliding.
        double a = 1 - std::exp(-2 * kPi * fc / rate);
        s1 += a * (x - s1);
        s2 += a * (s1 - s2);
        // Keep the level of white noise whatever the cut-off, so "gain" means the same for a
        // hiss and a rumble: the cascade passes a^4 (1 + r^2) / (1 - r^2)^3 of its power.
        double r2 = (1 - a) * (1 - a);
        double power = a * a * a * a * (1 + r2) / ((1 - r2) * (1 - r2) * (1 - r2));
        // The cap limits the boost at very low cut-offs: 10 Hz at rate 96000 would need about 78.
        return s2 * std::min(64.0, 1 / std::sqrt(power));
    }
};

void renderNoise(Writer& w, long first, double dur, int rate, const Layer& l, uint64_t& rng) {
    long n = static_cast<long>(std::lround(dur * rate));
    LowPass lp;
    double hpLow = 0;
    double hpA = l.highpass > 0 ? 1 - std::exp(-2 * kPi * l.highpass / rate) : 0;
    for (long i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        // The top 53 bits fit a double exactly, giving [0, 1), which is then stretched to [-1, 1).
        double x =
            static_cast<double>(nextRandom(rng) >> 11) / static_cast<double>(1ull << 53) * 2 - 1;
        if (l.lowpass > 0) {
            double fc = l.lowpassEnd > 0 ? l.lowpass * std::pow(l.lowpassEnd / l.lowpass, t / dur)
                                         : l.lowpass;
            x = lp.run(x, fc, rate);
        }
        if (l.highpass > 0) {
            // High-pass by subtraction: hpLow follows the slow part of the signal, and what
            // remains is the rest.
            hpLow += hpA * (x - hpLow);
            x -= hpLow;
        }
        w.add(first + i, x * l.env.at(t, dur) * l.gain);
    }
}

void render(const Recipe& r, std::vector<float>& out) {
    Writer w(out, r.loop);
    // Shared by reference across noise layers and repeats, so each burst continues the sequence
    // instead of repeating it. Adding or reordering noise layers therefore changes the noise of
    // later ones.
    uint64_t rng = r.seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    if (rng == 0) rng = 1;
    for (const Layer& l : r.layers) {
        if (l.kind == Kind::Notes) {
            double t = l.start;
            for (const Note& n : l.notes) {
                double len = n.beats * l.beat();
                double sound = len * l.legato;
                // Dividing by the square root of the pitch count keeps chords near the loudness of
                // a single note: four pitches get half the gain each.
                double g =
                    n.freqs.empty() ? 0 : l.gain / std::sqrt(static_cast<double>(n.freqs.size()));
                for (double f : n.freqs)
                    renderTone(w, std::lround(t * r.rate), sound, r.rate, l.wave, f, -1, l.env, g);
                // Advances by the full length, not the sounding part. One beat at tempo 120 with
                // legato 0.9 sounds for 0.45 s and leaves 0.05 s of silence; a rest only moves
                // time on.
                t += len;
            }
            continue;
        }
        for (int k = 0; k < l.repeat; ++k) {
            long first = std::lround((l.start + k * l.every) * r.rate);
            if (l.kind == Kind::Tone)
                renderTone(w, first, l.duration, r.rate, l.wave, l.freq, l.freqEnd, l.env, l.gain);
            else
                renderNoise(w, first, l.duration, r.rate, l, rng);
        }
    }
    // The recipe gain applies to the finished mix, so layers may exceed 1 while summing and are
    // clipped only here.
    for (float& s : out) s = std::clamp(static_cast<float>(s * r.gain), -1.f, 1.f);
}

}  // namespace

// Validates the recipe and gives its length in seconds without rendering. Returns -1 with `err`
// set on a parse error; `err` is left alone on success.
double recipeLength(const nlohmann::json& recipe, std::string& err) {
    try {
        return parseRecipe(recipe).totalLength();
    } catch (const ParseError& e) {
        err = (e.path.empty() ? std::string() : e.path + ": ") + e.reason;
        return -1;
    }
}

std::shared_ptr<const AudioClip> synthesizeClip(const nlohmann::json& recipe,
                                                const std::string& name, std::string& err) {
    Recipe r;
    try {
        r = parseRecipe(recipe);
    } catch (const ParseError& e) {
        err = (e.path.empty() ? std::string() : e.path + ": ") + e.reason;
        return nullptr;
    }
    auto clip = std::make_shared<AudioClip>();
    clip->name = name;
    clip->sampleRate = r.rate;
    clip->loopable = r.loop;
    // Zeroed and at final size before render, since Writer adds to the samples and takes the end
    // of the clip from the vector's size.
    clip->samples.assign(static_cast<size_t>(std::lround(r.totalLength() * r.rate)), 0.f);
    render(r, clip->samples);
    return clip;
}

}  // namespace kelm
