/*
 * Creates a real project in a temporary directory and inspects it with git and grep. One creation
 * object and one signal spy serve the whole test, so the signal count carries over from step to
 * step and the order of the calls matters.
 */
#include "TestKit.h"
#include "home/WelcomeCreation.h"
#include "platform/Shell.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <filesystem>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

// Completion is seen only while events are processed, so this pumps them in slices of up to 20 ms.
// The condition is read once more at the end, so one met right at the deadline still counts.
bool waitFor(const std::function<bool()>& done, double limit = testkit::waitSeconds(60)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

}  // namespace

TEST(WelcomeCreation, MakesTheProjectOnceAndRefusesTheSameNameAgain) {
    testkit::TempDir dir;
    const std::string parent = dir / "new/projects";  // missing parents are made
    std::string org = ".TodoList";                        // not reverse-DNS: the default is used
    // Both callbacks capture by reference, so these strings must outlive the creation object.
    WelcomeCreation creation({[&] { return org; }, [&] { return parent; }});
    QSignalSpy created(&creation, &WelcomeCreation::created);

    creation.create("  I want an app that shows the weather \n");
    creation.create("I want an app that shows the weather");  // a second press while creating
    EXPECT_TRUE(creation.creating());
    ASSERT_TRUE(waitFor([&] { return !creation.creating(); }));
    ASSERT_EQ(created.count(), 1) << creation.error().toStdString();
    const std::string folder = created.at(0).at(0).toString().toStdString();
    EXPECT_EQ(folder, parent + "/ShowsWeather");
    EXPECT_EQ(created.at(0).at(1).toString(), "Shows Weather");
    EXPECT_EQ(created.at(0).at(2).toString(),
              "Build this app in the new SwiftUI project: I want an app that shows the weather");
    Shell::Options options;
    options.cwd = folder;
    const auto log = Shell::run("/usr/bin/git", {"rev-list", "--count", "HEAD"}, options);
    EXPECT_EQ(log.out, "1\n");
    // The exit status is what matters: grep returns 0 when some file matches and 1 when none does.
    const auto pbx = Shell::run("/usr/bin/grep", {"-c", "com.example.ShowsWeather", "-r", "."}, options);
    EXPECT_EQ(pbx.status, 0) << "the default organization names the bundle";

    // The same prompt gives the same folder name, so the count must stay at one.
    creation.create("I want an app that shows the weather");
    ASSERT_TRUE(waitFor([&] { return !creation.creating(); }));
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(creation.error().toStdString(), folder + " already exists");
    creation.create("   ");
    // Read without pumping events: a blank prompt must not leave a creation running.
    EXPECT_FALSE(creation.creating());
}
