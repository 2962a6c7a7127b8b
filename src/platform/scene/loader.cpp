/*
 * Turns parsed scene and template JSON into detached object trees. buildObject() recurses through
 * the document: it creates or clones an object, attaches it, reads its transform, registers its
 * path, fills its components and then goes on to its children. Object references are only queued
 * during that pass, and resolveDeferred() settles them once the whole file has been built. A
 * FileContext carries this state for one file; a template met on the way is loaded by
 * TemplateCache with a context of its own. On an exception the builders destroy the file's roots
 * and rethrow.
 */
#include "platform/scene/loader.h"

#include <functional>

#include "platform/core/type_registry.h"

namespace kelm {
namespace {

using json = nlohmann::json;

struct FileContext : LoadContext {
    World& world;
    ContentLibrary& lib;
    std::string file;
    // Pointer of the field being read now; deferObjectRef() copies it so that a late error can
    // still name the field.
    std::string fieldPath;
    struct Entry {
        std::string path;
        SceneObject* obj;
    };
    // In build order, parents before children. lookup() takes the first match, so this order
    // decides between objects of the same name.
    std::vector<Entry> objects;
    struct Deferred {
        std::string ref;
        std::function<void(SceneObject*)> assign;
        std::string jsonPath;
    };
    std::vector<Deferred> deferred;
    std::vector<SceneObject*> roots;
    bool isTemplate = false;

    FileContext(World& w, ContentLibrary& l, std::string f) : world(w), lib(l), file(std::move(f)) {}

    void deferObjectRef(const std::string& ref, std::function<void(SceneObject*)> assign) override {
        deferred.push_back({ref, std::move(assign), fieldPath});
    }
    SceneObject* templateRoot(const std::string& name) override {
        return world.system<TemplateCache>().get(name, lib);
    }

    [[noreturn]] void fail(const std::string& path, const std::string& reason) const {
        throw ContentError(file, path, reason);
    }

    SceneObject* lookup(const std::string& ref) const {
        if (ref.find('/') != std::string::npos) {
            // A leading slash is dropped, so "/HUD" is matched as a path, where "HUD" would match
            // by name at any depth. In a template with root Tower, "Gun/Muzzle" is tried as
            // written and then as "Tower/Gun/Muzzle".
            std::string r = ref.front() == '/' ? ref.substr(1) : ref;
            for (auto& e : objects)
                if (e.path == r) return e.obj;
            if (isTemplate && !roots.empty()) {
                std::string full = roots.front()->name() + "/" + r;
                for (auto& e : objects)
                    if (e.path == full) return e.obj;
            }
            return nullptr;
        }
        for (auto& e : objects)
            if (e.obj->name() == ref) return e.obj;
        return nullptr;
    }

    // A clone arrives with its children already built, so its whole tree is entered here.
    void registerTree(SceneObject* o, const std::string& parentPath) {
        std::string p = parentPath.empty() ? o->name() : parentPath + "/" + o->name();
        objects.push_back({p, o});
        for (auto* c : o->children()) registerTree(c, p);
    }

    // Roots are enough: other objects are parented as soon as they exist and hang below one.
    void cleanup() {
        for (auto* r : roots)
            if (r) world.destroyImmediate(r);
        roots.clear();
    }
};

// Serves both new components and template overrides; a field that is not mentioned keeps its
// value. nlohmann::json iterates keys in sorted order, not file order, so a field's reader must
// not count on the file's order.
void readComponentFields(FileContext& ctx, Component* comp, const TypeInfo& ti, const json& cj, const std::string& ptr) {
    void* self = ti.self(comp);
    for (auto it = cj.begin(); it != cj.end(); ++it) {
        const std::string& key = it.key();
        if (key == "type" || (!key.empty() && key[0] == '_')) continue;
        std::string fp = ptr + "/" + key;
        // Belongs to Component itself, so it is handled before the type's own fields are searched.
        if (key == "enabled") {
            if (!it.value().is_boolean()) ctx.fail(fp, "expected a boolean, got " + detail::jsonTypeName(it.value()));
            comp->setEnabled(it.value().get<bool>());
            continue;
        }
        const FieldOps* f = ti.field(key);
        if (!f) ctx.fail(fp, "unknown field '" + key + "' of " + ti.name);
        ctx.fieldPath = fp;
        // A template that exists but is broken throws a plain ContentError, which passes through
        // with its own file name.
        try {
            f->read(self, it.value(), ctx);
        } catch (const FieldError& e) {
            // A FieldError path is relative to the field: with fp /components/0/waves and path
            // 2/count, the report says /components/0/waves/2/count.
            ctx.fail(e.path.empty() ? fp : fp + "/" + e.path, e.what());
        } catch (const MissingContent& e) {
            // A template the field names is not there: the mistake is in this file, here.
            ctx.fail(fp, e.reason);
        }
    }
}

void readTransform(FileContext& ctx, SceneObject* o, const json& j, const std::string& ptr) {
    // Vectors and rotations hold no object references, so a context that does nothing is enough
    // for their codecs.
    struct Null : LoadContext {
        void deferObjectRef(const std::string&, std::function<void(SceneObject*)>) override {}
        SceneObject* templateRoot(const std::string&) override { return nullptr; }
    } nctx;
    try {
        // A missing key leaves the value alone, so a template instance keeps the prototype's
        // position, and likewise its rotation and scale.
        if (j.contains("position")) {
            Vec3 v;
            checkLimits(j["position"], limits::kAny);
            Codec<Vec3>::read(j["position"], v, nctx);
            o->setLocalPosition(v);
        }
    } catch (const FieldError& e) {
        ctx.fail(ptr + "/position" + (e.path.empty() ? "" : "/" + e.path), e.what());
    }
    try {
        if (j.contains("rotation")) {
            Quat q;
            checkLimits(j["rotation"], limits::kAny);
            Codec<Quat>::read(j["rotation"], q, nctx);
            o->setLocalRotation(q);
        }
    } catch (const FieldError& e) {
        ctx.fail(ptr + "/rotation" + (e.path.empty() ? "" : "/" + e.path), e.what());
    }
    try {
        if (j.contains("scale")) {
            Vec3 v;
            checkLimits(j["scale"], limits::kAny);
            Codec<Vec3>::read(j["scale"], v, nctx);
            o->setLocalScale(v);
        }
    } catch (const FieldError& e) {
        ctx.fail(ptr + "/scale" + (e.path.empty() ? "" : "/" + e.path), e.what());
    }
    if (j.contains("tag")) {
        if (!j["tag"].is_string()) ctx.fail(ptr + "/tag", "expected a string");
        o->setTag(j["tag"].get<std::string>());
    }
    if (j.contains("active")) {
        if (!j["active"].is_boolean()) ctx.fail(ptr + "/active", "expected a boolean");
        o->setActive(j["active"].get<bool>());
    }
}

// Declared early because buildChildren() and buildObject() call each other.
SceneObject* buildObject(FileContext& ctx, const json& j, const std::string& ptr, SceneObject* parent);

void buildChildren(FileContext& ctx, SceneObject* o, const json& j, const std::string& ptr) {
    if (!j.contains("children")) return;
    const json& ch = j["children"];
    if (!ch.is_array()) ctx.fail(ptr + "/children", "expected an array of objects");
    for (size_t i = 0; i < ch.size(); ++i) buildObject(ctx, ch[i], ptr + "/children/" + std::to_string(i), o);
}

void buildComponents(FileContext& ctx, SceneObject* o, const json& j, const std::string& ptr) {
    if (!j.contains("components")) return;
    const json& comps = j["components"];
    if (!comps.is_array()) ctx.fail(ptr + "/components", "expected an array of components");
    for (size_t i = 0; i < comps.size(); ++i) {
        std::string cp = ptr + "/components/" + std::to_string(i);
        const json& cj = comps[i];
        if (!cj.is_object()) ctx.fail(cp, "expected a component object");
        if (!cj.contains("type") || !cj["type"].is_string()) ctx.fail(cp + "/type", "a component needs \"type\"");
        std::string type = cj["type"].get<std::string>();
        const TypeInfo* ti = TypeRegistry::instance().find(type);
        if (!ti || ti->isRecord || !ti->create) ctx.fail(cp + "/type", "unknown component type '" + type + "'");
        std::unique_ptr<Component> c = ti->create();
        Component* raw = o->attach(std::move(c), ti->clone);
        readComponentFields(ctx, raw, *ti, cj, cp);
    }
}

void applyOverrides(FileContext& ctx, SceneObject* o, const json& set, const std::string& ptr) {
    if (!set.is_object()) ctx.fail(ptr, "expected {\"ComponentType\": {field: value}}");
    for (auto it = set.begin(); it != set.end(); ++it) {
        std::string cp = ptr + "/" + it.key();
        // "Type" or "child/path:Type" to reach a component below the instance root.
        std::string key = it.key();
        SceneObject* target = o;
        // The last colon splits the key: "Turret/Gun:Weapon" is child Turret/Gun and component
        // Weapon. A child name may thus contain a colon, a type name may not.
        size_t colon = key.rfind(':');
        if (colon != std::string::npos) {
            target = o->findChild(key.substr(0, colon));
            if (!target) ctx.fail(cp, "the template has no child '" + key.substr(0, colon) + "'");
            key = key.substr(colon + 1);
        }
        Component* c = target->getComponent(key);
        if (!c) ctx.fail(cp, "the template object has no component '" + key + "'");
        if (!it.value().is_object()) ctx.fail(cp, "expected an object of field values");
        readComponentFields(ctx, c, *c->typeInfo(), it.value(), cp);
    }
}

// Returns the object already linked to its parent or to ctx.roots, so the caller must not attach
// it again. Later steps can throw, and the cleanup in the builders relies on that link to reach
// the object.
SceneObject* buildObject(FileContext& ctx, const json& j, const std::string& ptr, SceneObject* parent) {
    if (!j.is_object()) ctx.fail(ptr, "expected an object");
    static const char* kKeys[] = {"name", "tag", "active", "position", "rotation", "scale", "components", "children", "template", "set"};
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        if (!k.empty() && k[0] == '_') continue;
        bool known = false;
        for (const char* kk : kKeys) known = known || k == kk;
        if (!known) ctx.fail(ptr + "/" + k, "unknown key '" + k + "'");
    }
    if (j.contains("name") && !j["name"].is_string()) ctx.fail(ptr + "/name", "expected a string");
    SceneObject* o = nullptr;
    if (j.contains("template")) {
        if (!j["template"].is_string()) ctx.fail(ptr + "/template", "expected a template name");
        std::string tn = j["template"].get<std::string>();
        SceneObject* proto = nullptr;
        try {
            proto = ctx.world.system<TemplateCache>().get(tn, ctx.lib);
        } catch (const MissingContent& e) {
            // Blames the reference in this file. Other ContentErrors, such as a template that
            // includes itself, pass through unchanged.
            ctx.fail(ptr + "/template", e.reason);
        }
        // The cached prototype is copied, not edited, so overrides stay with this instance.
        o = ctx.world.cloneDetached(proto);
        // The new name must be in place before registerTree() builds paths from it.
        if (j.contains("name")) o->setName(j["name"].get<std::string>());
    } else {
        o = ctx.world.createDetached(j.value("name", std::string("Object")));
    }
    if (parent) o->setParent(parent, false);
    else ctx.roots.push_back(o);
    readTransform(ctx, o, j, ptr);
    // Register this object (and a template's children) before reading fields so that
    // references can name objects anywhere in the file.
    std::string parentPath;
    // The parent registered itself before building its children, so it is found here; for a root,
    // parent is null and the path stays empty.
    for (auto& e : ctx.objects)
        if (e.obj == parent) parentPath = e.path;
    if (j.contains("template")) {
        // Has to come before buildChildren(): added children register themselves there and would
        // otherwise be entered twice.
        ctx.registerTree(o, parentPath);
        if (j.contains("set")) applyOverrides(ctx, o, j["set"], ptr + "/set");
    } else {
        ctx.objects.push_back({parentPath.empty() ? o->name() : parentPath + "/" + o->name(), o});
        if (j.contains("set")) ctx.fail(ptr + "/set", "\"set\" only applies to template instances");
        buildComponents(ctx, o, j, ptr);
    }
    buildChildren(ctx, o, j, ptr);
    return o;
}

void resolveDeferred(FileContext& ctx) {
    for (auto& d : ctx.deferred) {
        SceneObject* o = nullptr;
        // An empty reference means no object: assign receives nullptr and no lookup is made.
        if (!d.ref.empty()) {
            o = ctx.lookup(d.ref);
            if (!o) ctx.fail(d.jsonPath, "no object '" + d.ref + "' in this file");
        }
        try {
            d.assign(o);
        } catch (const FieldError& e) {
            ctx.fail(d.jsonPath, e.what());
        }
    }
    ctx.deferred.clear();
}

}  // namespace

std::vector<SceneObject*> SceneLoader::buildSceneJson(const json& doc, const std::string& file) {
    FileContext ctx(world_, lib_, file);
    try {
        if (!doc.is_object()) ctx.fail("", "a scene file is an object with \"objects\": [...]");
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            const std::string& k = it.key();
            if (k != "objects" && k != "name" && (k.empty() || k[0] != '_')) ctx.fail("/" + k, "unknown key '" + k + "'");
        }
        if (!doc.contains("objects") || !doc["objects"].is_array()) ctx.fail("/objects", "expected an array of objects");
        const json& objs = doc["objects"];
        for (size_t i = 0; i < objs.size(); ++i) buildObject(ctx, objs[i], "/objects/" + std::to_string(i), nullptr);
        // Only now do all objects exist, so a reference may point forward in the file.
        resolveDeferred(ctx);
    } catch (...) {
        ctx.cleanup();
        throw;
    }
    // The roots are still detached; the caller takes them over and must place or destroy them.
    return ctx.roots;
}

SceneObject* SceneLoader::buildTemplateJson(const json& doc, const std::string& file) {
    FileContext ctx(world_, lib_, file);
    ctx.isTemplate = true;
    try {
        // A template file is itself one object, so pointers start at the top, such as
        // /components/0/type.
        SceneObject* root = buildObject(ctx, doc, "", nullptr);
        resolveDeferred(ctx);
        return root;
    } catch (...) {
        ctx.cleanup();
        throw;
    }
}

std::vector<SceneObject*> SceneLoader::buildScene(const std::string& name) {
    if (!ContentLibrary::validName(name)) throw ContentError("scenes/" + name, "", "invalid scene name");
    auto path = lib_.find("scenes", name);
    json doc = lib_.readJson("scenes", name);
    return buildSceneJson(doc, path ? path->string() : name);
}

SceneObject* TemplateCache::get(const std::string& name, ContentLibrary& lib) {
    auto it = cache_.find(name);
    if (it != cache_.end()) {
        // The Ref yields null once its object has been destroyed; the entry is then dropped and
        // the template loaded afresh.
        if (SceneObject* o = it->second.get()) return o;
        cache_.erase(it);
    }
    // Catches cycles: if A contains B and B contains A, the second request for A finds it still in
    // loading_.
    if (loading_.count(name)) throw ContentError("templates/" + name + ".json", "", "template '" + name + "' includes itself");
    // Prototypes are built in the current world, so the cache must belong to that one.
    World& w = World::current();
    auto path = lib.find("templates", name);
    json doc = lib.readJson("templates", name);
    // Inserted after readJson(), so a missing file leaves no stale mark behind.
    loading_.insert(name);
    SceneObject* root = nullptr;
    try {
        root = SceneLoader(w, lib).buildTemplateJson(doc, path ? path->string() : name);
    } catch (...) {
        loading_.erase(name);
        throw;
    }
    loading_.erase(name);
    // Only a finished tree is cached; a broken template is read again on each request.
    cache_[name] = root;
    return root;
}

void TemplateCache::clear() {
    for (auto& [n, r] : cache_)
        if (SceneObject* o = r.get()) World::current().destroyImmediate(o);
    cache_.clear();
}

std::vector<ContentError> checkAllContent(ContentLibrary& lib) {
    std::vector<ContentError> problems;
    World w;
    SceneLoader loader(w, lib);
    // Templates come first, so scenes reuse the prototypes that loaded.
    for (auto& t : lib.names("templates")) {
        try {
            w.system<TemplateCache>().get(t, lib);
        } catch (const ContentError& e) {
            // Stores a plain ContentError, so a MissingContent loses its type but keeps its file,
            // path and reason.
            problems.push_back(e);
        }
    }
    for (auto& s : lib.names("scenes")) {
        try {
            auto roots = loader.buildScene(s);
            for (auto* r : roots) w.destroyImmediate(r);
        } catch (const ContentError& e) {
            problems.push_back(e);
        }
    }
    return problems;
}

}  // namespace kelm
