// Sound recipes: small JSON descriptions that are synthesized into audio clips at load time.
//
// content/sounds/NAME.json (unknown keys are errors; times in seconds, frequencies in Hz,
// gains linear 0..4):
//   {
//     "rate": 44100,          // optional, 8000..96000
//     "gain": 0.8,            // optional master gain, default 1
//     "length": 2.0,          // optional; default: the end of the last layer (max 60 s)
//     "loop": false,          // optional; true: tails past the end wrap to the start, so the
//                             //   clip loops without a seam (music)
//     "seed": 1,              // optional, noise seed (the same recipe always gives the same clip)
//     "layers": [ ... ]       // mixed together; at least one
//   }
// Layers, by "kind":
//   {"kind": "tone", "wave": "sine" | "square" | "saw" | "triangle", "freq": 440,
//    "freqEnd": 220,          // optional pitch slide, exponential over the layer
//    "start": 0, "duration": 0.2, "gain": 0.5, "envelope": {...}}
//   {"kind": "noise", "start": 0, "duration": 0.3, "gain": 0.4,
//    "lowpass": 800,          // optional low-pass cutoff (two-pole; the level is kept)
//    "lowpassEnd": 200,       // optional cutoff slide
//    "highpass": 100,         // optional one-pole high-pass cutoff
//    "envelope": {...}}
//   {"kind": "notes", "wave": "triangle", "tempo": 96, "start": 0, "gain": 0.2,
//    "notes": "C4:1 E4:1 G4+C5:2 r:1",  // pitch(es):beats; "r" is a rest; pitches are
//                                       //   A..G, optional # or b, octave 0..8 ("F#3", "Bb4"),
//                                       //   up to 8 joined with +
//    "legato": 0.9,           // optional, share of each note's time that it sounds, 0.05..1
//    "envelope": {...}}
//   Tone and noise layers also take "repeat": N (1..256, default 1) and "every": seconds: the
//   layer sounds N times, from "start" at that interval (drum patterns, double footsteps).
// Envelope (ADSR; optional, default a 5 ms attack and release with full sustain):
//   {"attack": 0.01, "decay": 0.1, "sustain": 0.6, "release": 0.2}
//   The envelope spans the layer's (or note's) sounding time: the release ends with it, so a
//   layer lasts exactly "duration" seconds.
//
// Limits: mono; at most 64 layers and 1024 notes per layer; no filters beyond a two-pole
// low-pass and a one-pole high-pass; no reverb; square and saw waves are not band-limited (keep
// them low or quiet). The mix is clamped to -1..1 (keep layer gains modest).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/audio/audio_clip.h"

namespace kelm {

// Synthesizes `recipe`. On a problem returns nullptr and sets `err` to one line with the JSON
// path and the reason ("/layers/1/kind: unknown kind 'chirp' (tone, noise, notes)").
std::shared_ptr<const AudioClip> synthesizeClip(const nlohmann::json& recipe,
                                                const std::string& name, std::string& err);

// The length in seconds the recipe will produce, or a negative value when it is bad.
double recipeLength(const nlohmann::json& recipe, std::string& err);

}  // namespace kelm
