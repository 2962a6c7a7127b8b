/*
 * Tries the parts of a content library one after another and gathers the failures as lines of
 * text. checkContent passes a single Report through all the checks, and Report drops a problem it
 * can trace to a file it already holds. The order of the checks therefore matters: sprites, sounds
 * and animators go before the templates and scenes that may use them, so the cause is listed and
 * its consequences are not.
 */
#include "content_check.h"

#include <set>

#include "battle/level_mission.h"
#include "platform/scene/loader.h"
#include "wiring.h"

namespace kelm {
namespace {

class Report {
public:
    // Adds a problem of `file` unless that file is already reported, or the line only repeats
    // (or passes on) a problem of a file already reported.
    void add(const std::string& file, const std::string& line) {
        if (brokenFiles_.count(file)) return;
        for (const auto& f : brokenFiles_)
            if (line.find(f) != std::string::npos) return;
        // A file is marked only when its line is kept. One whose line was dropped for naming
        // another file can still be reported later for a problem of its own.
        brokenFiles_.insert(file);
        lines_.push_back(line);
    }
    void add(const ContentError& e) { add(e.file, e.what()); }
    std::vector<std::string> take() { return std::move(lines_); }

private:
    std::set<std::string> brokenFiles_;
    std::vector<std::string> lines_;
};

void checkBuildList(ContentLibrary& lib, Report& report) {
    try {
        auto scenes = lib.buildScenes();
        auto file = lib.buildListFile();
        for (size_t i = 0; i < scenes.size(); ++i) {
            if (!lib.has("scenes", scenes[i]))
                report.add(ContentError(file->string(), "/scenes/" + std::to_string(i), "no scene named '" + scenes[i] + "'"));
        }
    } catch (const ContentError& e) {
        report.add(e);
    }
}

void checkAssets(ContentLibrary& lib, const std::string& folder, Report& report) {
    for (const auto& name : lib.names(folder)) {
        try {
            // The result is discarded; the call is made for the ContentError it throws on a bad
            // file.
            readCheckedAsset(lib, folder, name);
        } catch (const ContentError& e) {
            report.add(e);
        }
    }
}

void checkLevelTable(ContentLibrary& lib, Report& report) {
    // A default LevelMission supplies the table's name, so the check follows the game if that name
    // changes.
    const std::string table = LevelMission().table;
    try {
        auto file = lib.find("data", table);
        auto problem = LevelMission::checkTable(lib.readJson("data", table));
        if (problem) report.add(ContentError(file->string(), problem->path, problem->reason));
    } catch (const ContentError& e) {
        report.add(e);
    }
}

}  // namespace

std::vector<std::string> checkContent(ContentLibrary& lib, const std::vector<std::string>& spriteErrors) {
    Report report;
    checkBuildList(lib, report);
    // The file is the text before the first ": ", so "a.png: too large" is filed under "a.png". A
    // line without that separator is filed under its whole text.
    for (const auto& line : spriteErrors) report.add(line.substr(0, line.find(": ")), line);
    checkAssets(lib, "sounds", report);
    checkAssets(lib, "animators", report);
    checkLevelTable(lib, report);
    for (const auto& e : checkAllContent(lib)) report.add(e);
    return report.take();
}

}  // namespace kelm
