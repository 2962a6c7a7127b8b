// Content values that make no sense are refused before anything is played: each broken overlay
// gives an error line naming the file, the JSON path, the value and what is allowed, from
// --check-content (status 2 for scenes and templates) and from a headless run of the scene that
// holds it (status 2).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "test_support/run_process.h"

namespace kelm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the real program as a child process on deliberately broken content and searches its error
// output for one exact line. Each entry of kCases has a function that writes an overlay file,
// either an edited copy of a built-in document or a tiny scene, and returns the JSON path of the
// bad value. The parameterised test joins file, path and reason into the expected line, runs the
// content check and, when the case names a scene, a short headless run too. A separate test covers
// a folder that has a content file's name.
json builtIn(const std::string& relative) {
    std::ifstream in(fs::path(KELM_CONTENT) / relative);
    return json::parse(in);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// child process can read it.
void write(const fs::path& file, const json& doc) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << doc.dump(1);
}

// A built-in template with one field of one of its components replaced; returns the pointer of
// that field.
std::string editTemplate(const fs::path& overlay, const std::string& name, const std::string& type,
                         const std::string& field, const json& value) {
    // Starting from the complete built-in file leaves the replaced field as the only difference
    // from it.
    json doc = builtIn("templates/" + name + ".json");
    auto& comps = doc["components"];
    // The index is looked up and not written down, so the returned path stays right when the
    // template's components are reordered. Only the first component of the type is changed.
    for (size_t i = 0; i < comps.size(); ++i)
        if (comps[i]["type"] == type) {
            comps[i][field] = value;
            write(overlay / "templates" / (name + ".json"), doc);
            return "/components/" + std::to_string(i) + "/" + field;
        }
    // Reached when the template no longer has the component. The failure is recorded, but the
    // caller continues with an empty path and no overlay file.
    ADD_FAILURE() << name << " has no " << type;
    return {};
}

// A one-object scene "limits" holding one component.
std::string limitsScene(const fs::path& overlay, const json& component) {
    write(overlay / "scenes/limits.json",
          json{{"objects", json::array({{{"name", "Probe"}, {"components", json::array({component})}}})}});
    // Path of the single component; callers append the field and, for arrays, the element index.
    return "/objects/0/components/0";
}

std::string editSprite(const fs::path& overlay, const std::function<void(json&)>& edit) {
    json doc = builtIn("sprites/coin.json");
    edit(doc);
    write(overlay / "sprites/coin.json", doc);
    // The empty string is the JSON pointer of the whole document, so callers append a path from
    // the root, such as "/box/0".
    return "";
}

struct LimitCase {
    const char* name;
    // Writes the overlay and returns the JSON path the error must name.
    std::function<std::string(const fs::path& overlay)> make;
    const char* file;    // relative to the overlay
    const char* reason;  // the value and what is allowed
    const char* scene;   // a scene that loads it in a headless run; nullptr: none to run
};

// The reasons quote values the way the JSON library prints them: the double -1e9 appears as
// -1000000000.0, the integer -5 as -5, and 1e300 as 1e+300.
const LimitCase kCases[] = {
    {"UnitLivesTooLargeForAFloat",
     [](const fs::path& o) { return editTemplate(o, "Knight", "Character", "lives", 1e300); },
     "templates/Knight.json", "1e+300 is out of range (allowed 0 to 1000000)", nullptr},
    {"DamageTwoToTheSixtyThree",
     [](const fs::path& o) {
         // This is 2^63, one more than a signed 64-bit integer can hold. The message must show it
         // as a positive number, so a conversion that wraps to a negative value would fail the
         // case.
         return editTemplate(o, "Knight", "Character", "damage", 9223372036854775808ull);
     },
     "templates/Knight.json", "9223372036854775808 is out of range (allowed 0 to 1000000)", nullptr},
    {"NegativeDamage",
     [](const fs::path& o) { return editTemplate(o, "Knight", "Character", "damage", -1e9); },
     "templates/Knight.json", "-1000000000.0 is out of range (allowed 0 to 1000000)", nullptr},
    {"NegativeNavRadius",
     [](const fs::path& o) { return editTemplate(o, "Knight", "NavAgent", "radius", -5); },
     "templates/Knight.json", "-5 is out of range (allowed 0 to 1000000)", nullptr},
    {"NavSpeedTooLarge",
     [](const fs::path& o) { return editTemplate(o, "Knight", "NavAgent", "speed", 1e30); },
     "templates/Knight.json", "1e+30 is out of range (allowed 0 to 1000000)", nullptr},
    {"NegativeMeshSize",
     [](const fs::path& o) {
         // The second element is the bad one, so the full path is /objects/0/components/0/size/1.
         return limitsScene(o, {{"type", "MeshRenderer"}, {"size", {1, -1, 1}}}) + "/size/1";
     },
     "scenes/limits.json", "-1 is out of range (allowed 0 to 1000000)", "limits"},
    {"HugeMeshSize",
     [](const fs::path& o) {
         return limitsScene(o, {{"type", "MeshRenderer"}, {"size", {1e30, 1, 1}}}) + "/size/0";
     },
     "scenes/limits.json", "1e+30 is out of range (allowed 0 to 1000000)", "limits"},
    {"UnknownMeshKind",
     [](const fs::path& o) {
         return limitsScene(o, {{"type", "MeshRenderer"}, {"mesh", "teapot"}}) + "/mesh";
     },
     "scenes/limits.json", "'teapot' is not one of box, cylinder, cone, sphere, capsule", "limits"},
    {"NegativeKillGoal",
     [](const fs::path& o) {
         return limitsScene(o, {{"type", "Manager"}, {"killEnemies", -5}}) + "/killEnemies";
     },
     "scenes/limits.json", "-5 is out of range (allowed 0 to 1000000)", "limits"},
    {"ObjectPositionTooFar",
     [](const fs::path& o) {
         // Written by hand because the position belongs to the object and not to a component,
         // which is all limitsScene() can fill.
         write(o / "scenes/limits.json",
               json{{"objects", json::array({{{"name", "Far"}, {"position", {0, 0, 1e12}}}})}});
         return std::string("/objects/0/position/2");
     },
     "scenes/limits.json", "1000000000000.0 is out of range (allowed -1000000 to 1000000)",
     "limits"},
    {"SpriteBoxOfAMillion",
     [](const fs::path& o) { return editSprite(o, [](json& d) { d["box"] = {1e6, 1e6}; }) + "/box/0"; },
     "sprites/coin.json", "1000000.0 is out of range (allowed -4096 to 4096)", nullptr},
    {"SpriteCircleRadiusTooLarge",
     [](const fs::path& o) {
         // Replaces all shapes with a single circle whose third number, at index 2, is the radius.
         return editSprite(o, [](json& d) {
                    d["shapes"] = json::array({{{"circle", {0, 0, 1e30}}, {"fill", "#fff"}}});
                }) +
                "/shapes/0/circle/2";
     },
     "sprites/coin.json", "1e+30 is out of range (allowed -4096 to 4096)", nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in LimitCase's namespace.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ContentLimits : public ::testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override {
        // The process id and the case name keep parallel runs apart. Removing the directory first
        // clears what an earlier run with the same id may have left.
        dir = fs::temp_directory_path() /
              ("kelm-limits-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(dir);
        fs::create_directories(dir / "overlay");
        fs::create_directories(dir / "data");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string kelm(const std::string& args) const {
        return std::string(KELM_BIN) + " --data-dir '" + (dir / "data").string() + "' --content '" +
               (dir / "overlay").string() + "' " + args;
    }
    fs::path dir;
};

TEST_P(ContentLimits, AreRefusedWithFilePathValueAndRange) {
    const LimitCase& c = GetParam();
    const std::string pointer = c.make(dir / "overlay");
    const std::string line = (dir / "overlay" / c.file).string() + ": " + pointer + ": " + c.reason;

    ProcessResult check = runCommand(kelm("--check-content"));
    // For sprites only the error line is required, and the exit status is left open.
    if (!std::string(c.file).starts_with("sprites/")) {
        EXPECT_EQ(check.status, 2) << check.err;
    }
    // The same line may be reported more than once, so this asks for at least one.
    EXPECT_GE(countOf(check.err, line), 1u) << "want: " << line << "\ngot:\n" << check.err;

    if (c.scene) {
        ProcessResult run = runCommand(kelm(std::string("--headless --seconds 0.1 --scene ") + c.scene));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(line), std::string::npos) << "want: " << line << "\ngot:\n" << run.err;
    }
}

// The case name becomes part of the test's name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Overlay, ContentLimits, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A folder where a content file belongs would be skipped and the built-in file played instead.
TEST(ContentFolders, AFolderNamedLikeATemplateIsRefused) {
    fs::path dir = fs::temp_directory_path() / ("kelm-folder-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // Creates Knight.json itself as a directory.
    fs::create_directories(dir / "overlay/templates/Knight.json");
    fs::create_directories(dir / "data");
    const std::string args = " --data-dir '" + (dir / "data").string() + "' --content '" +
                             (dir / "overlay").string() + "'";
    // There is no document to point into, so "(file)" stands where the JSON path would be.
    const std::string line =
        (dir / "overlay/templates/Knight.json").string() + ": (file): is not a file";
    for (const char* mode : {" --check-content", " --headless --seconds 0.1 --scene menu"}) {
        ProcessResult r = runCommand(std::string(KELM_BIN) + args + mode);
        EXPECT_EQ(r.status, 2) << mode << "\n" << r.err;
        // Unlike the value cases, the folder must be reported exactly once in either mode.
        EXPECT_EQ(countOf(r.err, line), 1u) << mode << "\n" << r.err;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelm::test
