#include "AppTestKit.h"
#include "LiveDisplay.h"
#include "TestKit.h"
#include "Theme/Theme.h"
#include "platform/Defaults.h"
#include "platform/Shell.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pevra;

// The real program in a real X server: it opens its main window, draws it, and quits.
TEST(AppWindow, OpensItsWindowUnderXvfbInTheStoredAppearance) {
    if (!QFileInfo::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    // A server on a number of its own: `xvfb-run -a` beside another test's may pick the same one.
    testkit::LiveDisplay display("1280x800x24");
    ASSERT_FALSE(display.name.empty()) << "no X server";
    testkit::StandinHome home;
    testkit::TempDir out;
    // Past the first run: the first-run flow would lie over the frame.
    Defaults::standard().set("onboardingDone", true);
    // Nothing stored follows the system (light here); a stored "Dark" is applied at launch.
    for (const char* stored : {"", "Dark"}) {
        if (*stored) Defaults::standard().set("appearance", stored);
        const bool dark = *stored != 0;
        const std::string png = out / (std::string("pevra-window-") + (dark ? "dark" : "light") + ".png");
        Shell::Options options;
        options.env = {{"HOME", home.home()}, {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name}};
        options.timeout = 60;
        const auto result = Shell::run(pevra::testkit::built(PEVRA_APP_BINARY), {"--screenshot", png}, options);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        QImage image(QString::fromStdString(png));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(1280, 800));
        apptest::keep(image, dark ? "app-window-dark" : "app-window");
        EXPECT_TRUE(apptest::pixelIs(image, 20, 400, Theme::resolved("bg", dark), 2));  // the pinned sidebar
        EXPECT_TRUE(apptest::pixelIs(image, 1260, 780, Theme::resolved("panel", dark), 2));  // the content area
    }
}
