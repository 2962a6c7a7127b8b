// kelm --check-content: everything the game will read, checked the way the game reads it.
//
// In order: the build's scene list (each named scene must exist), sprites, sounds, animators,
// the level table (data/levels.json), then every template and every scene. A file is reported
// once, with its first problem; a file that fails only because of a file already reported (a
// scene using a broken template, a template naming a broken sound) adds no line of its own, so
// the list holds each mistake once and each line points at the file to fix.
#pragma once

#include <string>
#include <vector>

#include "platform/scene/content_library.h"

namespace kelm {

// One line per problem ("file: JSON pointer: reason"); empty when the content is sound.
// `spriteErrors` are the lines installAssetResolvers() returned for the same library.
std::vector<std::string> checkContent(ContentLibrary& lib, const std::vector<std::string>& spriteErrors);

}  // namespace kelm
