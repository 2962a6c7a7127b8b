/*
 * Drives the static Application and Screen interfaces against a recording backend, so a test can
 * read back which URLs, quit calls and sleep timeouts got through. Both interfaces keep state
 * between calls, which is why the fixture installs a new recorder and resets them before and after
 * a test. Refusals are checked from two sides: the call returns false and a log capture holds an
 * error line.
 */
#include "platform/app/application.h"

#include <gtest/gtest.h>

#include "platform/app/log.h"
#include "platform/app/screen.h"

namespace kelm {
namespace {

class ApplicationTest : public testing::Test {
protected:
    void SetUp() override {
        Application::setBackend(recorder);
        Application::clearQuitRequest();
        Screen::reset();
    }
    void TearDown() override {
        // Null does not leave the application without a backend: a new recorder takes the place of
        // this one, as the null test below shows.
        Application::setBackend(nullptr);
        Application::clearQuitRequest();
        Screen::reset();
    }
    std::shared_ptr<RecordingAppBackend> recorder = std::make_shared<RecordingAppBackend>();
};

TEST_F(ApplicationTest, OnlyWebAndMailURLsReachTheBackend) {
    struct Case {
        std::string url;
        bool allowed;
    };
    // The rows pin down the rule: the scheme is matched without regard to case, a web URL needs a
    // host, mailto needs an address, and spaces, control bytes and non-ASCII bytes are refused.
    // The last row is 20 bytes of prefix plus kMaxURLBytes, so only its length rules it out.
    const Case cases[] = {
        {"https://example.org/kelm?id=1&x=%20", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"mailto:team@example.org?subject=Kelm", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"market://details?id=kelm", false},
        {"/usr/bin/xterm", false},
        {"https://", false},
        {"https:///path-only", false},
        {"mailto:", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n--option", false},
        {"https://example.org/$(reboot)\x01", false},
        {"http://ex\xc3\xa4mple.org", false},
        {"https://example.org/" + std::string(Application::kMaxURLBytes, 'a'), false},
    };
    std::vector<std::string> expectOpened;
    for (const Case& c : cases) {
        // A new capture for each row, so an error line from an earlier row cannot satisfy this
        // one.
        log::Capture cap(false);
        EXPECT_EQ(Application::isAllowedURL(c.url), c.allowed) << c.url;
        EXPECT_EQ(Application::openURL(c.url), c.allowed) << c.url;
        EXPECT_EQ(cap.contains("open URL refused", log::Level::Error), !c.allowed) << c.url;
        if (c.allowed) expectOpened.push_back(c.url);
    }
    // Comparing the whole list shows that no refused URL slipped through and that the allowed ones
    // arrive unchanged, in order and once each.
    EXPECT_EQ(recorder->openedURLs(), expectOpened);
}

TEST_F(ApplicationTest, RefusedURLIsLoggedOnOneSafeLine) {
    log::Capture cap(false);
    EXPECT_FALSE(Application::openURL("file:///x\nerror: forged line"));
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.find('\n'), std::string::npos);
    EXPECT_NE(lines[0].text.find("file:///x\\x0aerror: forged line"), std::string::npos);
}

TEST_F(ApplicationTest, BackendThatCannotOpenReportsFailure) {
    struct Failing : AppBackend {
        bool openURL(std::string_view) override { return false; }
        void quit() override {}
    };
    // The URL passes the check here, so the false comes from the backend and is logged as
    // "failed", not "refused".
    Application::setBackend(std::make_shared<Failing>());
    log::Capture cap(false);
    EXPECT_FALSE(Application::openURL("https://example.org"));
    EXPECT_TRUE(cap.contains("open URL failed", log::Level::Error));
}

TEST_F(ApplicationTest, QuitIsRecordedAndPolled) {
    EXPECT_FALSE(Application::isQuitRequested());
    Application::quit();
    Application::quit();
    EXPECT_TRUE(Application::isQuitRequested());
    // The request is a single flag, but the backend is told about each quit call.
    EXPECT_EQ(recorder->quitCount(), 2);
    Application::clearQuitRequest();
    EXPECT_FALSE(Application::isQuitRequested());
}

TEST_F(ApplicationTest, SetBackendReturnsTheOldOneAndNullGivesARecorder) {
    auto old = Application::setBackend(nullptr);
    EXPECT_EQ(old, recorder);
    auto fresh = std::dynamic_pointer_cast<RecordingAppBackend>(Application::backend());
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, recorder);
    Application::openURL("https://example.org");
    EXPECT_EQ(fresh->openedURLs().size(), 1u);
    EXPECT_TRUE(recorder->openedURLs().empty());
}

TEST_F(ApplicationTest, ScreenSizeDefaultsAndRefusesNonsense) {
    EXPECT_EQ(Screen::width(), 1280);
    EXPECT_EQ(Screen::height(), 720);
    EXPECT_TRUE(Screen::setSize(800, 600));
    EXPECT_EQ(Screen::width(), 800);
    EXPECT_EQ(Screen::height(), 600);
    log::Capture cap(false);
    // {-5, 10} would expose a height stored before the width was checked: a refused pair must
    // leave 800x600 whole.
    for (auto [w, h] : {std::pair{0, 600}, {800, 0}, {-5, 10}, {70000, 10}}) {
        EXPECT_FALSE(Screen::setSize(w, h)) << w << "x" << h;
    }
    EXPECT_TRUE(cap.contains("screen size", log::Level::Error));
    EXPECT_EQ(Screen::width(), 800);
    EXPECT_EQ(Screen::height(), 600);
}

TEST_F(ApplicationTest, SleepTimeoutGoesToTheBackend) {
    EXPECT_EQ(Screen::sleepTimeout(), Screen::kSystemSetting);
    EXPECT_TRUE(Screen::setSleepTimeout(Screen::kNeverSleep));
    EXPECT_TRUE(Screen::setSleepTimeout(30));
    log::Capture cap(false);
    EXPECT_FALSE(Screen::setSleepTimeout(-3));
    EXPECT_TRUE(cap.contains("sleep timeout", log::Level::Error));
    EXPECT_EQ(Screen::sleepTimeout(), 30);
    // Screen::reset() in SetUp runs with this recorder already installed, so the exact list also
    // shows that resetting sends no timeout.
    EXPECT_EQ(recorder->sleepTimeouts(), (std::vector<int>{Screen::kNeverSleep, 30}));
}

}  // namespace
}  // namespace kelm
