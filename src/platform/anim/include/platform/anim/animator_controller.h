// Animator controllers: the state machines that animators run, loaded from content by name.
//
// A controller lists bool and trigger parameters, states (one clip each: a length in seconds and
// a loop flag) and transitions between states guarded by conditions on the parameters. There is
// one layer and no blending: a transition switches state at once. Clips carry no poses; the
// renderer reads the current state's name and normalised time and poses units procedurally.
//
// Content form, content/animators/NAME.json (unknown keys are errors):
//   {
//     "parameters": [ {"name": "Attacking", "type": "bool", "default": false},
//                     {"name": "start", "type": "trigger"} ],
//     "initial": "idle",                       // optional, default: the first state
//     "states": [ {"name": "idle",   "length": 1.0, "loop": true},
//                 {"name": "attack", "length": 0.8, "loop": true, "speed": 1.0} ],
//     "transitions": [
//       {"from": "idle", "to": "attack", "conditions": [{"param": "Attacking", "equals": true}]},
//       {"from": "any",  "to": "spawn",  "conditions": [{"param": "start"}]},
//       {"from": "spawn", "to": "idle",  "exitTime": 1.0}
//     ]
//   }
// - "length": clip length in seconds, > 0 and at most 3600. "speed": state speed factor, 0 to 100
//   (default 1). "loop": default true.
// - A bool condition needs "equals" (true or false); a trigger condition has no "equals" and
//   holds while the trigger is set. All conditions of a transition must hold.
// - "exitTime": the transition may fire only once the state's normalised time (time in the state
//   divided by the clip length, counted across loops) has reached this value (>= 0).
//   A transition needs at least one condition or an exit time.
// - "from": a state name or "any" (reserved; no state may be called "any"). Transitions from
//   "any" are checked first, in file order, then those of the current state; the first that
//   holds fires, at most one per advance. A transition from "any" never fires into the state
//   that is already current, so a held bool does not restart its state every frame.
//
// Controllers are immutable once parsed and shared by every animator that uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

enum class AnimParamType : uint8_t { Bool, Trigger };

struct AnimParam {
    std::string name;
    AnimParamType type = AnimParamType::Bool;
    bool defaultValue = false;  // bools only; triggers start unset
};

struct AnimCondition {
    int param = -1;     // index into AnimatorController::params
    bool value = true;  // bools: the value required; triggers: always true
};

struct AnimTransition {
    int from = -1;  // state index, -1 for "any"
    int to = 0;
    std::vector<AnimCondition> conditions;
    float exitTime = -1;  // < 0: none
};

struct AnimState {
    std::string name;
    float length = 1;  // seconds, > 0
    bool loop = true;
    float speed = 1;                          // factor on the animator's speed
    std::vector<AnimTransition> transitions;  // leaving this state, file order
};

struct AnimatorController {
    static constexpr const char* kAssetKind = "animator controller";
    static constexpr const char* kContentFolder = "animators";

    std::string name;
    std::vector<AnimParam> params;
    std::vector<AnimState> states;  // never empty
    std::vector<AnimTransition> anyStateTransitions;
    int initialState = 0;

    // Index of a parameter or state by name, -1 when there is none.
    int paramIndex(std::string_view n) const;
    int stateIndex(std::string_view n) const;
};

// Parses the content form above. On a problem returns nullptr and sets `err` to one line naming
// the JSON path and the reason ("/states/2/length: must be a number > 0").
std::shared_ptr<const AnimatorController> parseAnimatorController(const nlohmann::json& j,
                                                                  const std::string& name,
                                                                  std::string& err);

// Where an asset kind's JSON comes from: (content folder such as "animators", name) -> JSON, or
// nullopt when there is no such file. It may throw for a broken file; the message is kept.
using ContentLookup = std::function<std::optional<nlohmann::json>(const std::string& folder,
                                                                  const std::string& name)>;

// The process-wide catalogue of controllers by name. Main thread only.
class AnimatorControllers {
public:
    // Adds or replaces a controller (tests, generated content).
    static void add(const std::string& name, std::shared_ptr<const AnimatorController> c);
    // Parses and adds; false with `err` set when the JSON is bad.
    static bool addJson(const std::string& name, const nlohmann::json& j, std::string& err);
    // A registered controller, else one loaded through the lookup and cached. nullptr when
    // unknown. Throws std::runtime_error when the content exists but is broken.
    static std::shared_ptr<const AnimatorController> find(const std::string& name);
    static void setLookup(ContentLookup lookup);
    static void clear();  // forgets every controller and the lookup
};

// Installs the catalogue as the resolver of Asset<AnimatorController> fields, so content fields
// such as {"type": "Animator", "controller": "swordsman"} load content/animators/swordsman.json
// through `lookup` on first use. A broken file is a FieldError with its reason.
void registerAnimAssets(ContentLookup lookup);

}  // namespace kelm
