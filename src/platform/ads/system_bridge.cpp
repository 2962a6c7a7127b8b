/*
 * Imitates the phone system's classes with a table from class name to functions. An object is only
 * a class name and a map of named values; each call looks the class up by that name and hands the
 * values to the function found. Those functions report bad arguments by throwing, and newObject(),
 * callMethod() and callStaticArgs() turn the exception into a log line and an empty result. To
 * share, a caller fills a send intent, wraps it with createChooser and passes the chooser to the
 * activity's startActivity, which unpacks both layers and calls ShareSheet::present().
 */
#include "platform/ads/system_bridge.h"

#include "platform/ads/share_sheet.h"
#include "platform/app/log.h"

namespace kelm {

namespace {

constexpr const char* kIntent = "android.content.Intent";
constexpr const char* kActionSend = "android.intent.action.SEND";
constexpr const char* kActionChooser = "android.intent.action.CHOOSER";
constexpr const char* kExtraSubject = "android.intent.extra.SUBJECT";
constexpr const char* kExtraText = "android.intent.extra.TEXT";
constexpr const char* kExtraIntent = "android.intent.extra.INTENT";
constexpr const char* kExtraTitle = "android.intent.extra.TITLE";

// The count is compared first, which keeps the indexing below in range. Kinds must match exactly;
// an int is not taken for a string.
bool argsAre(const BridgeArgs& a, std::initializer_list<size_t> kinds) {
    if (a.size() != kinds.size()) return false;
    size_t i = 0;
    for (size_t k : kinds)
        if (a[i++].v.index() != k) return false;
    return true;
}
// Positions in BridgeValue's variant, counted from 0: none, bool, int, float, string, object.
// Reordering the variant means changing these too.
constexpr size_t kString = 4, kObject = 5;

// An intent keeps its action and type under plain keys and its extras under "extra:" plus their
// name, so an extra called "type" cannot overwrite the type.
BridgeClassDef intentClass() {
    BridgeClassDef d;
    d.statics = {{"ACTION_SEND", kActionSend},     {"ACTION_CHOOSER", kActionChooser},
                 {"EXTRA_SUBJECT", kExtraSubject}, {"EXTRA_TEXT", kExtraText},
                 {"EXTRA_INTENT", kExtraIntent},   {"EXTRA_TITLE", kExtraTitle}};
    d.constructor = [](BridgeObjectData&, const BridgeArgs&) {};
    // Makes a one-string setter for `field`. The inner lambda keeps the bare pointer, so the name
    // must outlive the class table, as the literals below do.
    auto setter = [](const char* field) {
        return [field](BridgeObjectData& self, const BridgeArgs& a) -> BridgeValue {
            if (!argsAre(a, {kString})) throw std::invalid_argument("expects one string");
            self.fields[field] = a[0];
            // callMethod() recognises an object value without data and returns the called object
            // instead. A plain {} would come back as empty and end the chain.
            return BridgeObject::wrap(nullptr);  // replaced below by the caller's handle
        };
    };
    d.methods["setAction"] = setter("action");
    d.methods["setType"] = setter("type");
    d.methods["putExtra"] = [](BridgeObjectData& self, const BridgeArgs& a) -> BridgeValue {
        if (a.size() != 2 || !a[0].isString())
            throw std::invalid_argument("expects a name and a value");
        // Any kind of value is stored as it is, which lets an extra hold another intent.
        self.fields["extra:" + a[0].str()] = a[1];
        return {};
    };
    d.methods["getAction"] = [](BridgeObjectData& self, const BridgeArgs&) -> BridgeValue {
        // Before setAction this yields an empty value and leaves an empty entry behind, which
        // startActivity reads as "" just like a missing one.
        return self.fields["action"];
    };
    d.methods["getType"] = [](BridgeObjectData& self, const BridgeArgs&) -> BridgeValue {
        return self.fields["type"];
    };
    d.methods["getStringExtra"] = [](BridgeObjectData& self, const BridgeArgs& a) -> BridgeValue {
        if (!argsAre(a, {kString})) throw std::invalid_argument("expects one string");
        auto it = self.fields.find("extra:" + a[0].str());
        // A missing extra gives an empty value, while one that is not a string gives "": an int 5
        // is not turned into "5".
        return it == self.fields.end() ? BridgeValue() : BridgeValue(it->second.str());
    };
    d.staticMethods["createChooser"] = [](const BridgeArgs& a) -> BridgeValue {
        if (!argsAre(a, {kObject, kString}))
            throw std::invalid_argument("expects an intent and a title");
        BridgeObject chooser = SystemBridge::newObject(kIntent, {});
        chooser.data()->fields["action"] = kActionChooser;
        // Stores a handle, not a copy of the intent, so changes made to the intent afterwards show
        // through the chooser. An empty handle passes the check above and is refused only in
        // startActivity.
        chooser.data()->fields[std::string("extra:") + kExtraIntent] = a[0];
        chooser.data()->fields[std::string("extra:") + kExtraTitle] = a[1];
        return chooser;
    };
    return d;
}

BridgeClassDef activityClass() {
    BridgeClassDef d;
    // Each check that fails throws before present() is reached, so a refused intent opens no sheet
    // and is not recorded.
    d.methods["startActivity"] = [](BridgeObjectData&, const BridgeArgs& a) -> BridgeValue {
        if (!argsAre(a, {kObject}) || !a[0].object().valid())
            throw std::invalid_argument("expects an intent");
        // The handles here are temporaries, but the argument shares the same data and keeps this
        // reference good for the whole call.
        auto& f = a[0].object().data()->fields;
        auto get = [&f](const std::string& k) {
            auto it = f.find(k);
            return it == f.end() ? BridgeValue() : it->second;
        };
        if (get("action").str() != kActionChooser)
            throw std::invalid_argument("only a share chooser can be started on this system");
        BridgeObject inner = get(std::string("extra:") + kExtraIntent).object();
        if (!inner.valid()) throw std::invalid_argument("the chooser holds no intent");
        auto& g = inner.data()->fields;
        auto field = [&g](const std::string& k) {
            auto it = g.find(k);
            return it == g.end() ? std::string() : it->second.str();
        };
        // Unset fields read as "", so both action and type have to be set. The match is exact:
        // "text/html" is refused.
        if (field("action") != kActionSend || field("type") != "text/plain")
            throw std::invalid_argument("only plain-text sends can be shared on this system");
        // The title comes from the chooser, the rest from the intent inside it. A missing subject
        // or text becomes an empty string and the sheet still opens.
        ShareSheet::present({get(std::string("extra:") + kExtraTitle).str(), field("type"),
                             field(std::string("extra:") + kExtraSubject),
                             field(std::string("extra:") + kExtraText)});
        return {};
    };
    return d;
}

std::map<std::string, BridgeClassDef>& classes() {
    // Filled on first use. intentClass() and activityClass() run while this static is being
    // initialised, so they must not look classes up themselves; the lambdas they store may, as
    // they run later.
    static std::map<std::string, BridgeClassDef> c = [] {
        std::map<std::string, BridgeClassDef> m;
        m[kIntent] = intentClass();
        m[SystemBridge::kActivityClass] = activityClass();
        return m;
    }();
    return c;
}

}  // namespace

const std::string& BridgeObject::className() const {
    // A static, because the function returns a reference and an empty handle has no name to refer
    // to.
    static const std::string none;
    return data_ ? data_->className : none;
}

void SystemBridge::defineClass(const std::string& name, BridgeClassDef def) {
    // classes() registers the built-in ones first, so a definition given here replaces one of the
    // same name. Existing objects hold only the class name and use the new methods from their next
    // call.
    classes()[name] = std::move(def);
}

const BridgeClassDef* SystemBridge::findClass(const std::string& name) {
    auto it = classes().find(name);
    // The pointer stays valid when other classes are added, since std::map does not move its
    // entries; redefining this class changes what it points to.
    return it == classes().end() ? nullptr : &it->second;
}

BridgeObject SystemBridge::currentActivity() {
    // Made once, on the first call; every caller gets a handle to the same object.
    static BridgeObject activity = newObject(kActivityClass, {});
    return activity;
}

BridgeObject SystemBridge::newObject(const std::string& className, const BridgeArgs& args) {
    const BridgeClassDef* def = findClass(className);
    if (!def) {
        log::error("bridge: no class " + log::printable(className));
        return {};
    }
    auto data = std::make_shared<BridgeObjectData>();
    data->className = className;
    // The constructor is optional. If it throws, the half-made data is dropped and the caller gets
    // an empty handle.
    if (def->constructor) {
        try {
            def->constructor(*data, args);
        } catch (const std::exception& e) {
            log::error("bridge: new " + className + ": " + e.what());
            return {};
        }
    }
    return BridgeObject::wrap(data);
}

BridgeValue SystemBridge::callMethod(BridgeObject& obj, const std::string& method,
                                     const BridgeArgs& args) {
    if (!obj.valid()) {
        log::error("bridge: " + log::printable(method) + " called on an empty object");
        return {};
    }
    const BridgeClassDef* def = findClass(obj.className());
    // The default-made iterator only gives both branches one type. It is never compared, because
    // the test below stops at !def.
    auto it = def ? def->methods.find(method) : decltype(def->methods.end()){};
    if (!def || it == def->methods.end()) {
        log::error("bridge: " + obj.className() + " has no method " + log::printable(method));
        return {};
    }
    try {
        BridgeValue r = it->second(*obj.data(), args);
        // Setters hand back the object itself, so calls can be chained as on the system.
        if (r.isObject() && !r.object().valid()) return obj;
        return r;
    } catch (const std::exception& e) {
        // For example, setAction with an int logs "bridge: android.content.Intent.setAction:
        // expects one string".
        log::error("bridge: " + obj.className() + "." + method + ": " + e.what());
        return {};
    }
}

bool BridgeClass::exists() const {
    return SystemBridge::findClass(name_) != nullptr;
}

BridgeValue BridgeClass::getStaticValue(const std::string& field) const {
    const BridgeClassDef* def = SystemBridge::findClass(name_);
    if (!def) {
        log::error("bridge: no class " + log::printable(name_));
        return {};
    }
    auto it = def->statics.find(field);
    if (it == def->statics.end()) {
        log::error("bridge: " + name_ + " has no static " + log::printable(field));
        return {};
    }
    // Returns a copy, so callers cannot change the class's value through it.
    return it->second;
}

BridgeValue BridgeClass::callStaticArgs(const std::string& method, const BridgeArgs& args) const {
    const BridgeClassDef* def = SystemBridge::findClass(name_);
    auto it = def ? def->staticMethods.find(method) : decltype(def->staticMethods.end()){};
    if (!def || it == def->staticMethods.end()) {
        log::error("bridge: " + name_ + " has no static method " + log::printable(method));
        return {};
    }
    try {
        // Passed on unchanged: a static call has no object of its own to put in place of an empty
        // handle, as callMethod() does.
        return it->second(args);
    } catch (const std::exception& e) {
        log::error("bridge: " + name_ + "." + method + ": " + e.what());
        return {};
    }
}

}  // namespace kelm
