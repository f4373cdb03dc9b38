#include "shell/AppVersion.h"
#include "../RecordingOpener.h"
#include "TestKit.h"
#include "support/Files.h"
#include "support/Text.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

using namespace pevra;

TEST(AppVersion, DisplaysTheBuildItCameFrom) {
    struct Case {
        AppInfo info;
        bool dev;
        const char* shortVersion;
        const char* build;
        const char* display;
    };
    const Case cases[] = {
        {{}, true, "dev", "0", "development build"},
        {{std::nullopt, "212"}, true, "dev", "212", "development build"},
        {{"1.4", "212"}, false, "1.4", "212", "1.4 (212)"},
        {{"1.4", std::nullopt}, false, "1.4", "0", "1.4 (0)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppVersion::isDev(c.info), c.dev);
        EXPECT_EQ(AppVersion::shortVersion(c.info), c.shortVersion);
        EXPECT_EQ(AppVersion::build(c.info), c.build);
        EXPECT_EQ(AppVersion::display(c.info), c.display);
    }
}

TEST(Links, OpensWebAddressesOnly) {
    auto recorder = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(recorder);
    struct Case {
        const char* text;
        const char* opened;  // nullptr: nothing opens
    };
    const Case cases[] = {
        {"https://github.com/o/r/pull/7", "https://github.com/o/r/pull/7"},
        {"  http://example.com/a?b=c \n", "http://example.com/a?b=c"},
        {"HTTPS://Example.com/", "https://example.com/"},
        {"example.com", nullptr},
        {"github.com/o/r/pull/7", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"vscode://open?x", nullptr},
        {"https://", nullptr},
        {"https://exa mple.com", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        recorder->opened.clear();
        EXPECT_EQ(Links::open(c.text), c.opened != nullptr) << c.text;
        if (c.opened) {
            ASSERT_EQ(recorder->opened.size(), 1u) << c.text;
            EXPECT_EQ(recorder->opened[0].toString().toStdString(), c.opened);
        } else {
            EXPECT_TRUE(recorder->opened.empty()) << c.text;
        }
    }
    recorder->opened.clear();
    EXPECT_TRUE(Links::openFile("/usr/share/pevra/docs/agent-rules.md"));
    EXPECT_EQ(recorder->opened.at(0).toString().toStdString(), "file:///usr/share/pevra/docs/agent-rules.md");
    UrlOpener::setCurrent(nullptr);
}

// The desktop's opener runs xdg-open (the stand-in root's here) and tells whether a program took
// the address: where no browser is, the stand-in says so as the real one does, and the caller
// hears it on its own thread; a text that is no web address is refused without a run.
TEST(Links, TheDesktopOpenerSaysWhetherABrowserTookTheAddress) {
    testkit::StandinHome home;
    testkit::ScopedEnv env;
    UrlOpener::setCurrent(nullptr);
    QObject receiver;
    const auto opened = [&](const QString& text) -> std::optional<bool> {
        std::optional<bool> answer;
        Links::open(text, &receiver, [&](bool took) { answer = took; });
        testkit::eventually(
            [&] {
                QCoreApplication::processEvents();
                return answer.has_value();
            },
            testkit::waitSeconds(30));
        return answer;
    };
    env.set("PEVRA_STANDIN_BROWSER", std::nullopt);
    EXPECT_EQ(opened("https://claude.com/product/claude-code"), std::optional<bool>(false));
    EXPECT_TRUE(Text::contains(Files::read(home.home() + "/Library/Logs/Pevra-standin/open.log").value_or(""),
                               "https://claude.com/product/claude-code"));
    env.set("PEVRA_STANDIN_BROWSER", "/bin/true");
    EXPECT_EQ(opened("https://claude.com/product/claude-code"), std::optional<bool>(true));
    EXPECT_EQ(opened("javascript:alert(1)"), std::optional<bool>(false));
}

// A clicked link that no browser takes is not lost: the person is told where the page is (the
// app's notice, set at its start); one a browser took tells nothing.
TEST(Links, APageNoBrowserTookIsToldWithItsAddress) {
    struct NoBrowserFor : UrlOpener {
        QString refused;  // the one address no program takes
        bool open(const QUrl&) override { return true; }
        void openTelling(const QUrl& url, std::function<void(bool)> done) override { done(url.toString() != refused); }
    };
    auto opener = std::make_shared<NoBrowserFor>();
    opener->refused = "https://github.com/octo/app/pull/1";
    UrlOpener::setCurrent(opener);
    std::vector<QString> told;
    Links::setUnopened([&](const QString& address) { told.push_back(address); });
    EXPECT_TRUE(Links::open("https://github.com/octo/app"));
    EXPECT_TRUE(Links::open(" https://github.com/octo/app/pull/1 "));
    EXPECT_FALSE(Links::open("javascript:alert(1)"));
    QCoreApplication::processEvents();
    EXPECT_EQ(told, std::vector<QString>{"https://github.com/octo/app/pull/1"});
    Links::setUnopened(nullptr);
    UrlOpener::setCurrent(nullptr);
}
