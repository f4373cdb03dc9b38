#include "AppTestKit.h"
#include "TestKit.h"
#include "Theme.h"
#include "support/Shell.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pevra;

// The real program in a real X server: it opens its main window, draws it, and quits.
TEST(AppWindow, OpensItsWindowUnderXvfb) {
    if (!QFileInfo::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    testkit::StandinHome home;
    testkit::TempDir out;
    const std::string png = out / "pevra-window.png";
    Shell::Options options;
    options.env = {{"HOME", home.home()}, {"QT_QPA_PLATFORM", "xcb"}};
    options.timeout = 60;
    const auto result = Shell::run("/usr/bin/xvfb-run",
                                   {"-a", "-s", "-screen 0 1280x800x24", PEVRA_APP_BINARY, "--screenshot", png}, options);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1100, 720));
    apptest::keep(image, "app-window");
    // Light by default here (no stored choice, a light system palette): the window is Theme.bg.
    EXPECT_TRUE(apptest::pixelIs(image, 20, 20, Theme::resolved("bg", false), 2));
    EXPECT_TRUE(apptest::pixelIs(image, 1080, 700, Theme::resolved("bg", false), 2));
}
