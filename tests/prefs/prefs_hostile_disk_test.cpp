// The saved game on a disk that will not take writes: a read-only folder, a full disk, a file
// size limit. The stored progress is always read, the player is told once, nothing on disk is
// lost, and on a full disk every value kept in memory reaches the file once there is space.
//
// Each case runs in a child process of its own: it may take a mount namespace (to mount a small
// tmpfs or a read-only view of the folder as root, who ignores permission bits) or a file size
// limit, and neither may leak into the other tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/app/log.h"
#include "platform/prefs/prefs_store.h"
#include "prefs_test_util.h"

namespace kelm {
namespace {
namespace fs = std::filesystem;

// Failed checks of the child, written to stderr; the child's exit status is their count.
struct ChildChecks {
    int failures = 0;
    void expect(bool ok, const std::string& what) {
        if (ok) return;
        ++failures;
        std::fprintf(stderr, "child check failed: %s\n", what.c_str());
    }
};

// Exit statuses of a child that could not set its disk up: the case does not apply here.
constexpr int kCannotSetUp = 77;

// Runs `body` in a child; returns its exit status (kCannotSetUp when set-up was impossible).
int inChild(const std::function<void(ChildChecks&)>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        ChildChecks c;
        body(c);
        std::fflush(nullptr);
        _exit(c.failures > 100 ? 100 : c.failures);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool privateMounts() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The stored progress every case starts from.
void storeProgress(const fs::path& file) {
    auto s = PrefsStore::open(file);
    s->setString("KelmUnlockedLevel", "5");
    s->setInt("gems", 7);
    s->setFloat("musicVolume", 0.25f);
}

size_t countLines(const log::Capture& cap, const std::string& fragment) {
    size_t n = 0;
    for (auto& l : cap.lines()) n += l.text.find(fragment) != std::string::npos;
    return n;
}

// ---- A folder that cannot be written ---------------------------------------------------------

// Makes `dir` unwritable in this (child) process: permission bits for a user, a read-only bind
// mount for root. False when neither works here.
bool makeReadOnly(const fs::path& dir) {
    if (geteuid() != 0) return ::chmod(dir.c_str(), 0555) == 0;
    if (!privateMounts()) return false;
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

TEST(PrefsHostileDisk, ReadOnlyFolderPlaysTheStoredProgressAndSaysSoOnce) {
    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    storeProgress(file);
    std::string before = test::readFile(file);

    int st = inChild([&](ChildChecks& c) {
        if (!makeReadOnly(dir.path())) _exit(kCannotSetUp);
        log::Capture cap(false);
        auto s = PrefsStore::open(file);
        c.expect(s->getString("KelmUnlockedLevel") == "5", "stored level read, got '" + s->getString("KelmUnlockedLevel") + "'");
        c.expect(s->getInt("gems") == 7, "stored gems read");
        c.expect(s->getFloat("musicVolume") == 0.25f, "stored volume read");
        c.expect(!s->isPersistent(), "not persistent");
        c.expect(s->saveProblem().find("cannot be saved in " + dir.path().string()) != std::string::npos,
                 "the problem names the folder: " + s->saveProblem());
        c.expect(!s->setInt("gems", 9), "a write reports it was not saved");
        c.expect(!s->setInt("gems", 10), "a second write too");
        c.expect(s->getInt("gems") == 10, "the game sees what it wrote");
        c.expect(countLines(cap, "cannot be saved") == 1, "said once, got " + std::to_string(countLines(cap, "cannot be saved")));
        c.expect(!cap.contains("set aside") && !cap.contains("corrupt"), "the file is not taken for a bad one");
    });
    if (st == kCannotSetUp) GTEST_SKIP() << "cannot make a folder read-only here";
    EXPECT_EQ(st, 0);
    EXPECT_EQ(test::readFile(file), before) << "the file is untouched";
    EXPECT_TRUE(test::filesStartingWith(dir.path(), std::string(PrefsStore::kFileName) + ".corrupt").empty());
    auto again = PrefsStore::open(file);
    EXPECT_EQ(again->getInt("gems"), 7);
}

// ---- A full disk --------------------------------------------------------------------------------

// A way to fill the disk under `dir` in this (child) process, and to give the space back.
struct FullDisk {
    const char* name;
    const char* id;  // test name suffix
    // Prepares `dir` (before the progress is stored); false when this way is not possible here.
    std::function<bool(const fs::path& dir)> prepare;
    std::function<void(const fs::path& dir)> fill;
    std::function<void(const fs::path& dir)> makeSpace;
};

// Writes a filler file until the disk refuses more.
void fillUp(const fs::path& dir) {
    int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    static char block[4096];
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
}

const FullDisk kFullDisks[] = {
    {"a small tmpfs", "Tmpfs",
     [](const fs::path& dir) {
         return privateMounts() && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
     },
     fillUp, [](const fs::path& dir) { fs::remove(dir / "filler"); }},
    {"a file size limit", "FileSizeLimit",
     [](const fs::path&) {
         signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
         return true;
     },
     [](const fs::path&) {
         rlimit lim{0, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &lim);  // no file may grow
     },
     [](const fs::path&) {
         rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &lim);
     }},
};

void PrintTo(const FullDisk& d, std::ostream* os) { *os << d.name; }

class PrefsFullDisk : public ::testing::TestWithParam<FullDisk> {};

TEST_P(PrefsFullDisk, StoredProgressIsLoadedAndEveryValueIsWrittenOnceThereIsSpace) {
    const FullDisk& disk = GetParam();
    test::ScratchDir scratch;
    fs::path dir = scratch / "data";
    fs::create_directories(dir);
    fs::path file = dir / PrefsStore::kFileName;

    int st = inChild([&](ChildChecks& c) {
        if (!disk.prepare(dir)) _exit(kCannotSetUp);
        storeProgress(file);
        disk.fill(dir);
        log::Capture cap(false);
        {
            auto s = PrefsStore::open(file);
            c.expect(s->getString("KelmUnlockedLevel") == "5", "stored level loaded, got '" + s->getString("KelmUnlockedLevel") + "'");
            c.expect(s->getInt("gems") == 7, "stored gems loaded");
            c.expect(s->saveProblem() == PrefsStore::kDiskFullNotice, "the problem says the disk is full: " + s->saveProblem());
            c.expect(!s->setString("KelmUnlockedLevel", "6"), "a write on a full disk reports failure");
            c.expect(!s->setInt("gems", 12), "every write does");
            c.expect(!s->deleteKey("musicVolume"), "a deletion too");
            c.expect(s->getString("KelmUnlockedLevel") == "6" && s->getInt("gems") == 12 && !s->hasKey("musicVolume"),
                     "values kept in memory");
            c.expect(countLines(cap, PrefsStore::kDiskFullNotice) == 1,
                     "said once, got " + std::to_string(countLines(cap, PrefsStore::kDiskFullNotice)));

            disk.makeSpace(dir);
            c.expect(s->setInt("stars", 3), "the first write after space is back succeeds");
            c.expect(s->saveProblem().empty(), "no problem once saved: " + s->saveProblem());
            c.expect(s->lastError().empty(), "no error once saved: " + s->lastError());
        }
        auto again = PrefsStore::open(file);
        c.expect(again->getString("KelmUnlockedLevel") == "6", "the pending level reached the file");
        c.expect(again->getInt("gems") == 12, "the pending gems reached the file");
        c.expect(!again->hasKey("musicVolume"), "the pending deletion reached the file");
        c.expect(again->getInt("stars") == 3, "the new value reached the file");
        c.expect(test::integrityCheck(file) == "ok", "the file is intact");
    });
    if (st == kCannotSetUp) GTEST_SKIP() << disk.name << " is not possible here";
    EXPECT_EQ(st, 0) << disk.name;
}

TEST_P(PrefsFullDisk, DiskFullDuringPlayLosesNothingAlreadyOnDisk) {
    const FullDisk& disk = GetParam();
    test::ScratchDir scratch;
    fs::path dir = scratch / "data";
    fs::create_directories(dir);
    fs::path file = dir / PrefsStore::kFileName;

    int st = inChild([&](ChildChecks& c) {
        if (!disk.prepare(dir)) _exit(kCannotSetUp);
        storeProgress(file);
        auto s = PrefsStore::open(file);
        disk.fill(dir);
        // Enough to need new pages: a write that cannot fit, not one that rewrites a page.
        for (int i = 0; i < 50; ++i) s->setString("note" + std::to_string(i), std::string(2000, 'n'));
        c.expect(s->saveProblem() == PrefsStore::kDiskFullNotice, "the problem says the disk is full: " + s->saveProblem());
        c.expect(s->getString("note49").size() == 2000, "values kept in memory");
        s.reset();
        auto reread = PrefsStore::open(file);
        c.expect(reread->getString("KelmUnlockedLevel") == "5" && reread->getInt("gems") == 7, "what was on disk is still there");
        disk.makeSpace(dir);
    });
    if (st == kCannotSetUp) GTEST_SKIP() << disk.name << " is not possible here";
    EXPECT_EQ(st, 0) << disk.name;
}

INSTANTIATE_TEST_SUITE_P(Ways, PrefsFullDisk, ::testing::ValuesIn(kFullDisks),
                         [](const auto& p) { return std::string(p.param.id); });

}  // namespace
}  // namespace kelm
