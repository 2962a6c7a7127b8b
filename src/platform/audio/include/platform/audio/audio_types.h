// Registration of the audio module: the "AudioSource" component (fields "clip", "loop",
// "playOnAwake", "volume", "pitch"; methods "Play", "Stop") and the static "AudioListener.volume".
// registerAudioAssets installs the clip catalogue as the resolver of Asset<AudioClip> fields, so
// {"type": "AudioSource", "clip": "sword_clash"} synthesizes content/sounds/sword_clash.json on
// first use; a broken recipe is a FieldError with its reason.
#pragma once

#include "platform/audio/audio_clip.h"

namespace kelm {

void registerAudioTypes();
void registerAudioAssets(SoundLookup lookup);

}  // namespace kelm
