/*
 * Checks how stored values convert between types, survive a reopen and are shared between
 * connections, and what happens when a write fails. Tables pair an action with what the key must
 * read as afterwards, and one helper asks for that key as every type, in memory, on a file and
 * after reopening it. Other tests change the file through raw SQLite, open two stores on one file
 * or swap the process-wide store. The last group caps the file size so that writes fail, then
 * lifts the cap and checks that the pending changes reach the file.
 */
#include "platform/prefs/prefs_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/app/log.h"
#include "prefs_test_util.h"

namespace kelm {
namespace {
namespace fs = std::filesystem;

// Reads use defaults no test writes, so "read as default" cannot pass by accident.
constexpr int kDefInt = -77;
// Exact in binary, so comparing it with EXPECT_EQ is sound.
constexpr float kDefFloat = -7.5f;
constexpr const char* kDefString = "<default>";

// One key seen four ways. `has` stands apart because a key can be present and still read as the
// default: "hi" has no int, so getInt gives kDefInt.
struct Expect {
    bool has;
    int asInt;
    float asFloat;
    std::string asString;
};

// Floats are compared exactly, not nearly, so a value that changed slightly on its way through the
// file fails. The trace adds the case name to each failure, since the table tests share these
// lines.
void expectKey(PrefsStore& s, const std::string& key, const Expect& e, const std::string& where) {
    SCOPED_TRACE(where + " key " + key);
    EXPECT_EQ(s.hasKey(key), e.has);
    EXPECT_EQ(s.getInt(key, kDefInt), e.asInt);
    EXPECT_EQ(s.getFloat(key, kDefFloat), e.asFloat);
    EXPECT_EQ(s.getString(key, kDefString), e.asString);
}

// `act` gets a store without keys and works on "k". It holds checks of its own where the outcome
// is not visible through "k", such as another key that must stay or go.
struct TypeCase {
    const char* name;
    std::function<void(PrefsStore&)> act;
    Expect k;  // what "k" reads as afterwards
};

// Must stay above kTypeCases, which copies it during start-up: objects in one source file are
// initialised from top to bottom.
const Expect kAbsent{false, kDefInt, kDefFloat, kDefString};

// 16777217 is 2^24 + 1, one more than a float's 24 bits can hold; the nearest float is 16777216,
// so getFloat gives the default rather than a changed number. Text is treated more loosely:
// "99999999999" reads as the nearest float, 99999997952, though it is too large for an int.
const TypeCase kTypeCases[] = {
    {"absent key", [](PrefsStore&) {}, kAbsent},
    // Another type converts where nothing is lost, and reads as the default otherwise.
    {"int", [](PrefsStore& s) { s.setInt("k", 5); }, {true, 5, 5.0f, "5"}},
    {"negative int", [](PrefsStore& s) { s.setInt("k", -3); }, {true, -3, -3.0f, "-3"}},
    {"int a float cannot hold",
     [](PrefsStore& s) { s.setInt("k", 16777217); },
     {true, 16777217, kDefFloat, "16777217"}},
    {"float", [](PrefsStore& s) { s.setFloat("k", 2.25f); }, {true, kDefInt, 2.25f, "2.25"}},
    {"whole float", [](PrefsStore& s) { s.setFloat("k", 3.0f); }, {true, 3, 3.0f, "3"}},
    {"string", [](PrefsStore& s) { s.setString("k", "hi"); }, {true, kDefInt, kDefFloat, "hi"}},
    {"decimal string", [](PrefsStore& s) { s.setString("k", "12"); }, {true, 12, 12.0f, "12"}},
    {"decimal string with a fraction",
     [](PrefsStore& s) { s.setString("k", "5.7"); },
     {true, kDefInt, 5.7f, "5.7"}},
    {"number with a space or a tail is text",
     [](PrefsStore& s) { s.setString("k", " 5x"); },
     {true, kDefInt, kDefFloat, " 5x"}},
    {"digits past any int",
     [](PrefsStore& s) { s.setString("k", "99999999999"); },
     {true, kDefInt, 99999999999.0f, "99999999999"}},
    {"empty string is present",
     [](PrefsStore& s) { s.setString("k", ""); },
     {true, kDefInt, kDefFloat, ""}},
    {"int overwritten by int",
     [](PrefsStore& s) {
         s.setInt("k", 1);
         s.setInt("k", 2);
     },
     {true, 2, 2.0f, "2"}},
    {"int overwritten by string",
     [](PrefsStore& s) {
         // The later write decides the type as well as the value; a leftover int type would show
         // in the reads.
         s.setInt("k", 1);
         s.setString("k", "now text");
     },
     {true, kDefInt, kDefFloat, "now text"}},
    {"string overwritten by float",
     [](PrefsStore& s) {
         s.setString("k", "x");
         s.setFloat("k", 0.5f);
     },
     {true, kDefInt, 0.5f, "0.5"}},
    {"deleteKey",
     [](PrefsStore& s) {
         s.setInt("k", 1);
         s.setInt("other", 2);
         // True does not mean that a row was removed: the next case expects it for a key that was
         // absent all along.
         EXPECT_TRUE(s.deleteKey("k"));
         EXPECT_EQ(s.getInt("other"), 2);
     },
     kAbsent},
    {"deleteKey of an absent key", [](PrefsStore& s) { EXPECT_TRUE(s.deleteKey("k")); }, kAbsent},
    {"deleteAll",
     [](PrefsStore& s) {
         s.setInt("k", 1);
         // A second key, so that a deleteAll that removed only "k" would be noticed.
         s.setString("other", "y");
         EXPECT_TRUE(s.deleteAll());
         EXPECT_FALSE(s.hasKey("other"));
     },
     kAbsent},
    {"written again after deleteAll",
     [](PrefsStore& s) {
         s.setInt("k", 1);
         s.deleteAll();
         s.setInt("k", 3);
     },
     {true, 3, 3.0f, "3"}},
};

TEST(PrefsTypes, TableInMemory) {
    for (const TypeCase& c : kTypeCases) {
        // A new store for each case, because they all use the key "k".
        auto s = PrefsStore::openInMemory();
        c.act(*s);
        expectKey(*s, "k", c.k, c.name);
    }
}

TEST(PrefsTypes, TableOnFileAndAfterReopen) {
    test::ScratchDir dir;
    for (const TypeCase& c : kTypeCases) {
        // The address difference is the case's index, so the first file is case0.sqlite. This
        // needs `c` to be a reference into the array; a copy would give a meaningless number.
        fs::path file = dir / (std::string("case") + std::to_string(&c - kTypeCases) + ".sqlite");
        {
            // The inner block closes this store before the reopen, so the second round of checks
            // depends on the file.
            auto s = PrefsStore::open(file);
            // A store that fell back to memory would pass the checks in this block, so rule that
            // out first.
            ASSERT_TRUE(s->isPersistent()) << s->lastError();
            c.act(*s);
            expectKey(*s, "k", c.k, std::string(c.name) + " (open)");
        }
        auto again = PrefsStore::open(file);
        expectKey(*again, "k", c.k, std::string(c.name) + " (reopened)");
    }
}

// Players edit the file with the sqlite3 tool: rows whose type code and value disagree, or of
// no known type. Each is read by what it holds, a conversion that loses nothing is made, and a
// read that cannot be made names the key; nothing the game could not read is rewritten.
TEST(PrefsTypes, HandEditedRowsAreReadWhereNothingIsLost) {
    // `sql` is pasted into the INSERT below as its last two values. The expected type follows the
    // value held, not the code beside it: "2, 12" is an Int despite the string code, and
    // 99999999999, too big for an int, counts as a String. A blob or NULL still counts as present,
    // though every read of it gives the default.
    struct Case {
        const char* sql;  // the row's type code (0 int, 1 float, 2 string) and value
        Expect e;
        PrefsStore::Type type;
        bool warns;  // some read gives the default, with a warning naming the key
    } cases[] = {
        {"2, 12", {true, 12, 12.0f, "12"}, PrefsStore::Type::Int, false},
        {"0, 12", {true, 12, 12.0f, "12"}, PrefsStore::Type::Int, false},
        {"0, '40'", {true, 40, 40.0f, "40"}, PrefsStore::Type::String, false},
        {"1, 3", {true, 3, 3.0f, "3"}, PrefsStore::Type::Int, false},
        {"2, 5.5", {true, kDefInt, 5.5f, "5.5"}, PrefsStore::Type::Float, true},
        {"1, 'fast'", {true, kDefInt, kDefFloat, "fast"}, PrefsStore::Type::String, true},
        {"0, 99999999999",
         {true, kDefInt, 99999999999.0f, "99999999999"},
         PrefsStore::Type::String,
         true},
        {"7, 0.5", {true, kDefInt, 0.5f, "0.5"}, PrefsStore::Type::Float, true},
        {"2, x'00ff'", {true, kDefInt, kDefFloat, kDefString}, PrefsStore::Type::Unreadable, true},
        {"0, NULL", {true, kDefInt, kDefFloat, kDefString}, PrefsStore::Type::Unreadable, true},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        fs::path file = dir / (std::string("edit") + std::to_string(&c - cases) + ".sqlite");
        // This open creates the prefs table that the raw INSERT needs, and the temporary store is
        // closed again before SQLite opens the file.
        PrefsStore::open(file)->setInt("other", 1);  // a real store file
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        std::string sql =
            std::string("INSERT INTO prefs(key, type, value) VALUES('hand key', ") + c.sql + ")";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);

        // Started before the open, so a warning counts whether it comes from loading the row or
        // from reading it.
        log::Capture cap(false);
        auto s = PrefsStore::open(file);
        expectKey(*s, "hand key", c.e, c.sql);
        EXPECT_EQ(s->typeOf("hand key"), c.type);
        // Works both ways: a missing warning fails, and so does a needless one for a row that
        // converts without loss.
        EXPECT_EQ(cap.contains("\"hand key\"", log::Level::Warning), c.warns);
        EXPECT_TRUE(s->getInt("other") == 1 && s->setInt("other", 2));  // other writes go on
        // The row is still there as the player wrote it.
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // quote() returns the value as an SQL literal, which also shows its storage class: the
        // text '40' keeps its quotes and the integer 12 has none. A row rewritten as another type
        // would therefore differ.
        sqlite3_prepare_v2(db, "SELECT quote(value) FROM prefs WHERE key = 'hand key'", -1, &st,
                           nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        // Copied at once, because the text belongs to the statement and is gone after
        // sqlite3_finalize.
        std::string quoted = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
        // Takes what follows the first comma and space: "0, '40'" leaves '40', quotes included.
        std::string written = std::string(c.sql).substr(std::string(c.sql).find(", ") + 2);
        // quote() writes a blob as X'00FF' while the table has x'00ff', so both sides are put in
        // upper case before they are compared.
        for (char& ch : written) ch = static_cast<char>(std::toupper(ch));
        for (char& ch : quoted) ch = static_cast<char>(std::toupper(ch));
        EXPECT_EQ(quoted, written);
    }
}

TEST(PrefsTypes, BuiltInDefaultsAreZeroAndEmpty) {
    auto s = PrefsStore::openInMemory();
    EXPECT_EQ(s->getInt("missing"), 0);
    EXPECT_EQ(s->getFloat("missing"), 0.0f);
    EXPECT_EQ(s->getString("missing"), "");
}

TEST(PrefsValues, ExtremesAndOddKeysSurviveReopen) {
    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    // The length is given because a string built from a bare literal would end at the first NUL.
    // The 4 counts a, NUL, b and the trailing NUL.
    const std::string nulString("a\0b\0", 4);
    const std::string nulKey("k\0ey", 4);
    // Would end the statement and drop the table if it were pasted into SQL. It is used both as a
    // key and as a value.
    const std::string injection = "x'); DROP TABLE prefs; --";
    {
        auto s = PrefsStore::open(file);
        EXPECT_TRUE(s->setInt("min", std::numeric_limits<int>::min()));
        EXPECT_TRUE(s->setInt("max", std::numeric_limits<int>::max()));
        // SQLite turns a NaN bound as a double into NULL, so it takes special care to get this one
        // back.
        EXPECT_TRUE(s->setFloat("nan", std::numeric_limits<float>::quiet_NaN()));
        EXPECT_TRUE(s->setFloat("inf", -std::numeric_limits<float>::infinity()));
        // The smallest positive float; any loss of range on the way would turn it into 0.
        EXPECT_TRUE(s->setFloat("tiny", std::numeric_limits<float>::denorm_min()));
        EXPECT_TRUE(s->setString("nul", nulString));
        EXPECT_TRUE(s->setString("utf8", "Sch\xc3\xb6n \xe2\x9a\x94"));
        EXPECT_TRUE(s->setInt(nulKey, 1));
        // The empty string is a key like the others, not a sign for no key.
        EXPECT_TRUE(s->setInt("", 2));
        EXPECT_TRUE(s->setInt(injection, 3));
        EXPECT_TRUE(s->setString("quote", injection));
    }
    auto s = PrefsStore::open(file);
    EXPECT_EQ(s->getInt("min"), std::numeric_limits<int>::min());
    EXPECT_EQ(s->getInt("max"), std::numeric_limits<int>::max());
    // NaN is not equal to itself, so EXPECT_EQ could not pass here.
    EXPECT_TRUE(std::isnan(s->getFloat("nan")));
    EXPECT_EQ(s->getFloat("inf"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(s->getFloat("tiny"), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(s->getString("nul"), nulString);
    EXPECT_EQ(s->getString("utf8"), "Sch\xc3\xb6n \xe2\x9a\x94");
    EXPECT_EQ(s->getInt(nulKey), 1);
    EXPECT_FALSE(s->hasKey("k"));  // the NUL is part of the key, not its end
    EXPECT_EQ(s->getInt(""), 2);
    EXPECT_EQ(s->getInt(injection), 3);
    EXPECT_EQ(s->getString("quote"), injection);
    EXPECT_EQ(test::integrityCheck(file), "ok");
}

TEST(PrefsValues, WriteIsSeenByAnotherConnectionAtItsNextRead) {
    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    auto a = PrefsStore::open(file);
    auto b = PrefsStore::open(file);
    // Read before the key exists, so that a store which remembered the miss would fail the next
    // check.
    EXPECT_EQ(b->getInt("gems"), 0);
    a->setInt("gems", 40);
    EXPECT_EQ(b->getInt("gems"), 40);
    b->setString("Username", "Ada");
    a->deleteKey("gems");
    EXPECT_FALSE(b->hasKey("gems"));
    EXPECT_EQ(a->getString("Username"), "Ada");
    b->deleteAll();
    EXPECT_FALSE(a->hasKey("Username"));
}

TEST(PrefsCurrent, DefaultsToMemoryAndTakesAnInstalledStore) {
    // Drops whatever store was installed before, so the test starts from the in-memory default.
    // The calls that follow must all reach one and the same store, or the 3 would be lost.
    PrefsStore::setCurrent(nullptr);
    PrefsStore::current().setInt("gems", 3);
    EXPECT_EQ(PrefsStore::current().getInt("gems"), 3);
    EXPECT_FALSE(PrefsStore::current().isPersistent());

    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    PrefsStore::setCurrent(PrefsStore::open(file));
    EXPECT_TRUE(PrefsStore::current().isPersistent());
    EXPECT_FALSE(PrefsStore::current().hasKey("gems"));  // the memory store is gone
    PrefsStore::current().setInt("gems", 9);
    PrefsStore::setCurrent(nullptr);  // closes the file
    // Neither the 9 from the file nor the 3 from the first memory store shows up: the replacement
    // starts empty.
    EXPECT_FALSE(PrefsStore::current().hasKey("gems"));

    EXPECT_EQ(PrefsStore::open(file)->getInt("gems"), 9);
}

// A write that hits the file-size limit fails the way a full disk does. The limit is the
// process's own (RLIMIT_FSIZE), so this works without privileges and also as root.
class PrefsWriteFailure : public testing::Test {
protected:
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, an error
    // the store can handle. The limits are saved first because both limitFileSize and lift build
    // on them.
    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    }
    // Lifts the limit again even if the test already did, since a failed ASSERT may have left it
    // in force for later tests. The limit goes before the old handler returns, so no write can
    // meet it while the signal is deadly.
    void TearDown() override {
        lift();
        signal(SIGXFSZ, oldHandler_);
    }
    // Lowers only the soft limit. The hard one stays as saved, because an unprivileged process
    // could not raise it again and lift would fail.
    void limitFileSize(rlim_t bytes) {
        rlimit r = saved_;
        r.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

    rlimit saved_{};
    sighandler_t oldHandler_ = SIG_DFL;
};

TEST_F(PrefsWriteFailure, FullDiskIsReportedKeptInMemoryAndWrittenLater) {
    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    auto s = PrefsStore::open(file);
    ASSERT_TRUE(s->setInt("gems", 10));
    ASSERT_TRUE(s->setString("Username", "Ada"));

    // 2 MiB, against the limit of 256 KiB set below, so it cannot fit however the store lays it
    // out.
    const std::string big(2 << 20, 'x');
    {
        log::Capture cap(false);
        limitFileSize(256 << 10);
        EXPECT_FALSE(s->setString("big", big));
        EXPECT_FALSE(s->setInt("gems", 11));  // small, but queued behind the big one
        lift();
        EXPECT_TRUE(cap.contains(PrefsStore::kDiskFullNotice, log::Level::Error));
    }
    EXPECT_EQ(s->lastError(), PrefsStore::kDiskFullNotice);
    // The running game sees what it wrote, and nothing else changed.
    EXPECT_EQ(s->getString("big"), big);
    EXPECT_EQ(s->getInt("gems"), 11);
    EXPECT_EQ(s->getString("Username"), "Ada");
    EXPECT_EQ(PrefsStore::open(file)->getInt("gems"), 10);  // the file still holds the old value

    // With room again the next write carries the pending ones along.
    EXPECT_TRUE(s->setInt("after", 1));
    // A successful write clears the earlier error; it does not linger.
    EXPECT_EQ(s->lastError(), "");
    // Closes the store that held the values in memory, so the reads below have to come from the
    // file.
    s.reset();
    auto again = PrefsStore::open(file);
    EXPECT_EQ(again->getString("big"), big);
    EXPECT_EQ(again->getInt("gems"), 11);
    EXPECT_EQ(again->getInt("after"), 1);
    EXPECT_EQ(test::integrityCheck(file), "ok");
}

TEST_F(PrefsWriteFailure, FlushRetriesAPendingDeleteAll) {
    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    auto s = PrefsStore::open(file);
    ASSERT_TRUE(s->setString("big", std::string(1 << 20, 'y')));
    ASSERT_TRUE(s->setInt("small", 1));
    log::Capture cap(false);
    limitFileSize(0);  // no write at any offset
    EXPECT_FALSE(s->deleteAll());
    lift();
    // The failed deletion already counts in this session, while a second store on the same file
    // still finds the row.
    EXPECT_FALSE(s->hasKey("small"));
    EXPECT_TRUE(PrefsStore::open(file)->hasKey("small"));
    // Unlike the test above, no new write is made: flush alone has to carry the pending deletion
    // to the file.
    EXPECT_TRUE(s->flush());
    EXPECT_FALSE(PrefsStore::open(file)->hasKey("small"));
    EXPECT_FALSE(PrefsStore::open(file)->hasKey("big"));
}

}  // namespace
}  // namespace kelm
