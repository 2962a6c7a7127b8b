/*
 * Tests how deployment settings are loaded, parsed and found, using real files in a temporary
 * folder. Missing and broken files must both give defaults with one log line, but only the missing
 * one is written. parse is tested alone for wrong parts, and current() for its link to the
 * preferences store. That store and the settings are shared by the whole process, so the fixture
 * resets them around each test.
 */
#include "platform/ads/deployment_settings.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/app/log.h"
#include "platform/prefs/prefs_store.h"

namespace kelm::test {
namespace {

namespace fs = std::filesystem;

class DeploymentSettingsTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        dir =
            fs::temp_directory_path() /
            ("kelm-settings-" + std::to_string(::getpid()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        DeploymentSettings::reset();
    }
    void TearDown() override {
        // The store is let go before its folder is removed.
        PrefsStore::setCurrent(nullptr);
        DeploymentSettings::reset();
        fs::remove_all(dir);
    }
    fs::path file() const { return dir / DeploymentSettings::kFileName; }
    // The stream is a temporary, so it closes at the end of the statement and the text is on disk
    // before a test loads it. Binary mode keeps the bytes exact.
    void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(DeploymentSettingsTest, AMissingFileGivesDefaultsAndIsWrittenForEditing) {
    log::Capture logs(false);
    DeploymentSettings s = DeploymentSettings::load(file());
    EXPECT_EQ(s.storePage, DeploymentSettings{}.storePage);
    EXPECT_EQ(read(), DeploymentSettings::defaultsText());
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_NE(logs.lines()[0].text.find("not found"), std::string::npos);
    // What was written reads back as the defaults, without a complaint.
    std::string problems;
    DeploymentSettings again = DeploymentSettings::parse(read(), &problems);
    EXPECT_TRUE(problems.empty()) << problems;
    EXPECT_EQ(again.crossPromotion, DeploymentSettings{}.crossPromotion);
}

TEST_F(DeploymentSettingsTest, ABrokenFileGivesDefaultsOneLineAndIsLeftAsItIs) {
    const std::string broken = "{\"links\": {\"rateUs\": \"https://x.example\",";  // cut short
    write(broken);
    log::Capture logs(false);
    // The file opens an object and never closes it, so even the complete rateUs entry must not be
    // used.
    DeploymentSettings s = DeploymentSettings::load(file());
    EXPECT_EQ(s.rateUs, DeploymentSettings{}.rateUs);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, log::Level::Warning);
    EXPECT_NE(logs.lines()[0].text.find(file().string()), std::string::npos);
    EXPECT_NE(logs.lines()[0].text.find("not valid JSON"), std::string::npos);
    EXPECT_EQ(read(), broken);
}

TEST_F(DeploymentSettingsTest, WrongPartsFallBackOneByOne) {
    struct Case {
        const char* doc;
        const char* problem;  // fragment of the reported problem; "" for none
    } cases[] = {
        {R"({"ads": {"bannerId": 5, "interstitialId": "mine"}})", "ads.bannerId must be a string"},
        {R"({"ads": {"testMode": "yes"}})", "ads.testMode must be true or false"},
        {R"({"links": {"crossPromotion": ["a", "b"]}})", "list of 4 strings"},
        {R"({"links": []})", "links must be an object"},
        {R"({"colour": "blue"})", "unknown key colour"},
        {R"([1, 2])", "must be a JSON object"},
        {R"({"share": {"subject": "Hi", "body": "There"}})", ""},
    };
    for (auto& c : cases) {
        std::string problems;
        DeploymentSettings s = DeploymentSettings::parse(c.doc, &problems);
        if (*c.problem)
            EXPECT_NE(problems.find(c.problem), std::string::npos) << c.doc << " -> " << problems;
        else
            EXPECT_TRUE(problems.empty()) << c.doc << " -> " << problems;
        // Holds for every row: only the first one sets bannerId, and its number must be refused.
        EXPECT_EQ(s.bannerId, DeploymentSettings{}.bannerId) << c.doc;
    }
    // The problems argument is left out here. One bad key must not cost its neighbours: bannerId
    // is wrong, yet interstitialId beside it is kept, and a share without a body gets the default
    // body.
    DeploymentSettings s =
        DeploymentSettings::parse(R"({"ads": {"bannerId": 5, "interstitialId": "mine"},
        "server": "127.0.0.1:4000", "share": {"subject": "Hi"}})");
    EXPECT_EQ(s.interstitialId, "mine");
    EXPECT_EQ(s.server, "127.0.0.1:4000");
    EXPECT_EQ(s.shareSubject, "Hi");
    EXPECT_EQ(s.shareBody, DeploymentSettings{}.shareBody);
}

TEST_F(DeploymentSettingsTest, TheRunReadsTheFileBesideTheStore) {
    write(R"({"links": {"privacyPolicy": "https://kelm.example/p2"}})");
    // The file is written first, so it is there when current() looks in the folder of the new
    // store.
    PrefsStore::setCurrent(PrefsStore::open(dir / PrefsStore::kFileName));
    EXPECT_EQ(DeploymentSettings::current().privacyPolicy, "https://kelm.example/p2");
    // A store kept in memory has no folder: defaults, and nothing is written anywhere.
    PrefsStore::setCurrent(PrefsStore::openInMemory());
    // There is no reset in between: changing the store must be enough to drop the values read from
    // the first one's folder.
    EXPECT_EQ(DeploymentSettings::current().privacyPolicy, DeploymentSettings{}.privacyPolicy);
}

}  // namespace
}  // namespace kelm::test
