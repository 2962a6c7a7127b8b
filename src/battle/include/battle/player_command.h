// What units share with the player's command. The command (src/command) sits above the battle
// and may use it; the battle never reaches up. So the state both sides touch is stored here, and
// the command's classes name it under their own members (CharacterManager::gold,
// Mobile::selectionModeMove, ...), which keeps content keys and --watch names as they are.
//
// Main thread only, like everything the battle does. Per process, as all game statics are.
#pragma once

#include "platform/core/math.h"
#include "platform/core/object.h"

namespace kelm {

class SceneObject;

struct PlayerCommand {
    // The player's gold; a unit's death adds its reward, whatever the side.
    static inline int gold = 0;
    // Where the last move order pointed (world units, on the "Battle ground").
    static inline Vec3 clickedPos{};
    // The move-order marker "target", shown where a move order points.
    static inline Ref<SceneObject> moveMarker;
    // On touch screens: taps give move orders to the selected units (else they select).
    static inline bool selectionModeMove = false;
};

// Implemented by the command component on the "Manager" object. The battle controller calls it
// when the player starts the battle, so the unit buttons are built then.
class BattleStartListener {
public:
    virtual ~BattleStartListener() = default;
    virtual void onBattleStart() = 0;
};

}  // namespace kelm
