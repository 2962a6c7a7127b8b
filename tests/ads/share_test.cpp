/*
 * Follows shared text and outgoing links to the point where they would leave the program.
 * TextShare fills the share sheet, which remembers the last request and can pass it on as a mailto
 * address, while OutsideLinks takes its addresses from DeploymentSettings. Opened URLs end up in a
 * recording Application backend, so tests compare strings and no real browser or mail program
 * starts. The bridge tests drive Android-style intent objects directly and expect misuse to give
 * an empty value and a logged error.
 */
#include <gtest/gtest.h>

#include "ads/outside_links.h"
#include "ads/text_share.h"
#include "platform/ads/deployment_settings.h"
#include "platform/ads/share_sheet.h"
#include "platform/ads/system_bridge.h"
#include "platform/app/application.h"
#include "platform/app/log.h"
#include "platform/core/world.h"
#include "platform/prefs/prefs_store.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_system.h"

namespace kelm::test {
namespace {

// The preferences, settings, backend and share sheet are static and outlast a single test, so
// SetUp puts each into a known state. `logs` is a member and therefore exists before SetUp runs,
// which means that lines logged during setup are captured too.
class ShareTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingAppBackend> app = std::make_shared<RecordingAppBackend>();
    log::Capture logs{false};
    World w;
    void SetUp() override {
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        DeploymentSettings::reset();
        Application::setBackend(app);
        ShareSheet::clear();
        installUiSystems(w);
    }
    // Takes the recorder out again, so that code running after this test does not go on reporting
    // to it.
    void TearDown() override { Application::setBackend(nullptr); }
};

TEST_F(ShareTest, ShareOpensTheShareViaSheetWithSubjectAndBodyAsPlainText) {
    TextShare::share("Castles!", "https://kelm.example/store/kelm");
    auto r = ShareSheet::last();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, "Share Via");
    EXPECT_EQ(r->type, "text/plain");
    EXPECT_EQ(r->subject, "Castles!");
    EXPECT_EQ(r->text, "https://kelm.example/store/kelm");
    EXPECT_EQ(ShareSheet::presentedCount(), 1);
    SceneObject* sheet = ShareSheet::sheetObject();
    ASSERT_NE(sheet, nullptr);
    // The path is relative to the sheet object and walks down one child per name. Renaming a node
    // in the sheet's tree breaks this lookup.
    SceneObject* title = sheet->findChild("Backdrop/Sheet/Title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getComponent<Text>()->text, "Share Via");
    // An empty log also shows that nothing on the way to the sheet was reported as misuse or
    // refused.
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ShareTest, SendByMailOpensAPercentEncodedMailtoAddress) {
    TextShare::share("Play Kelm & win", "Line one\nhttps://kelm.example/a?b=c");
    ASSERT_TRUE(ShareSheet::sendByMail());
    ASSERT_EQ(app->openedURLs().size(), 1u);
    // The space becomes %20 rather than a plus sign, and the ampersand becomes %26, since a bare
    // one would end the subject and begin a new field. The newline becomes %0A, and the body's own
    // colon, slashes, question mark and equals sign are escaped as well.
    EXPECT_EQ(app->openedURLs()[0],
              "mailto:?subject=Play%20Kelm%20%26%20win&body=Line%20one%0Ahttps%3A%2F%2Fkelm."
              "example%2Fa%3Fb%3Dc");
}

// Letters, digits and the four marks - _ . ~ pass unchanged. A percent sign is itself escaped, so
// "100%" gives 100%25, and text that is already encoded would be encoded a second time.
TEST_F(ShareTest, MailtoEncodesEverythingButUnreservedCharacters) {
    struct Case {
        std::string subject, body, want;
    } cases[] = {
        {"", "", "mailto:?subject=&body="},
        {"a-b_c.d~e", "AZaz09", "mailto:?subject=a-b_c.d~e&body=AZaz09"},
        {"100%", "#1 +2", "mailto:?subject=100%25&body=%231%20%2B2"},
        {"\xc3\xa9", "\t", "mailto:?subject=%C3%A9&body=%09"},  // UTF-8 bytes one by one
    };
    for (auto& c : cases) {
        std::string url = ShareSheet::mailtoURL(c.subject, c.body);
        EXPECT_EQ(url, c.want);
        // Encoding is not enough by itself: the finished address must also pass the application's
        // URL check.
        EXPECT_TRUE(Application::isAllowedURL(url)) << url;
    }
}

TEST_F(ShareTest, CopyWithoutAWindowSaysSoAndCopiesNothing) {
    TextShare::share("s", "b");
    EXPECT_FALSE(ShareSheet::copyToClipboard());
    EXPECT_TRUE(logs.contains("no window", log::Level::Warning));
}

TEST_F(ShareTest, BridgeMisuseIsLoggedNeverFatal) {
    BridgeObject none("no.such.Class");
    EXPECT_FALSE(none.valid());
    // Calling a method on an object of an unknown class gives an empty value instead of throwing,
    // so callers can test the result.
    EXPECT_TRUE(none.call("anything").empty());
    BridgeObject intent("android.content.Intent");
    ASSERT_TRUE(intent.valid());
    EXPECT_TRUE(intent.call("noSuchMethod").empty());
    EXPECT_TRUE(intent.call("setAction", 5).empty());  // wrong argument type
    EXPECT_TRUE(BridgeClass("android.content.Intent").getStaticValue("NOPE").empty());
    EXPECT_TRUE(BridgeClass("android.content.Intent").callStatic("createChooser", "x").empty());
    // Only a chooser around a plain-text send can be started here.
    intent.call("setAction",
                BridgeClass("android.content.Intent").getStatic<std::string>("ACTION_SEND"));
    BridgeObject activity = SystemBridge::currentActivity();
    // This intent has an action but no type and was not wrapped in a chooser, so starting it is
    // refused and no sheet appears.
    EXPECT_TRUE(activity.call("startActivity", intent).empty());
    EXPECT_EQ(ShareSheet::presentedCount(), 0);
    // Seven misuses come before this: the unknown class, a call on it, the missing method, the
    // wrong argument, the missing constant, the bad chooser call and the refused start.
    EXPECT_GE(logs.lines().size(), 7u);
    for (auto& l : logs.lines()) EXPECT_EQ(l.level, log::Level::Error) << l.text;
}

TEST_F(ShareTest, AnIntentKeepsWhatItWasGiven) {
    BridgeClass cls("android.content.Intent");
    BridgeObject intent("android.content.Intent");
    BridgeValue same = intent.call("setType", "text/plain");
    EXPECT_EQ(same.object().data(), intent.data());  // setters hand back the intent
    // The extra is stored under the key constant and has to be read back with the same one.
    intent.call("putExtra", cls.getStatic<std::string>("EXTRA_TEXT"), "body");
    EXPECT_EQ(intent.call("getType").str(), "text/plain");
    EXPECT_EQ(intent.call("getStringExtra", cls.getStatic<std::string>("EXTRA_TEXT")).str(),
              "body");
    // This is the literal value Android itself defines for the action.
    EXPECT_EQ(cls.getStatic<std::string>("ACTION_SEND"), "android.intent.action.SEND");
}

TEST_F(ShareTest, LinksOpenTheConfiguredAddresses) {
    DeploymentSettings s;
    s.rateUs = "https://kelm.example/rate-here";
    // The array counts from zero and the link names from one, so index 2 belongs to Cross3.
    s.crossPromotion[2] = "https://kelm.example/third";
    DeploymentSettings::setCurrent(s);
    OutsideLinks::open(OutsideLink::RateUs);
    OutsideLinks::open(OutsideLink::Cross3);
    OutsideLinks::open(OutsideLink::StorePage);
    // storePage was not overridden, so the last entry is compared with the default of a freshly
    // made settings object.
    std::vector<std::string> want = {"https://kelm.example/rate-here", "https://kelm.example/third",
                                     DeploymentSettings{}.storePage};
    EXPECT_EQ(app->openedURLs(), want);
    DeploymentSettings::reset();
}

TEST_F(ShareTest, AnAddressThatIsNotALinkIsRefusedNotOpened) {
    DeploymentSettings s;
    s.privacyPolicy = "file:///etc/passwd";
    DeploymentSettings::setCurrent(s);
    OutsideLinks::open(OutsideLink::PrivacyPolicy);
    // The address is stopped before it reaches the backend. The error line is then the only trace
    // of the attempt.
    EXPECT_TRUE(app->openedURLs().empty());
    EXPECT_TRUE(logs.contains("refused", log::Level::Error));
    DeploymentSettings::reset();
}

}  // namespace
}  // namespace kelm::test
