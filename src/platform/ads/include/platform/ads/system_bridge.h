// The bridge to the phone system's classes: classes looked up by name, objects created from
// them, methods and static methods called by name, static fields read by name, and the current
// activity (the game's own window on the system).
//
// On a phone these calls go to the system. On the desktop the bridge carries its own small
// implementations of the classes the game uses (BridgeClassDef), registered by name:
//
//   "android.content.Intent"   statics ACTION_SEND, ACTION_CHOOSER, EXTRA_SUBJECT, EXTRA_TEXT,
//                              EXTRA_INTENT, EXTRA_TITLE; methods setAction, setType, putExtra,
//                              getAction, getType, getStringExtra; static createChooser(intent,
//                              title)
//   the current activity       startActivity(intent): a chooser around a plain-text send intent
//                              opens the desktop "Share Via" sheet (share_sheet.h)
//
// Failures are logged and give an empty value, never a crash: an unknown class or method, a
// wrong number or type of arguments, a call on an empty object. What the bridge cannot do:
// arrays, numbers other than int and float, callbacks from the system into the game.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kelm {

struct BridgeObjectData;
struct BridgeValue;

// An object handle. Copies share the object. Empty handles are allowed (calls log and fail).
class BridgeObject {
public:
    BridgeObject() = default;
    // A new object of `className` made by its constructor with `args`.
    template <class... A>
    explicit BridgeObject(const std::string& className, A&&... args);

    // Calls `method`; returns what it returns (empty when it failed or returns nothing).
    template <class... A>
    BridgeValue call(const std::string& method, A&&... args);

    bool valid() const { return static_cast<bool>(data_); }
    const std::string& className() const;
    std::shared_ptr<BridgeObjectData> data() const { return data_; }
    static BridgeObject wrap(std::shared_ptr<BridgeObjectData> d) {
        BridgeObject o;
        o.data_ = std::move(d);
        return o;
    }

private:
    std::shared_ptr<BridgeObjectData> data_;
};

struct BridgeValue {
    std::variant<std::monostate, bool, int, float, std::string, BridgeObject> v;
    BridgeValue() = default;
    BridgeValue(bool b) : v(b) {}
    BridgeValue(int i) : v(i) {}
    BridgeValue(float f) : v(f) {}
    BridgeValue(const char* s) : v(std::string(s)) {}
    BridgeValue(std::string s) : v(std::move(s)) {}
    BridgeValue(BridgeObject o) : v(std::move(o)) {}

    bool empty() const { return v.index() == 0; }
    bool isString() const { return std::holds_alternative<std::string>(v); }
    bool isObject() const { return std::holds_alternative<BridgeObject>(v); }
    // The string, or "" for anything else.
    std::string str() const { return isString() ? std::get<std::string>(v) : std::string(); }
    BridgeObject object() const { return isObject() ? std::get<BridgeObject>(v) : BridgeObject(); }
};
using BridgeArgs = std::vector<BridgeValue>;

// What an object holds on the desktop: its class and named values.
struct BridgeObjectData {
    std::string className;
    std::map<std::string, BridgeValue> fields;
};

// A class by name. An unknown name gives a class whose every use logs and fails.
class BridgeClass {
public:
    explicit BridgeClass(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    bool exists() const;

    template <class T>
    T getStatic(const std::string& field) const;
    BridgeValue getStaticValue(const std::string& field) const;

    template <class... A>
    BridgeValue callStatic(const std::string& method, A&&... args) const {
        return callStaticArgs(method, BridgeArgs{BridgeValue(std::forward<A>(args))...});
    }
    BridgeValue callStaticArgs(const std::string& method, const BridgeArgs& args) const;

private:
    std::string name_;
};

// The desktop implementation of one class.
struct BridgeClassDef {
    using Method = std::function<BridgeValue(BridgeObjectData& self, const BridgeArgs& args)>;
    using StaticMethod = std::function<BridgeValue(const BridgeArgs& args)>;
    std::map<std::string, BridgeValue> statics;
    std::function<void(BridgeObjectData& self, const BridgeArgs& args)> constructor;
    std::map<std::string, Method> methods;
    std::map<std::string, StaticMethod> staticMethods;
};

class SystemBridge {
public:
    static constexpr const char* kActivityClass = "kelm.GameActivity";

    // Registers (or replaces) a class. The built-in ones are registered on first use.
    static void defineClass(const std::string& name, BridgeClassDef def);
    static const BridgeClassDef* findClass(const std::string& name);

    // The game's activity: the object the system's screens are started from.
    static BridgeObject currentActivity();

    static BridgeObject newObject(const std::string& className, const BridgeArgs& args);
    static BridgeValue callMethod(BridgeObject& obj, const std::string& method,
                                  const BridgeArgs& args);
};

template <class... A>
BridgeObject::BridgeObject(const std::string& className, A&&... args)
    : data_(SystemBridge::newObject(className, BridgeArgs{BridgeValue(std::forward<A>(args))...})
                .data()) {}

template <class... A>
BridgeValue BridgeObject::call(const std::string& method, A&&... args) {
    return SystemBridge::callMethod(*this, method,
                                    BridgeArgs{BridgeValue(std::forward<A>(args))...});
}

template <>
inline std::string BridgeClass::getStatic<std::string>(const std::string& field) const {
    return getStaticValue(field).str();
}

}  // namespace kelm
