/*
 * Loads scenes from the content library into the World, either at once, at the next scene change,
 * or over several frames. The two deferred routes meet in activate(), which parks the built roots
 * in PendingScene and requests a change; the change callback adopts them and announces the scene.
 * Async jobs live in AsyncLoads, where onFrameEnd moves them on by at most one stage per frame and
 * onSceneLoaded closes them. Only the JSON read runs on a worker.
 */
#include "platform/scene/scene_manager.h"

#include <cstdio>
#include <future>
#include <thread>

#include "platform/scene/loader.h"

namespace kelm {

std::function<void(const ContentError&)> SceneManager::onLoadError;

namespace {

void reportError(const ContentError& e) {
    if (SceneManager::onLoadError) SceneManager::onLoadError(e);
    else std::fprintf(stderr, "error: %s\n", e.what());
}

// Holds a scene built ahead of its activation; a newer request replaces an older one.
class PendingScene : public WorldSystem {
public:
    std::vector<Ref<SceneObject>> roots;
    std::string name;
    // Destroys the waiting objects that still exist. Roots already adopted are out of reach, since
    // the change callback clears the list before adopting.
    void discard(World& w) {
        for (auto& r : roots)
            if (SceneObject* o = r.get()) w.destroyImmediate(o);
        roots.clear();
    }
};

struct AsyncJob {
    std::string name;
    std::string file;
    std::shared_ptr<AsyncOperation> op;
    std::future<std::pair<nlohmann::json, std::string>> parsed;  // doc, error
    nlohmann::json docHolder;
    std::vector<Ref<SceneObject>> roots;
    int framesWaited = 0;
    int stage = 0;  // 0 parsing, 1 building, 2 built, 3 activating
};

class AsyncLoads : public WorldSystem {
public:
    std::vector<std::shared_ptr<AsyncJob>> jobs;
    void onFrameEnd(World& w) override;
    // A job is matched by name, as the notification carries nothing else to tell it by. Failed
    // jobs also stay in the list until this runs.
    void onSceneLoaded(World&, const std::string& name) override {
        for (auto& j : jobs)
            if (j->stage == 3 && j->name == name) {
                j->op->progress = 1.0f;
                j->op->isDone = true;
            }
        std::erase_if(jobs, [](auto& j) { return j->op->isDone || j->op->failed; });
    }
};

// Drops an earlier scene still waiting, then stores the new roots before requesting the change.
// The callback reads PendingScene when it runs instead of capturing the roots, so it sees the
// latest ones.
void activate(World& w, const std::string& name, std::vector<SceneObject*> roots) {
    auto& pending = w.system<PendingScene>();
    pending.discard(w);
    for (auto* r : roots) pending.roots.push_back(r);
    pending.name = name;
    w.requestSceneChange(name, [](World& world) {
        auto& p = world.system<PendingScene>();
        std::vector<SceneObject*> live;
        for (auto& r : p.roots)
            if (SceneObject* o = r.get()) live.push_back(o);
        // Emptied before adoption, so a discard() triggered by a scene-loaded listener can't
        // destroy objects that now belong to the live scene.
        p.roots.clear();
        world.adoptAll(live);
        world.notifySceneLoaded(world.activeSceneName());
    });
}

void AsyncLoads::onFrameEnd(World& w) {
    // A job takes at least four calls: progress 0.1, then 0.45 after parsing, 0.9 after building,
    // and the activation request on the fourth.
    for (auto& job : jobs) {
        if (job->op->isDone || job->op->failed) continue;
        if (job->stage == 0) {
            // The worker gets one frame of head start, then we wait for it: the number of frames a
            // load takes must not depend on thread timing, or headless runs would not repeat.
            if (++job->framesWaited < 2) {
                job->op->progress = 0.1f;
                continue;
            }
            auto [doc, err] = job->parsed.get();
            if (!err.empty()) {
                job->op->failed = true;
                reportError(ContentError(job->file, "", err));
                continue;
            }
            job->op->progress = 0.45f;
            job->stage = 1;
            job->docHolder = std::move(doc);
            continue;
        }
        if (job->stage == 1) {
            try {
                auto roots = SceneLoader(w, ContentLibrary::current()).buildSceneJson(job->docHolder, job->file);
                job->docHolder = nullptr;
                job->op->progress = 0.9f;
                job->stage = 2;
                job->roots.clear();
                for (auto* r : roots) job->roots.push_back(r);
            } catch (const ContentError& e) {
                job->op->failed = true;
                reportError(e);
            }
            continue;
        }
        // An unfinished scene change, whoever asked for it, holds the job at stage 2, so an async
        // load does not replace it.
        if (job->stage == 2 && job->op->allowSceneActivation && !w.sceneChangePending()) {
            std::vector<SceneObject*> roots;
            for (auto& r : job->roots)
                if (SceneObject* o = r.get()) roots.push_back(o);
            job->roots.clear();
            // Done once the new scene is in place (the change runs after this phase).
            activate(w, job->name, roots);
            job->stage = 3;
        }
    }
}

}  // namespace

void SceneManager::loadSceneNow(World& w, const std::string& name) {
    // Building comes first: if it throws, the current scene has not been touched, and the
    // ContentError goes to the caller.
    auto roots = SceneLoader(w, ContentLibrary::current()).buildScene(name);
    w.system<PendingScene>().discard(w);
    w.unloadScene();
    w.setActiveSceneName(name);
    w.adoptAll(roots);
    w.notifySceneLoaded(name);
}

void SceneManager::loadScene(std::string_view nameView) {
    World& w = World::current();
    std::string name(nameView);
    try {
        // Built immediately but swapped in later, so the running scene stays in place until the
        // change.
        auto roots = SceneLoader(w, ContentLibrary::current()).buildScene(name);
        activate(w, name, roots);
    } catch (const ContentError& e) {
        reportError(e);
    }
}

std::shared_ptr<AsyncOperation> SceneManager::loadSceneAsync(std::string_view nameView) {
    World& w = World::current();
    auto op = std::make_shared<AsyncOperation>();
    std::string name(nameView);
    // Looked up before any job exists, so an unknown name returns an operation that has already
    // failed.
    auto path = ContentLibrary::current().find("scenes", name);
    if (!path) {
        op->failed = true;
        reportError(ContentError("scenes/" + name + ".json", "", "no scene named '" + name + "'"));
        return op;
    }
    auto job = std::make_shared<AsyncJob>();
    job->name = name;
    job->file = path->string();
    job->op = op;
    ContentLibrary* lib = &ContentLibrary::current();
    // The worker owns a copy of the name but only points at the library, which must outlive the
    // read. Content errors return as text, leaving reportError to onFrameEnd.
    job->parsed = std::async(std::launch::async, [lib, name]() -> std::pair<nlohmann::json, std::string> {
        try {
            return {lib->readJson("scenes", name), {}};
        } catch (const ContentError& e) {
            return {nullptr, e.reason};
        }
    });
    w.system<AsyncLoads>().jobs.push_back(job);
    return op;
}

std::string SceneManager::activeSceneName() {
    World* w = World::currentOrNull();
    return w ? w->activeSceneName() : std::string();
}

bool SceneManager::sceneExists(std::string_view name) { return ContentLibrary::current().has("scenes", std::string(name)); }

}  // namespace kelm
