// Real processes on one real file: a writer killed mid-stream, and two writers at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/prefs/prefs_store.h"
#include "prefs_test_util.h"

extern char** environ;

namespace kelm {
namespace {
namespace fs = std::filesystem;

// A running prefs_writer with its stdout on a pipe.
class Writer {
public:
    Writer(const fs::path& file, const std::string& prefix, int count) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::string countText = std::to_string(count);
        std::vector<char*> argv = {const_cast<char*>(KELM_PREFS_WRITER),
                                   const_cast<char*>(file.c_str()),
                                   const_cast<char*>(prefix.c_str()), countText.data(), nullptr};
        if (posix_spawn(&pid_, KELM_PREFS_WRITER, &fa, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Writer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool started() const { return pid_ > 0; }

    // Reads the numbers printed so far until at least `n` are in (or the pipe ends).
    void readUntil(std::size_t n) {
        while (printed_.size() < n && readSome()) {
        }
    }
    // Kills the writer and collects what it printed before it died.
    void killNow() {
        kill(pid_, SIGKILL);
        while (readSome()) {
        }
        waitpid(pid_, &status_, 0);
        pid_ = -1;
    }
    // Waits for a normal exit; returns the exit code (or -1).
    int finish() {
        while (readSome()) {
        }
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    const std::vector<int>& printed() const { return printed_; }

private:
    bool readSome() {
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                printed_.push_back(std::stoi(partial_));
                partial_.clear();
            } else {
                partial_ += buf[i];
            }
        }
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = 0;
    std::string partial_;  // a line cut by the kill is not counted: its write is not known done
    std::vector<int> printed_;
};

TEST(PrefsProcess, EveryWriteThatReturnedSurvivesSigkill) {
    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    // Three rounds on the same file, killed after different amounts of work.
    const std::size_t rounds[] = {1, 60, 150};
    for (std::size_t r = 0; r < std::size(rounds); ++r) {
        std::string prefix = "r" + std::to_string(r) + "_";
        std::vector<int> printed;
        {
            Writer w(file, prefix, 0);
            ASSERT_TRUE(w.started());
            w.readUntil(rounds[r]);
            w.killNow();
            printed = w.printed();
        }
        ASSERT_GE(printed.size(), rounds[r]) << "writer died on its own";

        EXPECT_EQ(test::integrityCheck(file), "ok");
        auto s = PrefsStore::open(file);
        EXPECT_FALSE(s->setAsidePath().has_value()) << "a killed writer left a bad file";
        for (int i : printed) {
            ASSERT_EQ(s->getInt(prefix + std::to_string(i), -1), i) << prefix << i;
        }
        // Earlier rounds are still there too.
        for (std::size_t q = 0; q < r; ++q) {
            EXPECT_TRUE(s->hasKey("r" + std::to_string(q) + "_0"));
        }
    }
}

TEST(PrefsProcess, TwoWritersAtOnceLoseNothing) {
    test::ScratchDir dir;
    fs::path file = dir / PrefsStore::kFileName;
    constexpr int kCount = 150;
    Writer a(file, "a", kCount);
    Writer b(file, "b", kCount);
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    EXPECT_EQ(a.finish(), 0) << "a write of process a failed";
    EXPECT_EQ(b.finish(), 0) << "a write of process b failed";

    EXPECT_EQ(test::integrityCheck(file), "ok");
    auto s = PrefsStore::open(file);
    EXPECT_FALSE(s->setAsidePath().has_value());
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(s->getInt("a" + std::to_string(i), -1), i);
        ASSERT_EQ(s->getInt("b" + std::to_string(i), -1), i);
    }
    std::string last = s->getString("last");
    EXPECT_TRUE(last == "a" + std::to_string(kCount - 1) ||
                last == "b" + std::to_string(kCount - 1))
        << last;
}

}  // namespace
}  // namespace kelm
