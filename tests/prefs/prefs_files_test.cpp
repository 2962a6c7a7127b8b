// Bad files in the store's place: each is reported, kept under a new name and replaced by an
// empty store; files that are merely out of reach are left alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <regex>

#include "platform/app/log.h"
#include "platform/prefs/prefs_store.h"
#include "prefs_test_util.h"

namespace kelm {
namespace {
namespace fs = std::filesystem;

// A healthy store with enough rows to span many pages.
void makeStore(const fs::path& file) {
    // The store is local, so it is closed when this returns and callers can read or damage the
    // finished file.
    auto s = PrefsStore::open(file);
    for (int i = 0; i < 400; ++i) s->setString("key" + std::to_string(i), std::string(200, 'v'));
}

// Goes through plain SQLite, past PrefsStore. A failed ASSERT here returns from this helper only;
// the calling test carries on.
void rawExec(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// `make` puts the bad thing at a path where nothing exists yet. `isDirectory` picks how the kept
// copy is compared, since a folder cannot be read as one string.
struct BadFile {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool isDirectory;
};

const BadFile kBadFiles[] = {
    {"garbage bytes",
     [](const fs::path& f) { test::writeFile(f, std::string(3000, '\x5a') + "not a db"); }, false},
    {"shorter than a header", [](const fs::path& f) { test::writeFile(f, "SQLite"); }, false},
    {"a directory in its place",
     [](const fs::path& f) {
         fs::create_directory(f);
         test::writeFile(f / "inside", "kept");
     },
     true},
    {"damaged pages",
     [](const fs::path& f) {
         makeStore(f);
         std::string bytes = test::readFile(f);
         // Keeps the loop below inside the string. The values alone are 400 * 200 = 80000 bytes.
         ASSERT_GT(bytes.size(), 40000u);
         // The first 4096 bytes stay intact, so the file still begins like a real database and the
         // damage shows only further in. Every seventh byte after that is replaced: offset 4096
         // gets 0, offset 4103 gets 217.
         for (std::size_t i = 4096; i < 40000; i += 7) bytes[i] = static_cast<char>(i * 31);
         test::writeFile(f, bytes);
     },
     false},
    {"a database that is not a prefs store",
     [](const fs::path& f) {
         // A valid database whose table has the right name but not the key, type and value
         // columns, so only a look at the schema can tell it apart.
         rawExec(f, "CREATE TABLE prefs(a, b); INSERT INTO prefs VALUES(1,2)");
     },
     false},
};

TEST(PrefsBadFile, ReportedKeptAsideAndReplacedByAnEmptyStore) {
    for (const BadFile& c : kBadFiles) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        fs::path file = dir / PrefsStore::kFileName;
        c.make(file);
        // Read before the open, which moves the file away.
        std::string before = c.isDirectory ? "" : test::readFile(file);

        log::Capture cap(false);
        auto s = PrefsStore::open(file);
        EXPECT_TRUE(cap.contains("prefs.sqlite is unusable", log::Level::Error));

        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(s->setAsidePath().has_value());
        fs::path aside = *s->setAsidePath();
        // regex_match has to cover the whole name, so anything after the last six digits fails.
        EXPECT_TRUE(std::regex_match(aside.filename().string(),
                                     std::regex(R"(prefs\.sqlite\.corrupt-\d{8}-\d{6})")))
            << aside;
        EXPECT_TRUE(cap.contains(aside.string(), log::Level::Error));
        if (c.isDirectory) {
            EXPECT_EQ(test::readFile(aside / "inside"), "kept");
        } else {
            EXPECT_EQ(test::readFile(aside), before);
        }

        EXPECT_TRUE(s->isPersistent());
        // makeStore wrote key1 in the damaged pages case; the new store must not carry over rows
        // from the old file.
        EXPECT_FALSE(s->hasKey("key1"));
        EXPECT_TRUE(s->setInt("gems", 5));
        // Closed first, so the checks below see what reached the file.
        s.reset();
        EXPECT_EQ(test::integrityCheck(file), "ok");
        EXPECT_EQ(PrefsStore::open(file)->getInt("gems"), 5);
    }
}

TEST(PrefsBadFile, EachBadFileGetsItsOwnName) {
    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    // A name used twice would lose an earlier file, and the count below would fall short of 3.
    for (int i = 0; i < 3; ++i) {
        test::writeFile(file, "garbage " + std::to_string(i));
        log::Capture cap(false);
        // The returned store is a temporary, closed at the end of this statement, before the next
        // round overwrites the file.
        PrefsStore::open(file);
    }
    auto aside = test::filesStartingWith(dir.path(), "prefs.sqlite.corrupt-");
    ASSERT_EQ(aside.size(), 3u);
    std::set<std::string> contents;
    for (const auto& p : aside) contents.insert(test::readFile(p));
    EXPECT_EQ(contents, (std::set<std::string>{"garbage 0", "garbage 1", "garbage 2"}));
}

TEST(PrefsBadFile, EmptyFileIsAFreshStoreNotABadOne) {
    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    // SQLite takes a zero-length file for an empty database, so there is nothing to set aside.
    test::writeFile(file, "");
    auto s = PrefsStore::open(file);
    EXPECT_FALSE(s->setAsidePath().has_value());
    EXPECT_TRUE(s->setInt("a", 1));
    EXPECT_TRUE(test::filesStartingWith(dir.path(), "prefs.sqlite.corrupt-").empty());
}

TEST(PrefsBadFile, MissingFolderRunsInMemoryAndSaysSo) {
    test::ScratchDir dir;
    // Two levels are missing; the last check makes sure that open did not create them.
    fs::path file = dir / "no" / "such" / PrefsStore::kFileName;
    log::Capture cap(false);
    auto s = PrefsStore::open(file);
    EXPECT_TRUE(cap.contains("will not be saved", log::Level::Error));
    EXPECT_FALSE(s->isPersistent());
    EXPECT_FALSE(s->setAsidePath().has_value());
    // False means not saved rather than refused: the value is still readable below.
    EXPECT_FALSE(s->setInt("gems", 4));
    EXPECT_NE(s->lastError(), "");
    EXPECT_EQ(s->getInt("gems"), 4);  // the session still sees it
    EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
}  // namespace kelm
