/*
 * Turns JSON into animator controllers and keeps them by name in a process-wide catalogue.
 * Parameters are parsed first, then states, then transitions, because transitions store indices
 * into the other two lists. Bad content is reported as a ParseError with the path of the offending
 * value, which parseAnimatorController() turns into an error string. AnimatorControllers::find()
 * returns a catalogued controller or asks the content lookup, then parses and keeps the result;
 * registerAnimAssets() connects this to asset fields.
 */
#include "platform/anim/animator_controller.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include "platform/core/type_registry.h"
#include "platform/core/json_check.h"

namespace kelm {

namespace {

using nlohmann::json;

using namespace jsoncheck;

const json& need(const json& o, const std::string& path, const char* key) {
    auto it = o.find(key);
    // fail() leaves by throwing, so the dereference below is reached only when the key exists. The
    // reported path is the parent's plus the key, such as "/states/2/length".
    if (it == o.end()) fail(path + "/" + key, "missing");
    return *it;
}

std::string str(const json& v, const std::string& path) {
    if (!v.is_string() || v.get<std::string>().empty()) fail(path, "must be a non-empty string");
    return v.get<std::string>();
}

// Both bounds are inclusive unless loOpen excludes the lower one: a state's length (0 to 3600,
// loOpen) rejects 0 and accepts 3600, while its speed (0 to 100) accepts 0. The range is checked
// as a double, before narrowing to float.
float number(const json& v, const std::string& path, double lo, double hi, bool loOpen) {
    if (!v.is_number()) fail(path, "must be a number");
    double d = v.get<double>();
    if (!std::isfinite(d) || d > hi || (loOpen ? d <= lo : d < lo)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "must be a number %s %g and at most %g",
                      loOpen ? ">" : ">=", lo, hi);
        fail(path, buf);
    }
    return static_cast<float>(d);
}

bool boolean(const json& v, const std::string& path) {
    if (!v.is_boolean()) fail(path, "must be true or false");
    return v.get<bool>();
}

// Needs a controller whose parameters and states are complete, since names are resolved to indices
// here and cannot refer to anything added later.
AnimTransition parseTransition(const json& t, const std::string& path,
                               const AnimatorController& c) {
    if (!t.is_object()) fail(path, "must be an object");
    onlyKeys(t, path, {"from", "to", "conditions", "exitTime"});
    AnimTransition out;
    std::string from = str(need(t, path, "from"), path + "/from");
    if (from == "any") {
        // The negative index marks a transition from every state; parse() sorts it into
        // anyStateTransitions by that sign.
        out.from = -1;
    } else {
        out.from = c.stateIndex(from);
        if (out.from < 0) fail(path + "/from", "unknown state '" + from + "'");
    }
    std::string to = str(need(t, path, "to"), path + "/to");
    out.to = c.stateIndex(to);
    if (out.to < 0) fail(path + "/to", "unknown state '" + to + "'");
    // Values above 1 are useful because normalised time keeps growing: 2.5 on a looping state
    // waits for two and a half cycles. When the key is absent the field keeps its default.
    if (auto it = t.find("exitTime"); it != t.end())
        out.exitTime = number(*it, path + "/exitTime", 0, 1e6, false);
    if (auto it = t.find("conditions"); it != t.end()) {
        if (!it->is_array()) fail(path + "/conditions", "must be an array");
        for (size_t i = 0; i < it->size(); ++i) {
            const json& cj = (*it)[i];
            std::string cp = path + "/conditions/" + std::to_string(i);
            if (!cj.is_object()) fail(cp, "must be an object");
            onlyKeys(cj, cp, {"param", "equals"});
            std::string pn = str(need(cj, cp, "param"), cp + "/param");
            AnimCondition cond;
            cond.param = c.paramIndex(pn);
            if (cond.param < 0) fail(cp + "/param", "unknown parameter '" + pn + "'");
            auto eq = cj.find("equals");
            // A bool condition has to say which value it wants, while a trigger condition may not
            // carry "equals" at all, not even true.
            if (c.params[cond.param].type == AnimParamType::Bool) {
                if (eq == cj.end())
                    fail(cp + "/equals",
                         "missing (bool parameter '" + pn + "' needs true or false)");
                cond.value = boolean(*eq, cp + "/equals");
            } else if (eq != cj.end()) {
                fail(cp + "/equals",
                     "a trigger condition takes no value ('" + pn + "' is a trigger)");
            }
            out.conditions.push_back(cond);
        }
    }
    // An empty "conditions" array counts the same as a missing one.
    if (out.conditions.empty() && out.exitTime < 0)
        fail(path, "needs at least one condition or an exitTime (it would fire every frame)");
    return out;
}

std::shared_ptr<AnimatorController> parse(const json& j, const std::string& name) {
    if (!j.is_object()) fail("", "an animator controller must be a JSON object");
    onlyKeys(j, "", {"parameters", "initial", "states", "transitions"});
    auto c = std::make_shared<AnimatorController>();
    c->name = name;

    if (auto it = j.find("parameters"); it != j.end()) {
        if (!it->is_array()) fail("/parameters", "must be an array");
        for (size_t i = 0; i < it->size(); ++i) {
            const json& p = (*it)[i];
            std::string path = "/parameters/" + std::to_string(i);
            if (!p.is_object()) fail(path, "must be an object");
            onlyKeys(p, path, {"name", "type", "default"});
            AnimParam ap;
            ap.name = str(need(p, path, "name"), path + "/name");
            // Only earlier entries are in the list at this point, so of two equal names the second
            // is the one reported.
            if (c->paramIndex(ap.name) >= 0)
                fail(path + "/name", "duplicate parameter '" + ap.name + "'");
            std::string type = str(need(p, path, "type"), path + "/type");
            if (type == "bool")
                ap.type = AnimParamType::Bool;
            else if (type == "trigger")
                ap.type = AnimParamType::Trigger;
            else
                fail(path + "/type", "unknown parameter type '" + type + "' (bool, trigger)");
            if (auto d = p.find("default"); d != p.end()) {
                if (ap.type == AnimParamType::Trigger)
                    fail(path + "/default", "a trigger has no default");
                ap.defaultValue = boolean(*d, path + "/default");
            }
            c->params.push_back(std::move(ap));
        }
    }

    const json& states = need(j, "", "states");
    if (!states.is_array() || states.empty()) fail("/states", "must be a non-empty array");
    for (size_t i = 0; i < states.size(); ++i) {
        const json& s = states[i];
        std::string path = "/states/" + std::to_string(i);
        if (!s.is_object()) fail(path, "must be an object");
        onlyKeys(s, path, {"name", "length", "loop", "speed"});
        AnimState st;
        st.name = str(need(s, path, "name"), path + "/name");
        if (st.name == "any")
            fail(path + "/name", "'any' is reserved for transitions from every state");
        if (c->stateIndex(st.name) >= 0) fail(path + "/name", "duplicate state '" + st.name + "'");
        st.length = number(need(s, path, "length"), path + "/length", 0, 3600, true);
        if (auto it = s.find("loop"); it != s.end()) st.loop = boolean(*it, path + "/loop");
        if (auto it = s.find("speed"); it != s.end())
            st.speed = number(*it, path + "/speed", 0, 100, false);
        c->states.push_back(std::move(st));
    }

    // Resolved after all states are read, so it may name any of them. Without the key,
    // initialState keeps its default.
    if (auto it = j.find("initial"); it != j.end()) {
        std::string init = str(*it, "/initial");
        c->initialState = c->stateIndex(init);
        if (c->initialState < 0) fail("/initial", "unknown state '" + init + "'");
    }

    if (auto it = j.find("transitions"); it != j.end()) {
        if (!it->is_array()) fail("/transitions", "must be an array");
        for (size_t i = 0; i < it->size(); ++i) {
            AnimTransition t = parseTransition((*it)[i], "/transitions/" + std::to_string(i), *c);
            // Each list keeps the order of the JSON array, and that order is the priority:
            // Animator::advance() takes the first transition that holds. Reordering entries in
            // content can therefore change behaviour.
            if (t.from < 0)
                c->anyStateTransitions.push_back(std::move(t));
            else
                c->states[t.from].transitions.push_back(std::move(t));
        }
    }
    return c;
}

// Controllers by name, plus the source that find() falls back on for names not in the map.
struct Catalogue {
    std::map<std::string, std::shared_ptr<const AnimatorController>, std::less<>> byName;
    ContentLookup lookup;
};
// A function-local static is built on first use, so registration during another file's static
// initialisation would still find it constructed.
Catalogue& catalogue() {
    static Catalogue c;
    return c;
}

}  // namespace

// Linear, case-sensitive search. Code that reads a parameter every frame can keep the index from
// Animator::parameterId() instead of searching each time.
int AnimatorController::paramIndex(std::string_view n) const {
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name == n) return static_cast<int>(i);
    return -1;
}

int AnimatorController::stateIndex(std::string_view n) const {
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i].name == n) return static_cast<int>(i);
    return -1;
}

std::shared_ptr<const AnimatorController> parseAnimatorController(const nlohmann::json& j,
                                                                  const std::string& name,
                                                                  std::string& err) {
    try {
        return parse(j, name);
    } catch (const ParseError& e) {
        // The text reads like "/states/0/length: must be a number"; an error at the root has an
        // empty path and no prefix. On success err is left untouched, so callers should test the
        // returned pointer.
        err = (e.path.empty() ? std::string() : e.path + ": ") + e.reason;
        return nullptr;
    }
}

// Replaces an entry of the same name. A null controller removes the name, after which find() turns
// to the lookup again.
void AnimatorControllers::add(const std::string& name,
                              std::shared_ptr<const AnimatorController> c) {
    if (c)
        catalogue().byName[name] = std::move(c);
    else
        catalogue().byName.erase(name);
}

bool AnimatorControllers::addJson(const std::string& name, const nlohmann::json& j,
                                  std::string& err) {
    auto c = parseAnimatorController(j, name, err);
    // A failed parse leaves an existing entry of that name in place.
    if (!c) return false;
    add(name, std::move(c));
    return true;
}

// Returns null when the name is unknown or no lookup is set, but throws when the content exists
// and is broken, so callers can tell the two apart. Neither outcome is remembered: the next call
// asks the lookup again.
std::shared_ptr<const AnimatorController> AnimatorControllers::find(const std::string& name) {
    Catalogue& cat = catalogue();
    if (auto it = cat.byName.find(name); it != cat.byName.end()) return it->second;
    if (!cat.lookup) return nullptr;
    std::optional<nlohmann::json> j;
    try {
        j = cat.lookup(AnimatorController::kContentFolder, name);
    } catch (const std::exception& e) {
        // Rethrown with the controller's name, since the lookup's own message may not say which
        // asset was wanted.
        throw std::runtime_error(std::string("animator controller '") + name + "': " + e.what());
    }
    if (!j) return nullptr;
    std::string err;
    auto c = parseAnimatorController(*j, name, err);
    if (!c) throw std::runtime_error("animator controller '" + name + "': " + err);
    // Keeping one object per name matters beyond speed: Animator::sync() compares pointers, so a
    // fresh parse assigned under the same name would count as a new controller and reset
    // parameters and state.
    cat.byName[name] = c;
    return c;
}

void AnimatorControllers::setLookup(ContentLookup lookup) {
    catalogue().lookup = std::move(lookup);
}

// Drops the lookup along with the entries, so find() returns null for every name until controllers
// are added or a lookup is set again.
void AnimatorControllers::clear() {
    catalogue().byName.clear();
    catalogue().lookup = nullptr;
}

void registerAnimAssets(ContentLookup lookup) {
    AnimatorControllers::setLookup(std::move(lookup));
    // Captures nothing and goes through the catalogue on each call, so a lookup set later is
    // picked up without registering again.
    AssetCatalog<AnimatorController>::resolver = [](const std::string& name) {
        try {
            return AnimatorControllers::find(name);
        } catch (const std::exception& e) {
            // Passes the message on as a FieldError; a name that is merely not found does not come
            // this way but returns null.
            throw FieldError(e.what());
        }
    };
}

}  // namespace kelm
