// The saved campaign progress, as every part of the game names it in the store. The names are
// the on-disk format of existing saves: never rename them.
#pragma once

namespace kelm::progress {

// The level the next battle plays, a decimal string; empty or absent reads as level 1.
inline constexpr const char* kCurrentLevel = "KelmCurrentLevel";
// The highest level the player may choose, a decimal string; absent until the first victory
// (the level menu then opens level 1 only and stores "1").
inline constexpr const char* kUnlockedLevel = "KelmUnlockedLevel";

}  // namespace kelm::progress
