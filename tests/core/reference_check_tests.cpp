// References that no registered field covers: a copied template would keep pointing into the
// original. The registry finds them in a type's own bytes at start-up; a copy finds the ones a
// container holds. Both name the type and where the reference sits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

// A record with a reference its describe block forgets.
struct RowForgetsMarker {
    static void describe(TypeBuilder<RowForgetsMarker>& t) { t.field("name", &RowForgetsMarker::name); }
    std::string name;
    Ref<SceneObject> marker;  // not registered
};
// The same record with every reference registered.
struct RowComplete {
    static void describe(TypeBuilder<RowComplete>& t) {
        t.field("name", &RowComplete::name).field("marker", &RowComplete::marker);
    }
    std::string name;
    Ref<SceneObject> marker;
};

}  // namespace kelm

KELM_RECORD(kelm::RowForgetsMarker);
KELM_RECORD(kelm::RowComplete);

namespace kelm {
namespace {

// A reference member between two registered fields, left out.
struct LooseMember : Behaviour {
    static void describe(TypeBuilder<LooseMember>& t) {
        t.field("lives", &LooseMember::lives).field("speed", &LooseMember::speed);
    }
    int lives = 0;
    Ref<SceneObject> target;  // not registered
    float speed = 0;
};
// Every reference covered: a designer field, runtime state, and a vector of them.
struct Covered : Behaviour {
    static void describe(TypeBuilder<Covered>& t) {
        t.field("target", &Covered::target).internal("found", &Covered::found).field("all", &Covered::all);
    }
    Ref<SceneObject> target;
    Ref<SceneObject> found;
    std::vector<Ref<SceneObject>> all;
};
// Registered vector of records whose reference the record forgets.
struct HoldsRows : Behaviour {
    static void describe(TypeBuilder<HoldsRows>& t) { t.field("count", &HoldsRows::count).field("rows", &HoldsRows::rows); }
    int count = 0;
    std::vector<RowForgetsMarker> rows;
};
// A vector of references that is not registered at all.
struct HoldsLooseVector : Behaviour {
    static void describe(TypeBuilder<HoldsLooseVector>& t) {
        t.field("first", &HoldsLooseVector::first).field("last", &HoldsLooseVector::last);
    }
    int first = 0;
    std::vector<Ref<SceneObject>> extra;  // not registered
    int last = 0;
};
// Registered vector of complete records.
struct HoldsCompleteRows : Behaviour {
    static void describe(TypeBuilder<HoldsCompleteRows>& t) { t.field("rows", &HoldsCompleteRows::rows); }
    std::vector<RowComplete> rows;
};

class ReferenceCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registerRecord<RowForgetsMarker>("RowForgetsMarker");
        registerRecord<RowComplete>("RowComplete");
        registerComponent<LooseMember>("LooseMember");
        registerComponent<Covered>("Covered");
        registerComponent<HoldsRows>("HoldsRows");
        registerComponent<HoldsLooseVector>("HoldsLooseVector");
        registerComponent<HoldsCompleteRows>("HoldsCompleteRows");
    }
    static std::vector<std::string> problems(const char* type) {
        return TypeRegistry::instance().referenceProblems(*TypeRegistry::instance().find(type));
    }
    // A template with one child, and the component under test on its root pointing at the child.
    template <class T>
    std::pair<SceneObject*, T*> templateWithChild() {
        SceneObject* root = w.createDetached("Template");
        SceneObject* child = w.createDetached("Child");
        child->setParent(root, false);
        T* c = root->addComponent<T>();
        return {child, c};
    }
    // Copies `original` and returns what the copy logged.
    std::string copyLog(SceneObject* original, SceneObject** copy = nullptr) {
        ::testing::internal::CaptureStderr();
        SceneObject* c = w.cloneDetached(original);
        if (copy) *copy = c;
        return ::testing::internal::GetCapturedStderr();
    }
    World w;
};

TEST_F(ReferenceCheck, RegistrationNamesTheTypeAndWhereALooseReferenceSits) {
    struct Case {
        const char* type;
        std::vector<std::string> expect;  // substrings of the one problem; empty: no problem
    };
    const Case cases[] = {
        {"LooseMember", {"LooseMember holds a reference at byte", "after field 'lives', before field 'speed'",
                         "LooseMember::describe"}},
        {"RowForgetsMarker", {"RowForgetsMarker holds a reference", "after field 'name', the last registered"}},
        {"Covered", {}},
        {"RowComplete", {}},
        {"HoldsRows", {}},  // its rows are checked as the record RowForgetsMarker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<std::string> found = problems(c.type);
        if (c.expect.empty()) {
            EXPECT_TRUE(found.empty()) << found.front();
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        for (const std::string& part : c.expect) EXPECT_NE(found[0].find(part), std::string::npos) << found[0];
    }
}

TEST_F(ReferenceCheck, TheWholeRegistryCheckThrowsListingEveryLooseReference) {
    try {
        TypeRegistry::instance().checkReferences();
        FAIL() << "no problem reported";
    } catch (const std::logic_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("LooseMember holds"), std::string::npos) << what;
        EXPECT_NE(what.find("RowForgetsMarker holds"), std::string::npos) << what;
        EXPECT_EQ(what.find("Covered"), std::string::npos) << what;
    }
    static constexpr std::string_view kExempt[] = {"LooseMember", "RowForgetsMarker"};
    EXPECT_NO_THROW(TypeRegistry::instance().checkReferences(kExempt));
}

TEST_F(ReferenceCheck, ContentCannotSetRuntimeStateButACopyRemapsIt) {
    const FieldOps* f = TypeRegistry::instance().find("Covered")->field("found");
    ASSERT_TRUE(f);
    Covered c;
    struct NoContext : LoadContext {
        void deferObjectRef(const std::string&, std::function<void(SceneObject*)>) override {}
        SceneObject* templateRoot(const std::string&) override { return nullptr; }
    } ctx;
    try {
        f->read(&c, "Child", ctx);
        FAIL() << "content set runtime state";
    } catch (const FieldError& e) {
        EXPECT_NE(std::string(e.what()).find("'found' is kept by the game"), std::string::npos) << e.what();
    }

    auto [child, original] = templateWithChild<Covered>();
    original->target = child;
    original->found = child;
    original->all = {child, child};
    SceneObject* copy = nullptr;
    EXPECT_EQ(copyLog(&original->gameObject(), &copy), "");
    SceneObject* copiedChild = copy->children().at(0);
    auto* c2 = copy->getComponent<Covered>();
    EXPECT_EQ(c2->target.get(), copiedChild);
    EXPECT_EQ(c2->found.get(), copiedChild);
    EXPECT_EQ(c2->all.at(1).get(), copiedChild);
}

TEST_F(ReferenceCheck, ACopyNamesAReferenceInsideTheRecordsOfARegisteredVector) {
    auto [child, original] = templateWithChild<HoldsRows>();
    original->rows = {{"a", child}};
    SceneObject* copy = nullptr;
    const std::string log = copyLog(&original->gameObject(), &copy);
    EXPECT_NE(log.find("HoldsRows holds a reference inside the elements of field 'rows'"), std::string::npos) << log;
    // The fault it reports: the copy's record still points at the template's child.
    EXPECT_EQ(copy->getComponent<HoldsRows>()->rows.at(0).marker.get(), child);
}

TEST_F(ReferenceCheck, ACopyNamesAnUnregisteredVectorOfReferencesByItsNeighbours) {
    auto [child, original] = templateWithChild<HoldsLooseVector>();
    original->extra = {child};
    const std::string log = copyLog(&original->gameObject());
    EXPECT_NE(log.find("HoldsLooseVector holds references in a vector member at byte"), std::string::npos) << log;
    EXPECT_NE(log.find("after field 'first', before field 'last'"), std::string::npos) << log;
}

TEST_F(ReferenceCheck, ACopyWithEveryReferenceRegisteredSaysNothingAndPointsAtItsOwnParts) {
    auto [child, original] = templateWithChild<HoldsCompleteRows>();
    SceneObject* outside = w.createObject("Outside");
    original->rows = {{"in", child}, {"out", outside}};
    SceneObject* copy = nullptr;
    EXPECT_EQ(copyLog(&original->gameObject(), &copy), "");
    auto* c = copy->getComponent<HoldsCompleteRows>();
    EXPECT_EQ(c->rows.at(0).marker.get(), copy->children().at(0));
    EXPECT_EQ(c->rows.at(1).marker.get(), outside);  // outside the copied tree: kept
}

}  // namespace
}  // namespace kelm
