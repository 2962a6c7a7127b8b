/*
 * Checks how dataDir picks a folder from an override, XDG_DATA_HOME and HOME, and that it creates
 * what it picks. The environment belongs to the whole process, so the fixture saves both variables
 * before a test changes them and puts them back afterwards. The folders are made under a unique
 * temporary root that TearDown deletes.
 */
#include "platform/app/data_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/app/log.h"

namespace kelm {
namespace {
namespace fs = std::filesystem;

class DataDirTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kelm-datadir-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and root can
        // be read from it only afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        save("HOME", home);
        save("XDG_DATA_HOME", xdg);
    }
    void TearDown() override {
        restore("HOME", home);
        restore("XDG_DATA_HOME", xdg);
        fs::remove_all(root);
    }
    static void save(const char* name, std::optional<std::string>& slot) {
        // An unset variable leaves the slot empty, which tells restore to unset it again instead
        // of setting an empty string.
        if (const char* v = getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }
    fs::path root;
    std::optional<std::string> home, xdg;
};

TEST_F(DataDirTest, ChoosesOverrideThenXdgThenHomeAndCreatesIt) {
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);

    EXPECT_EQ(dataDir(root / "given"), root / "given");
    EXPECT_EQ(dataDir(), root / "xdg" / "kelm");

    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(dataDir(), root / "home" / ".local" / "share" / "kelm");

    setenv("XDG_DATA_HOME", "relative/dir", 1);  // ignored: must be absolute
    EXPECT_EQ(dataDir(std::nullopt), root / "home" / ".local" / "share" / "kelm");

    for (const char* d : {"given", "xdg/kelm", "home/.local/share/kelm"}) {
        EXPECT_TRUE(fs::is_directory(root / d)) << d;
    }
}

TEST_F(DataDirTest, RelativeOverrideBecomesAbsolute) {
    fs::path cwd = fs::current_path();
    fs::current_path(root);
    fs::path got = dataDir(fs::path("rel"));
    // The working directory is process-wide, so it goes back before the checks.
    fs::current_path(cwd);
    EXPECT_TRUE(got.is_absolute());
    EXPECT_TRUE(fs::is_directory(root / "rel"));
}

TEST_F(DataDirTest, FileInTheWayIsReportedNotThrown) {
    std::ofstream(root / "blocker") << "x";
    log::Capture cap(false);
    // A regular file cannot be a parent folder, so creation fails, yet the chosen path is still
    // returned.
    fs::path got = dataDir(root / "blocker" / "kelm");
    EXPECT_EQ(got, root / "blocker" / "kelm");
    EXPECT_TRUE(cap.contains("cannot create data folder", log::Level::Error));
}

}  // namespace
}  // namespace kelm
