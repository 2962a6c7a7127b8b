/*
 * Converts between JSON and typed values, and looks up component types by name or by type_index to
 * reach their fields, statics and methods. Codecs check the JSON's shape and report trouble by
 * throwing FieldError, whose path names the offending element. Event bindings are resolved against
 * the registry when read and looked up again when invoked. The reference checks copy a component
 * and look for Ref members that no registered field covers, so types must be added before any of
 * this is used on them.
 */
#include "platform/core/type_registry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelm {

std::string detail::jsonTypeName(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "an integer";
        case json::value_t::number_float: return "a number";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

// Does not return, so callers can go on to use the value after the check without an else branch.
void detail::badType(const char* expected, const json& v) {
    throw FieldError(std::string("expected ") + expected + ", got " + jsonTypeName(v));
}

namespace {
// Integral values as integers (2^63 stays exact), others in the shortest form that reads back.
std::string numberText(double d) {
    char buf[32];
    if (d == static_cast<double>(static_cast<long long>(d)) && std::fabs(d) < 1e15)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
    else
        std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}
}  // namespace

// Numbers are held to the range, strings to the list of names, and arrays apply the same limits to
// each element, nested ones included. Other kinds of value pass unchecked.
void checkLimits(const json& v, const Limits& l) {
    if (v.is_number()) {
        const double d = v.get<double>();
        // Written as a negated test so that NaN, which fails both comparisons, is refused as well.
        if (!(d >= l.min && d <= l.max))
            throw FieldError(v.dump() + " is out of range (allowed " + numberText(l.min) + " to " +
                             numberText(l.max) + ")");
    } else if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) {
            try {
                checkLimits(v[i], l);
            } catch (FieldError& e) {
                // Each level puts its index in front of the path from below: a bad value at
                // v[1][2] arrives here as "2" and leaves as "1/2".
                throw FieldError(std::to_string(i) + (e.path.empty() ? "" : "/" + e.path), e.what());
            }
        }
    } else if (v.is_string() && !l.names.empty()) {
        // An empty name list accepts any string. Otherwise the allowed names are gathered while
        // searching, to be ready for the message if none matches.
        const std::string& s = v.get_ref<const std::string&>();
        std::string all;
        for (std::string_view n : l.names) {
            if (n == s) return;
            all += (all.empty() ? "" : ", ") + std::string(n);
        }
        throw FieldError("'" + s + "' is not one of " + all);
    }
}

namespace {
// Reads element i, with the index as the error's path. The caller must have checked the array's
// size first.
float num(const json& v, size_t i, const char* what) {
    if (!v[i].is_number()) throw FieldError(std::to_string(i), std::string("expected a number in ") + what);
    return v[i].get<float>();
}
}  // namespace

void Codec<Vec2>::read(const json& v, Vec2& out, LoadContext&) {
    if (!v.is_array() || v.size() != 2) detail::badType("[x, y]", v);
    out = {num(v, 0, "a vector"), num(v, 1, "a vector")};
}

void Codec<Vec3>::read(const json& v, Vec3& out, LoadContext&) {
    if (!v.is_array() || v.size() != 3) detail::badType("[x, y, z]", v);
    out = {num(v, 0, "a vector"), num(v, 1, "a vector"), num(v, 2, "a vector")};
}

// Three numbers are Euler angles, four a quaternion in x, y, z, w order. The quaternion is
// normalized, so the JSON need not hold one of unit length.
void Codec<Quat>::read(const json& v, Quat& out, LoadContext&) {
    if (!v.is_array() || (v.size() != 3 && v.size() != 4)) detail::badType("Euler angles [x, y, z] or a quaternion [x, y, z, w]", v);
    if (v.size() == 3) {
        out = Quat::euler(num(v, 0, "a rotation"), num(v, 1, "a rotation"), num(v, 2, "a rotation"));
    } else {
        out = Quat{num(v, 0, "a rotation"), num(v, 1, "a rotation"), num(v, 2, "a rotation"), num(v, 3, "a rotation")}.normalized();
    }
}

// Accepts hex text or an array. "#ff8000" gives 255, 128 and 0, each divided by 255, so about 1,
// 0.502 and 0, with alpha 1 as no fourth pair is present. Array components are taken as they are,
// without clamping, and alpha defaults to 1 there too.
Color parseColor(const json& v) {
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        if (s.size() == 7 || s.size() == 9) {
            if (s[0] == '#') {
                // Joins the two digits at i and i + 1, so "80" gives 8 * 16 + 0 = 128. The length
                // test above keeps the highest index used, 8, inside the nine characters.
                auto hex = [&](size_t i) -> int {
                    auto h = [](char c) -> int {
                        if (c >= '0' && c <= '9') return c - '0';
                        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                        return -1;
                    };
                    int a = h(s[i]), b = h(s[i + 1]);
                    if (a < 0 || b < 0) throw FieldError("bad colour '" + s + "'");
                    return a * 16 + b;
                };
                Color c{hex(1) / 255.0f, hex(3) / 255.0f, hex(5) / 255.0f, s.size() == 9 ? hex(7) / 255.0f : 1.0f};
                return c;
            }
        }
        throw FieldError("bad colour '" + s + "' (use #rrggbb, #rrggbbaa or [r, g, b, a])");
    }
    if (!v.is_array() || (v.size() != 3 && v.size() != 4)) detail::badType("a colour [r, g, b(, a)] or \"#rrggbb\"", v);
    Color c{num(v, 0, "a colour"), num(v, 1, "a colour"), num(v, 2, "a colour"), v.size() == 4 ? num(v, 3, "a colour") : 1.0f};
    return c;
}

void Codec<Color>::read(const json& v, Color& out, LoadContext&) { out = parseColor(v); }

void Codec<EventBinding>::read(const json& v, EventBinding& out, LoadContext& ctx) {
    if (!v.is_object()) detail::badType("a binding {\"target\", \"method\"}", v);
    // Unknown keys are refused, so a misspelt "arg" is reported instead of being ignored.
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it.key() != "target" && it.key() != "method" && it.key() != "arg")
            throw FieldError(it.key(), "unknown binding key '" + it.key() + "'");
    if (!v.contains("method") || !v["method"].is_string()) throw FieldError("method", "a binding needs \"method\": \"Type.method\"");
    std::string m = v["method"].get<std::string>();
    // Splits at the last dot, so the type part may contain dots: "a.B.run" gives "a.B" and "run".
    // A name with nothing before or after that dot is refused.
    size_t dot = m.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == m.size())
        throw FieldError("method", "binding method must read \"Type.method\", got '" + m + "'");
    out.typeName = m.substr(0, dot);
    out.method = m.substr(dot + 1);
    // Type and method are looked up already here, so a wrong name fails while loading and not when
    // the event first fires.
    const TypeInfo* ti = TypeRegistry::instance().find(out.typeName);
    if (!ti) throw FieldError("method", "unknown component type '" + out.typeName + "'");
    if (!ti->methods.count(out.method)) throw FieldError("method", out.typeName + " has no method '" + out.method + "'");
    // Null stands for no fixed argument; invokeBinding then passes on the event's own value.
    out.arg = v.contains("arg") ? v["arg"] : json(nullptr);
    if (v.contains("target")) {
        try {
            Codec<Ref<SceneObject>>::read(v["target"], out.target, ctx);
        } catch (FieldError& e) {
            throw FieldError("target", e.what());
        }
    }
}

// The inverse of read, with the target written as its path in the tree. A target that no longer
// exists is left out, as is a null argument.
json Codec<EventBinding>::write(const EventBinding& v) {
    json o = {{"method", v.typeName + "." + v.method}};
    if (SceneObject* t = v.target.get()) o["target"] = t->path();
    if (!v.arg.is_null()) o["arg"] = v.arg;
    return o;
}

// Returns true if the method was called and threw no FieldError. A missing target or component and
// a FieldError are printed and give false; exceptions of other types pass through to the caller.
bool invokeBinding(const EventBinding& b, const json& eventArg) {
    SceneObject* t = b.target.get();
    if (!t) {
        std::fprintf(stderr, "binding %s.%s: target is gone\n", b.typeName.c_str(), b.method.c_str());
        return false;
    }
    Component* c = t->getComponent(b.typeName);
    if (!c) {
        std::fprintf(stderr, "binding %s.%s: '%s' has no %s\n", b.typeName.c_str(), b.method.c_str(), t->name().c_str(),
                     b.typeName.c_str());
        return false;
    }
    json args = json::array();
    // The binding's own argument wins over the event's value. If both are null the list stays
    // empty.
    if (!b.arg.is_null()) args.push_back(b.arg);
    else if (!eventArg.is_null()) args.push_back(eventArg);
    const TypeInfo* ti = c->typeInfo();
    // With no type info the iterator is only a placeholder of the right type, so the next line
    // must test ti before comparing it.
    auto m = ti ? ti->methods.find(b.method) : decltype(ti->methods.end()){};
    if (!ti || m == ti->methods.end()) return false;
    // A method without parameters ignores the event's own value (a slider's float, say).
    if (m->second.arity == 0) args = json::array();
    try {
        m->second.call(ti->self(c), args);
    } catch (const FieldError& e) {
        std::fprintf(stderr, "binding %s.%s: %s\n", b.typeName.c_str(), b.method.c_str(), e.what());
        return false;
    }
    return true;
}

TypeRegistry& TypeRegistry::instance() {
    // Built on the first call, so registration can run before anything else has set up the
    // registry.
    static TypeRegistry r;
    return r;
}

const TypeInfo* TypeRegistry::find(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second;
}

const TypeInfo* TypeRegistry::find(std::type_index t) const {
    auto it = byType_.find(t);
    return it == byType_.end() ? nullptr : it->second;
}

TypeInfo& TypeRegistry::add(std::string name, std::type_index t) {
    // Registering twice (tests set up more than once) replaces the entry.
    if (auto it = byType_.find(t); it != byType_.end()) {
        // The existing TypeInfo is overwritten in place, so pointers to it stay valid and its
        // place in types_ is kept. The old name is erased first because the type may come back
        // under a new one.
        TypeInfo* ti = it->second;
        byName_.erase(ti->name);
        *ti = TypeInfo{};
        ti->name = name;
        ti->type = t;
        byName_[name] = ti;
        return *ti;
    }
    auto info = std::make_unique<TypeInfo>();
    info->name = name;
    info->type = t;
    // The entry lives on the heap, so both maps can hold its address while types_ grows.
    TypeInfo* raw = info.get();
    types_.push_back(std::move(info));
    byName_[name] = raw;
    byType_[t] = raw;
    return *raw;
}

std::vector<std::string> TypeRegistry::names() const {
    std::vector<std::string> out;
    for (auto& t : types_) out.push_back(t->name);
    return out;
}

// Looks for "enabled" first, then the instance fields, then the statics, so a registered field
// called "enabled" is not reached this way. The component's dynamic type decides which entry is
// used.
json TypeRegistry::readField(Component* c, std::string_view field) const {
    const TypeInfo* ti = find(typeid(*c));
    if (!ti) throw FieldError("component type is not registered");
    if (field == "enabled") return c->enabled();
    const FieldOps* f = ti->field(field);
    if (!f) {
        auto s = ti->statics.find(field);
        if (s != ti->statics.end()) return s->second.read();
        throw FieldError(ti->name + " has no field '" + std::string(field) + "'");
    }
    return f->write(ti->self(c));
}

// Returns false for an unknown type or field and leaves out as it was.
bool TypeRegistry::readStatic(std::string_view type, std::string_view field, json& out) const {
    const TypeInfo* ti = find(type);
    if (!ti) return false;
    auto s = ti->statics.find(field);
    if (s == ti->statics.end()) return false;
    out = s->second.read();
    return true;
}

// False means the type or method was not found. Whatever the method itself throws goes through to
// the caller.
bool TypeRegistry::call(Component* c, std::string_view method, const json& args) const {
    const TypeInfo* ti = find(typeid(*c));
    if (!ti) return false;
    auto m = ti->methods.find(method);
    if (m == ti->methods.end()) return false;
    m->second.call(ti->self(c), args);
    return true;
}

// Finds the field whose bytes contain a whole Ref at the given offset. A field at byte 16 with 24
// bytes ends at 40, so it holds offset 24 if 24 plus the size of a Ref is at most 40. Fields
// without an address function are passed over.
const FieldOps* detail::fieldHolding(const TypeInfo& t, const void* object, size_t offset) {
    const auto* base = static_cast<const unsigned char*>(object);
    for (const FieldOps& f : t.fields) {
        if (!f.at) continue;
        const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(f.at(object)) - base);
        if (offset >= at && offset + sizeof(Ref<Object>) <= at + f.bytes) return &f;
    }
    return nullptr;
}

// Words a position for an error message by its nearest neighbours: the field that ends last at or
// before the offset and the one that starts first after it. With fields at bytes 8 to 16 and 32 to
// 40, offset 20 lies after the first and before the second.
std::string detail::placeAmongFields(const TypeInfo& t, const void* object, size_t offset) {
    const auto* base = static_cast<const unsigned char*>(object);
    const FieldOps* before = nullptr;
    const FieldOps* after = nullptr;
    size_t beforeEnd = 0, afterStart = 0;
    for (const FieldOps& f : t.fields) {
        if (!f.at) continue;
        const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(f.at(object)) - base);
        if (at + f.bytes <= offset && (!before || at + f.bytes > beforeEnd)) {
            before = &f;
            beforeEnd = at + f.bytes;
        }
        if (at > offset && (!after || at < afterStart)) {
            after = &f;
            afterStart = at;
        }
    }
    std::string where = "at byte " + std::to_string(offset);
    if (before && after) return where + " (after field '" + before->name + "', before field '" + after->name + "')";
    if (before) return where + " (after field '" + before->name + "', the last registered)";
    if (after) return where + " (before field '" + after->name + "', the first registered)";
    return where + " (it has no registered fields)";
}

// Makes a trial copy and checks the place of every Ref that the copy logged. A type without
// probeCopy yields no problems.
std::vector<std::string> TypeRegistry::referenceProblems(const TypeInfo& t) const {
    std::vector<std::string> out;
    if (!t.probeCopy) return out;
    t.probeCopy([&](const void* copy, const detail::RefCopyLog& log) {
        const auto* base = static_cast<const unsigned char*>(copy);
        std::vector<size_t> loose;
        bool outside = false;
        for (const auto& [at, source] : log.copied) {
            const auto* p = static_cast<const unsigned char*>(at);
            // A Ref lying wholly within the object's own bytes is a direct member and gets a
            // message with its offset. Others belong to memory the object owns and share one
            // message.
            if (p >= base && p + sizeof(Ref<Object>) <= base + t.size) {
                const size_t offset = static_cast<size_t>(p - base);
                if (!detail::fieldHolding(t, copy, offset)) loose.push_back(offset);
            } else {
                outside = true;
            }
        }
        // Sorted so that the messages follow the memory layout, whatever order the log has.
        std::sort(loose.begin(), loose.end());
        for (size_t offset : loose)
            out.push_back(t.name + " holds a reference " + detail::placeAmongFields(t, copy, offset) +
                          " that no registered field covers: a copy of a template would keep pointing "
                          "into the original; register it as a field in " + t.name + "::describe");
        if (outside)
            out.push_back(t.name + " starts with references in memory it owns (a container member) that "
                                   "no registered field covers; register the container as a field");
    });
    return out;
}

// Gathers the problems of all types that are not exempt by name and throws them as one
// logic_error, so a single run shows the full list.
void TypeRegistry::checkReferences(std::span<const std::string_view> exempt) const {
    std::string all;
    for (const auto& t : types_)
        if (std::find(exempt.begin(), exempt.end(), t->name) == exempt.end())
            for (const std::string& p : referenceProblems(*t)) all += (all.empty() ? "" : "\n") + p;
    if (!all.empty()) throw std::logic_error(all);
}

}  // namespace kelm
