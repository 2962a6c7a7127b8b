// One registry of component types, record types and statics, by the names content uses.
//
// It serves three callers with one list: the content loader (create a component by type name,
// fill its designer fields from JSON), templates (remap references when a tree is copied) and
// the headless runner's --watch (read a field or a static as JSON). Methods registered by name
// serve widget bindings and repeating timers.
//
// Registration is explicit, so nothing depends on static-initialisation order or on the linker
// keeping unused objects. One idiom everywhere:
//
//  1. Each class describes its own fields and bound methods in one block: declared in the class,
//     defined in its .cpp right after its methods.
//         class Castle : public Behaviour { ... static void describe(TypeBuilder<Castle>& t); };
//         void Castle::describe(TypeBuilder<Castle>& t) {
//             t.field("lives", &Castle::lives, limits::kNonNegative).method("hit", &Castle::hit);
//         }
//     A base class with its own block is pulled in with t.base<Graphic>().
//  2. The module's register function lists its classes once, by content name, and starts with
//     runOnce so that a second call (a test fixture set up again) does nothing:
//         void registerBattleTypes() {
//             if (!runOnce("battle types")) return;
//             registerComponent<Castle>("Castle");  // runs Castle::describe
//         }
//  3. The app's one registration point (apps/kelm/registry.cpp) calls each module's function and
//     installs cross-module hooks. A module never registers another module.
//
// Every Ref a class holds is a registered field: a designer field, or runtime state listed with
// t.internal("name", &T::member) (remapped on copy, not set by content). One that is not would
// be copied as it stands with a template, so the copy keeps pointing into the original:
// checkReferences stops the start-up naming the type and the fields around it, and a copy
// reports one a container holds (World::cloneDetached).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/once.h"
#include "platform/core/world.h"

namespace kelm {

using json = nlohmann::json;

// A field value that does not fit: `path` is relative to the field ("2/troopCosts").
struct FieldError : std::runtime_error {
    std::string path;
    FieldError(std::string p, const std::string& reason) : std::runtime_error(reason), path(std::move(p)) {}
    explicit FieldError(const std::string& reason) : std::runtime_error(reason) {}
};

// What a field accepts beyond its JSON type, checked the same way for every field before it is
// decoded: each number in the value (a plain number, each component of a vector, colour or
// rotation, each element of a list) must lie in [min, max], and a string field with `names`
// must be one of them. Objects inside a value (records) are checked by their own fields.
//
// The default bound is one no designer needs: larger values are typing mistakes or overflows
// (1e300 lives would be an infinite float, 2^63 would wrap an integer), never a design.
struct Limits {
    static constexpr double kDesignMax = 1e6;
    double min = -kDesignMax;
    double max = kDesignMax;
    std::span<const std::string_view> names{};  // empty: any string
};
namespace limits {
inline constexpr Limits kAny{};
inline constexpr Limits kNonNegative{0, Limits::kDesignMax};
constexpr Limits range(double lo, double hi) { return {lo, hi}; }
constexpr Limits oneOf(std::span<const std::string_view> names) { return {-Limits::kDesignMax, Limits::kDesignMax, names}; }
}  // namespace limits
// Throws FieldError (path relative to the value) naming the value and what is allowed.
void checkLimits(const json& v, const Limits& l);

// What a field decoder may ask of the loader. Implemented by the content loader.
class LoadContext {
public:
    virtual ~LoadContext() = default;
    // Object references are resolved once every object of the file exists. An empty string
    // assigns nullptr. An unknown path is a load error.
    virtual void deferObjectRef(const std::string& ref,
                                std::function<void(SceneObject*)> assign) = 0;
    // A template by name, loaded on first use. Throws FieldError when there is none.
    virtual SceneObject* templateRoot(const std::string& name) = 0;
};

// Remaps references inside a copied tree: original object/component -> its copy.
using RemapTable = std::unordered_map<uint32_t, Object*>;

// Named assets (sprites, audio clips, effects descriptions) resolved by kind and name.
// A module that owns an asset kind installs a resolver at start-up.
template <class A>
struct Asset {
    std::string name;
    std::shared_ptr<const A> ptr;
    const A* get() const { return ptr.get(); }
    const A* operator->() const { return ptr.get(); }
    explicit operator bool() const { return static_cast<bool>(ptr); }
    bool operator==(const Asset& o) const { return ptr == o.ptr && name == o.name; }
};
template <class A>
struct AssetCatalog {
    static inline std::function<std::shared_ptr<const A>(const std::string&)> resolver;
};

// ---- codecs: JSON <-> field values ----
template <class T, class Enable = void>
struct Codec;

namespace detail {
std::string jsonTypeName(const json& v);
[[noreturn]] void badType(const char* expected, const json& v);
}  // namespace detail

template <>
struct Codec<bool> {
    static void read(const json& v, bool& out, LoadContext&) {
        if (!v.is_boolean()) detail::badType("a boolean", v);
        out = v.get<bool>();
    }
    static json write(const bool& v) { return v; }
};
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static void read(const json& v, I& out, LoadContext&) {
        if (v.is_number_integer() || v.is_number_unsigned()) {
            out = v.get<I>();
        } else if (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<long long>(v.get<double>()))) {
            out = static_cast<I>(v.get<double>());
        } else {
            detail::badType("an integer", v);
        }
    }
    static json write(const I& v) { return v; }
};
template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static void read(const json& v, F& out, LoadContext&) {
        if (!v.is_number()) detail::badType("a number", v);
        out = v.get<F>();
    }
    static json write(const F& v) { return v; }
};
template <>
struct Codec<std::string> {
    static void read(const json& v, std::string& out, LoadContext&) {
        if (!v.is_string()) detail::badType("a string", v);
        out = v.get<std::string>();
    }
    static json write(const std::string& v) { return v; }
};
template <>
struct Codec<Vec2> {
    static void read(const json& v, Vec2& out, LoadContext&);
    static json write(const Vec2& v) { return json::array({v.x, v.y}); }
};
template <>
struct Codec<Vec3> {
    static void read(const json& v, Vec3& out, LoadContext&);
    static json write(const Vec3& v) { return json::array({v.x, v.y, v.z}); }
};
// Rotations: Euler degrees [x, y, z] or a quaternion [x, y, z, w].
template <>
struct Codec<Quat> {
    static void read(const json& v, Quat& out, LoadContext&);
    static json write(const Quat& v) { return json::array({v.x, v.y, v.z, v.w}); }
};
// Colours: [r, g, b], [r, g, b, a] or "#rrggbb" / "#rrggbbaa".
template <>
struct Codec<Color> {
    static void read(const json& v, Color& out, LoadContext&);
    static json write(const Color& v) { return json::array({v.r, v.g, v.b, v.a}); }
};
Color parseColor(const json& v);  // throws FieldError

template <class T>
struct Codec<Ref<T>> {
    static void read(const json& v, Ref<T>& out, LoadContext& ctx) {
        if (v.is_null()) {
            out = nullptr;
            return;
        }
        if (!v.is_string()) detail::badType("an object reference (string)", v);
        std::string ref = v.get<std::string>();
        Ref<T>* target = &out;
        ctx.deferObjectRef(ref, [target, ref](SceneObject* o) {
            if constexpr (std::is_same_v<T, SceneObject>) {
                *target = o;
            } else {
                if (!o) {
                    *target = nullptr;
                    return;
                }
                T* c = o->getComponent<T>();
                if (!c) throw FieldError("object '" + ref + "' has no component of the expected type");
                *target = c;
            }
        });
    }
    static json write(const Ref<T>& v) {
        T* p = v.get();
        if (!p) return nullptr;
        if constexpr (std::is_same_v<T, SceneObject>) return p->path();
        else return p->owner() ? json(p->owner()->path()) : json(nullptr);
    }
    static constexpr bool hasRemap = true;
    static void remap(Ref<T>& v, const RemapTable& map) {
        detail::noteRefReached(&v);
        if (!v.slot()) return;
        T* p = v.get();
        if (!p) return;
        auto it = map.find(p->slot());
        if (it != map.end()) v = static_cast<T*>(it->second);
    }
};

template <>
struct Codec<Template> {
    static void read(const json& v, Template& out, LoadContext& ctx) {
        if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) {
            out = {};
            return;
        }
        if (!v.is_string()) detail::badType("a template name (string)", v);
        out.name = v.get<std::string>();
        out.root = ctx.templateRoot(out.name);
    }
    static json write(const Template& v) { return v.name; }
    // A template is shared content outside any copy: its reference stays as it is.
    static constexpr bool hasRemap = true;
    static void remap(Template& v, const RemapTable&) { detail::noteRefReached(&v.root); }
};

template <class A>
struct Codec<Asset<A>> {
    static void read(const json& v, Asset<A>& out, LoadContext&) {
        if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) {
            out = {};
            return;
        }
        if (!v.is_string()) detail::badType("an asset name (string)", v);
        out.name = v.get<std::string>();
        auto& r = AssetCatalog<A>::resolver;
        out.ptr = r ? r(out.name) : nullptr;
        if (!out.ptr) throw FieldError(std::string("unknown ") + A::kAssetKind + " '" + out.name + "'");
    }
    static json write(const Asset<A>& v) { return v.name; }
};

template <class T, class = void>
struct HasRemap : std::false_type {};
template <class T>
struct HasRemap<T, std::void_t<decltype(Codec<T>::hasRemap)>> : std::bool_constant<Codec<T>::hasRemap> {};

template <class E>
struct Codec<std::vector<E>> {
    static void read(const json& v, std::vector<E>& out, LoadContext& ctx) {
        if (!v.is_array()) detail::badType("an array", v);
        out.clear();
        out.resize(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            try {
                Codec<E>::read(v[i], out[i], ctx);
            } catch (FieldError& e) {
                throw FieldError(std::to_string(i) + (e.path.empty() ? "" : "/" + e.path), e.what());
            }
        }
    }
    static json write(const std::vector<E>& v) {
        json a = json::array();
        for (auto& e : v) a.push_back(Codec<E>::write(e));
        return a;
    }
    static constexpr bool hasRemap = HasRemap<E>::value;
    static void remap(std::vector<E>& v, const RemapTable& map) {
        if constexpr (HasRemap<E>::value)
            for (auto& e : v) Codec<E>::remap(e, map);
    }
};

// Event bindings for widgets: each entry calls a registered method on a component.
//   {"target": "Manager", "method": "Manager.startGame"}            no argument
//   {"target": "Level select", "method": "levelselectmanager.StarGame", "arg": "3"}
struct EventBinding {
    Ref<SceneObject> target;
    std::string typeName;
    std::string method;
    json arg;  // null = no argument
};
template <>
struct Codec<EventBinding> {
    static void read(const json& v, EventBinding& out, LoadContext& ctx);
    static json write(const EventBinding& v);
    static constexpr bool hasRemap = true;
    static void remap(EventBinding& v, const RemapTable& map) { Codec<Ref<SceneObject>>::remap(v.target, map); }
};
// Runs the binding; logs and returns false when the target or method is missing.
bool invokeBinding(const EventBinding& b, const json& eventArg = nullptr);

// ---- the registry ----
struct FieldOps {
    std::string name;
    Limits limits;
    std::function<void(void*, const json&, LoadContext&)> read;
    std::function<json(const void*)> write;
    std::function<void(void*, const RemapTable&)> remap;  // empty when the field holds no refs
    // Where the member lies in an object of the registered type, and its size: a Ref inside a
    // registered field is that field's business (TypeRegistry::checkReferences).
    std::function<const void*(const void*)> at;
    size_t bytes = 0;
};
struct MethodOps {
    std::string name;
    int arity = 0;
    // Arguments as JSON; a missing or mistyped argument throws FieldError.
    std::function<void(void*, const json& args)> call;
};
struct StaticOps {
    std::function<json()> read;
    std::function<void(const json&)> write;
};

struct TypeInfo {
    std::string name;
    std::type_index type = typeid(void);
    bool isRecord = false;
    std::function<std::unique_ptr<Component>()> create;  // components only
    Component::Cloner clone = nullptr;
    std::function<void*(Component*)> self;               // component -> most-derived pointer
    size_t size = 0;                                     // sizeof the most-derived type
    // Copies a default value under a RefCopyLog and shows the copy to `inspect` while it lives.
    using Inspect = std::function<void(const void* copy, const detail::RefCopyLog&)>;
    std::function<void(const Inspect&)> probeCopy;
    std::vector<FieldOps> fields;
    std::map<std::string, MethodOps, std::less<>> methods;
    std::map<std::string, StaticOps, std::less<>> statics;
    // Record types: decode into a fresh value.
    const FieldOps* field(std::string_view n) const {
        for (auto& f : fields)
            if (f.name == n) return &f;
        return nullptr;
    }
};

namespace detail {
// The registered field of `t` whose bytes hold the Ref at byte `offset` of `object` (a most-derived
// pointer), or nullptr.
const FieldOps* fieldHolding(const TypeInfo& t, const void* object, size_t offset);
// Where byte `offset` of `object` lies among the registered fields, in words: "at byte 24 (after
// field 'lives', before field 'costs')".
std::string placeAmongFields(const TypeInfo& t, const void* object, size_t offset);
}  // namespace detail

class TypeRegistry {
public:
    static TypeRegistry& instance();
    const TypeInfo* find(std::string_view name) const;
    const TypeInfo* find(std::type_index t) const;
    TypeInfo& add(std::string name, std::type_index t);
    std::vector<std::string> names() const;

    // Reads a field of a component by name, or a static "Type.field".
    json readField(Component* c, std::string_view field) const;
    bool readStatic(std::string_view type, std::string_view field, json& out) const;
    // Calls a registered method; false when unknown.
    bool call(Component* c, std::string_view method, const json& args) const;

    // Every Ref a registered type holds must lie in one of its registered fields: a Ref that no
    // field covers is copied as it stands when a template is copied, so the copy keeps pointing
    // into the original. Each type's default value is copied once under a RefCopyLog; a copied
    // Ref outside the registered fields is reported with the type and where it sits (between
    // which fields). A Ref a container member holds is seen only when the copy fills it, at
    // World::cloneDetached, which reports it the same way.
    std::vector<std::string> referenceProblems(const TypeInfo& t) const;
    // All types at once but the `exempt` ones; throws std::logic_error listing every problem.
    // The app's registration point calls it after every module has registered.
    void checkReferences(std::span<const std::string_view> exempt = {}) const;

private:
    std::vector<std::unique_ptr<TypeInfo>> types_;
    std::unordered_map<std::string, TypeInfo*> byName_;
    std::unordered_map<std::type_index, TypeInfo*> byType_;
};

namespace detail {
template <class A>
A argAs(const json& args, size_t i) {
    if (!args.is_array() || i >= args.size()) throw FieldError("missing argument " + std::to_string(i));
    const json& v = args[i];
    using D = std::decay_t<A>;
    if constexpr (std::is_same_v<D, std::string>) {
        if (v.is_string()) return v.get<std::string>();
        if (v.is_number_integer()) return std::to_string(v.get<long long>());
        badType("a string", v);
    } else if constexpr (std::is_same_v<D, bool>) {
        if (!v.is_boolean()) badType("a boolean", v);
        return v.get<bool>();
    } else if constexpr (std::is_integral_v<D>) {
        if (v.is_number_integer()) return v.get<D>();
        if (v.is_string()) return static_cast<D>(std::stoll(v.get<std::string>()));
        badType("an integer", v);
    } else if constexpr (std::is_floating_point_v<D>) {
        if (!v.is_number()) badType("a number", v);
        return v.get<D>();
    } else if constexpr (std::is_same_v<D, Vec3>) {
        if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
            badType("a point [x, y, z]", v);
        return Vec3{v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
    } else {
        static_assert(sizeof(D) == 0, "unsupported method argument type");
    }
}
}  // namespace detail

template <class T>
class TypeBuilder {
public:
    explicit TypeBuilder(TypeInfo& info) : info_(info) {}

    // A designer field: its content name, the member, and what values it accepts.
    template <class M>
    TypeBuilder& field(const char* name, M T::*member, Limits lim = limits::kAny) {
        FieldOps f;
        f.name = name;
        f.limits = lim;
        f.read = [member, lim](void* o, const json& v, LoadContext& c) {
            checkLimits(v, lim);
            Codec<M>::read(v, static_cast<T*>(o)->*member, c);
        };
        f.write = [member](const void* o) { return Codec<M>::write(static_cast<const T*>(o)->*member); };
        if constexpr (HasRemap<M>::value)
            f.remap = [member](void* o, const RemapTable& r) { Codec<M>::remap(static_cast<T*>(o)->*member, r); };
        f.at = [member](const void* o) -> const void* { return &(static_cast<const T*>(o)->*member); };
        f.bytes = sizeof(M);
        info_.fields.push_back(std::move(f));
        return *this;
    }
    // Runtime state that holds references (a widget made at start, a manager found by code):
    // remapped when a tree is copied and readable by --watch, but not set by content.
    template <class M>
    TypeBuilder& internal(const char* name, M T::*member) {
        field(name, member);
        std::string n = name;
        info_.fields.back().read = [n](void*, const json&, LoadContext&) {
            throw FieldError("'" + n + "' is kept by the game, content does not set it");
        };
        return *this;
    }
    // A field declared in a base class, read and written as a member of T.
    template <class M, class B>
        requires(!std::is_same_v<B, T> && std::is_base_of_v<B, T>)
    TypeBuilder& field(const char* name, M B::*member, Limits lim = limits::kAny) {
        return field(name, static_cast<M T::*>(member), lim);
    }
    // A field whose value is checked as a whole once decoded: `check(value)` returns an empty
    // string for a usable value, otherwise the reason (the load fails with the field's path).
    template <class M, class Check>
        requires std::is_invocable_r_v<std::string, Check, const M&>
    TypeBuilder& field(const char* name, M T::*member, Check check) {
        field(name, member);
        FieldOps& f = info_.fields.back();
        f.read = [member, check](void* o, const json& v, LoadContext& c) {
            checkLimits(v, limits::kAny);
            M value{};
            Codec<M>::read(v, value, c);
            std::string why = check(std::as_const(value));
            if (!why.empty()) throw FieldError(why);
            static_cast<T*>(o)->*member = std::move(value);
        };
        return *this;
    }
    template <class M, class B, class Check>
        requires(!std::is_same_v<B, T> && std::is_base_of_v<B, T> &&
                 std::is_invocable_r_v<std::string, Check, const M&>)
    TypeBuilder& field(const char* name, M B::*member, Check check) {
        return field(name, static_cast<M T::*>(member), check);
    }
    // The fields and methods a base class lists in its own describe block.
    template <class B>
    TypeBuilder& base() {
        static_assert(std::is_base_of_v<B, T> && !std::is_same_v<B, T>);
        TypeInfo scratch;
        TypeBuilder<B> b(scratch);
        B::describe(b);
        return adopt<B>(scratch);
    }
    // Fields of a registered base type, so subclasses accept them in content.
    template <class B>
    TypeBuilder& inherits() {
        const TypeInfo* b = TypeRegistry::instance().find(typeid(B));
        if (!b) throw std::logic_error("base type must be registered first");
        return adopt<B>(*b);
    }
    template <class M>
    TypeBuilder& staticField(const char* name, M* ptr) {
        StaticOps s;
        s.read = [ptr] { return Codec<M>::write(*ptr); };
        s.write = [ptr](const json& v) {
            struct NoCtx : LoadContext {
                void deferObjectRef(const std::string&, std::function<void(SceneObject*)>) override {
                    throw FieldError("references cannot be set here");
                }
                SceneObject* templateRoot(const std::string&) override { throw FieldError("templates cannot be set here"); }
            } ctx;
            checkLimits(v, limits::kAny);
            Codec<M>::read(v, *ptr, ctx);
        };
        info_.statics[name] = std::move(s);
        return *this;
    }
    template <class R, class... A>
    TypeBuilder& method(const char* name, R (T::*fn)(A...)) {
        MethodOps m;
        m.name = name;
        m.arity = sizeof...(A);
        m.call = [fn](void* o, const json& args) { invoke(static_cast<T*>(o), fn, args, std::index_sequence_for<A...>{}); };
        info_.methods[name] = std::move(m);
        return *this;
    }

private:
    // Base fields and methods, applied to the base part of a T.
    template <class B>
    TypeBuilder& adopt(const TypeInfo& base) {
        const TypeInfo* b = &base;
        for (auto& [n, st] : b->statics) info_.statics[n] = st;
        for (const FieldOps& bf : b->fields) {
            FieldOps f;
            f.name = bf.name;
            f.limits = bf.limits;
            auto rd = bf.read;
            auto wr = bf.write;
            f.read = [rd](void* o, const json& v, LoadContext& c) { rd(static_cast<B*>(static_cast<T*>(o)), v, c); };
            f.write = [wr](const void* o) { return wr(static_cast<const B*>(static_cast<const T*>(o))); };
            if (bf.remap) {
                auto rm = bf.remap;
                f.remap = [rm](void* o, const RemapTable& r) { rm(static_cast<B*>(static_cast<T*>(o)), r); };
            }
            if (bf.at) {
                auto at = bf.at;
                f.at = [at](const void* o) { return at(static_cast<const B*>(static_cast<const T*>(o))); };
                f.bytes = bf.bytes;
            }
            info_.fields.push_back(std::move(f));
        }
        for (auto& [n, m] : b->methods) {
            MethodOps mm = m;
            auto call = m.call;
            mm.call = [call](void* o, const json& a) { call(static_cast<B*>(static_cast<T*>(o)), a); };
            info_.methods[n] = mm;
        }
        return *this;
    }
    template <class R, class... A, size_t... I>
    static void invoke(T* o, R (T::*fn)(A...), const json& args, std::index_sequence<I...>) {
        (o->*fn)(detail::argAs<A>(args, I)...);
    }
    TypeInfo& info_;
};

namespace detail {
// Copies a default T under a RefCopyLog for TypeRegistry::checkReferences.
template <class T>
void probeCopy(const TypeInfo::Inspect& inspect) {
    auto original = std::make_unique<T>();
    RefCopyLog log;
    struct Attach {
        RefCopyLog* outer;
        ~Attach() { refCopyLog = outer; }
    } attach{std::exchange(refCopyLog, &log)};
    auto copy = std::make_unique<T>(std::as_const(*original));
    inspect(copy.get(), log);
}
// Runs T's own describe block, when it has one.
template <class T>
void describe(TypeBuilder<T>& b) {
    if constexpr (requires { &T::describe; }) {
        static_assert(requires { T::describe(b); },
                      "describe takes TypeBuilder<T>& of its own class; a subclass declares its own "
                      "block and calls t.base<Base>()");
        T::describe(b);
    }
}
}  // namespace detail

// Registers a component type under `name`, with the fields its describe block lists.
template <class T>
TypeBuilder<T> registerComponent(std::string name) {
    static_assert(std::is_base_of_v<Component, T>);
    TypeInfo& info = TypeRegistry::instance().add(std::move(name), typeid(T));
    if constexpr (std::is_default_constructible_v<T>)
        info.create = [] { return std::unique_ptr<Component>(std::make_unique<T>()); };
    if constexpr (std::is_copy_constructible_v<T>)
        info.clone = [](const Component& c) -> std::unique_ptr<Component> { return std::make_unique<T>(static_cast<const T&>(c)); };
    info.self = [](Component* c) -> void* { return static_cast<T*>(c); };
    info.size = sizeof(T);
    if constexpr (std::is_default_constructible_v<T> && std::is_copy_constructible_v<T>)
        info.probeCopy = detail::probeCopy<T>;
    TypeBuilder<T> b(info);
    detail::describe(b);
    return b;
}

// Registers a plain record type (a struct held in component fields, like a troop entry).
template <class T>
TypeBuilder<T> registerRecord(std::string name);

template <class T>
struct IsRegisteredRecord : std::false_type {};

// Records decode from a JSON object by their registered fields.
template <class T>
struct Codec<T, std::enable_if_t<IsRegisteredRecord<T>::value>> {
    static const TypeInfo& info() {
        const TypeInfo* i = TypeRegistry::instance().find(typeid(T));
        if (!i) throw FieldError("record type not registered");
        return *i;
    }
    static void read(const json& v, T& out, LoadContext& ctx) {
        if (!v.is_object()) detail::badType("an object", v);
        const TypeInfo& ti = info();
        for (auto it = v.begin(); it != v.end(); ++it) {
            const FieldOps* f = ti.field(it.key());
            if (!f) throw FieldError(it.key(), "unknown field '" + it.key() + "' of " + ti.name);
            try {
                f->read(&out, it.value(), ctx);
            } catch (FieldError& e) {
                throw FieldError(it.key() + (e.path.empty() ? "" : "/" + e.path), e.what());
            }
        }
    }
    static json write(const T& v) {
        json o = json::object();
        for (auto& f : info().fields) o[f.name] = f.write(&v);
        return o;
    }
    static constexpr bool hasRemap = true;
    static void remap(T& v, const RemapTable& map) {
        for (auto& f : info().fields)
            if (f.remap) f.remap(&v, map);
    }
};

template <class T>
TypeBuilder<T> registerRecord(std::string name) {
    static_assert(IsRegisteredRecord<T>::value, "declare KELM_RECORD(T) next to the struct");
    TypeInfo& info = TypeRegistry::instance().add(std::move(name), typeid(T));
    info.isRecord = true;
    info.size = sizeof(T);
    if constexpr (std::is_default_constructible_v<T> && std::is_copy_constructible_v<T>)
        info.probeCopy = detail::probeCopy<T>;
    TypeBuilder<T> b(info);
    detail::describe(b);
    return b;
}

}  // namespace kelm

// Marks a struct as a record decoded by its registered fields. Use at namespace scope.
#define KELM_RECORD(T)                                   \
    template <>                                          \
    struct kelm::IsRegisteredRecord<T> : std::true_type {}
