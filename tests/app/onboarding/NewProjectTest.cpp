/*
 * Drives the new-project sheet's view model with recording callbacks and checks both its live text
 * and the project it writes to disk. A harness supplies a private home, stored defaults and a host
 * whose callbacks note what was opened, toasted and dismissed. Creation runs in the background, so
 * the tests start it, handle events until `creating` drops, and then look at the folder with git
 * and a file search. One harness can make several sheets over the same defaults, which is how
 * carried-over settings and late dismissals are checked.
 */
#include "shell/AppDefaults.h"
#include "tasks/AppIconFinder.h"
#include "AppTestKit.h"
#include "onboarding/IconPreview.h"
#include "onboarding/NewProjectVM.h"
#include "OnboardingKit.h"
#include "platform/Shell.h"
#include "support/Files.h"

#include <QImage>
#include <filesystem>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::onboardingtest;

namespace {

struct SheetHarness {
    testkit::StandinHome home;
    testkit::TempDir dir;
    std::unique_ptr<AppDefaults> defaults = std::make_unique<AppDefaults>("dev.pevra.NewProjectTest");
    std::vector<std::string> opened;
    std::vector<Toast> toasts;
    std::map<int, int> dismissed;  // by sheet

    // The callbacks point into this harness, so it must outlive the sheet and any creation still
    // running. The number is captured by value, which lets a dismissal be traced to the sheet that
    // asked for it.
    std::unique_ptr<NewProjectVM> make(int sheet = 0) {
        NewProjectVM::Host h;
        h.defaults = defaults.get();
        h.open = [this](const std::string& f) { opened.push_back(f); };
        h.toast = [this](Toast t) { toasts.push_back(std::move(t)); };
        h.dismiss = [this, sheet] { ++dismissed[sheet]; };
        h.home = QString::fromStdString(home.home());
        return std::make_unique<NewProjectVM>(h);
    }
    // The order matters: pool work ends first, then the events it queued are handled, then the
    // writes to defaults are awaited. Members are destroyed after this body, so late callbacks
    // still find their vectors.
    ~SheetHarness() {
        GlobalPool::waitIdle(testkit::waitSeconds(60));
        QCoreApplication::processEvents();
        defaults->waitForWrites();
    }
};

// Compares the whole file name at any depth and gives the first match in directory order, which is
// unspecified. A missing root throws instead of giving nullopt.
std::optional<std::string> findFile(const std::string& root, const std::string& name) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().filename() == name) return e.path().string();
    return std::nullopt;
}

// Gives standard output with its trailing newline. The exit status is not looked at, so a failing
// command shows up as a text mismatch in the caller.
std::string git(const std::string& folder, std::vector<std::string> args) {
    Shell::Options o;
    o.cwd = folder;
    return Shell::run("/usr/bin/git", args, o).out;
}

}  // namespace

TEST(NewProjectSheet, ReadyAndTheLinesFollowNameOrganizationAndLocation) {
    SheetHarness h;
    auto vm = h.make();
    const QString home = QString::fromStdString(h.home.home());
    EXPECT_EQ(vm->org(), "com.example");
    EXPECT_EQ(vm->parentFolder(), home + "/Developer");
    // With no name typed yet, the three texts have their own fallbacks: the tile shows "A", the
    // bundle line "YourApp" and the folder "App".
    EXPECT_EQ(vm->previewName(), "A");
    EXPECT_EQ(vm->bundleLine(), "Bundle identifier follows: com.example.YourApp");
    EXPECT_EQ(vm->summary(), "Creates ~/Developer/App, with a git repo and a first commit.");
    EXPECT_FALSE(vm->ready());

    struct Case {
        const char* name;
        const char* org;
        bool ready;
        const char* bundle;
    };
    // The identifier's last part joins the capitalised words, so "my app" gives MyApp. A leading
    // digit gets "App" in front, giving App3dMaps, and "!!" leaves nothing usable, giving App, yet
    // still counts as a name. Blank names and malformed organizations block creation. Spaces
    // around the organization do not block it, but the line shows them as typed.
    const Case cases[] = {
        {"my app", "com.acme", true, "Bundle identifier: com.acme.MyApp"},
        {"3d maps", "com.acme", true, "Bundle identifier: com.acme.App3dMaps"},
        {"   ", "com.acme", false, "Bundle identifier: com.acme.App"},
        {"!!", "com.acme", true, "Bundle identifier: com.acme.App"},
        {"\u00a0Notes\t", " com.acme-labs.x2 ", true, "Bundle identifier:  com.acme-labs.x2 .Notes"},
        {"Notes", "   ", false, "Bundle identifier:    .Notes"},
        {"Notes", "com..acme", false, "Bundle identifier: com..acme.Notes"},
        {"Notes", ".acme", false, "Bundle identifier: .acme.Notes"},
        {"Notes", "com.acme app", false, "Bundle identifier: com.acme app.Notes"},
        {"Notes", "com.acmé", false, "Bundle identifier: com.acmé.Notes"},
        {"Notes\n", "com.acme", true, "Bundle identifier: com.acme.Notes"},
    };
    // One sheet goes through all the cases, so the organization of the last case, "com.acme", is
    // what the defaults hold after the loop.
    for (const auto& c : cases) {
        vm->setName(QString::fromUtf8(c.name));
        vm->setOrg(QString::fromUtf8(c.org));
        EXPECT_EQ(vm->ready(), c.ready) << c.name << " / " << c.org;
        EXPECT_EQ(vm->bundleLine().toStdString(), c.bundle);
    }
    EXPECT_EQ(h.defaults->string("organizationID"), "com.acme") << "stored as typed";
    // A folder outside the home is shown in full, without the "~" used above.
    vm->choose(QUrl::fromLocalFile("/srv/projects"));
    EXPECT_EQ(vm->summary(), "Creates /srv/projects/Notes, with a git repo and a first commit.");
    // An empty URL stands for a cancelled picker and must leave the earlier folder in place.
    vm->choose(QUrl());
    EXPECT_EQ(vm->parentFolder(), "/srv/projects");
    EXPECT_EQ(h.make()->parentFolder(), "/srv/projects") << "the location carries over";
}

TEST(NewProjectSheet, IconIsTheNamesTileAt1024) {
    for (const char* name : {"Cards", "3d maps", "Ωmega"}) {
        auto png = IconPreview::png(name);
        ASSERT_TRUE(png);
        QImage image = QImage::fromData(*png, "PNG");
        ASSERT_EQ(image.size(), QSize(1024, 1024));
        const double hue = AppIconFinder::tileHue(name);
        // Hue is a fraction of a full turn, and `fromHsvF` takes 0 to 1. Dropping the whole part
        // wraps it: 0.95 + 0.08 = 1.03 becomes 0.03.
        double end = hue + 0.08;
        end -= std::floor(end);
        // The top left and bottom right corners carry the two ends of the gradient, so they must
        // be filled too: the tile has no rounded, transparent corners.
        EXPECT_TRUE(apptest::pixelIs(image, 0, 0, QColor::fromHsvF(hue, 0.38, 0.86), 4)) << name;
        EXPECT_TRUE(apptest::pixelIs(image, 1023, 1023, QColor::fromHsvF(end, 0.46, 0.72), 4)) << name;
        EXPECT_EQ(qAlpha(image.pixel(512, 40)), 255);
    }
}

TEST(NewProjectSheet, CreatesTheProjectOnceAndOnlyItsOwnSheetCloses) {
    SheetHarness h;
    auto vm = h.make();
    // None of these nested folders exists, so creation has to make the parents as well.
    const std::string parent = h.dir / "not/yet/there";
    vm->setName("  Field Notes ");
    vm->setOrg("org.birds");
    vm->setInterfaceChoice("UIKit");
    vm->choose(QUrl::fromLocalFile(QString::fromStdString(parent)));
    vm->create();
    // Checked before any event is handled: `create` must mark the sheet busy before it returns,
    // which also turns `ready` off against a second press.
    EXPECT_TRUE(vm->creating());
    EXPECT_FALSE(vm->ready());
    ASSERT_TRUE(pump([&] { return !vm->creating(); }, testkit::waitSeconds(60)));
    ASSERT_EQ(vm->error(), "");
    const std::string folder = parent + "/FieldNotes";
    // Comparing the whole vector also proves that the folder was opened once.
    EXPECT_EQ(h.opened, std::vector<std::string>{folder});
    EXPECT_EQ(h.dismissed[0], 1);
    ASSERT_EQ(h.toasts.size(), 1u);
    EXPECT_EQ(h.toasts[0].title, "Field Notes created");
    EXPECT_EQ(h.toasts[0].subtitle, "Building on the simulator");
    EXPECT_EQ(git(folder, {"rev-list", "--count", "HEAD"}), "1\n");
    auto pbx = findFile(folder, "project.pbxproj");
    ASSERT_TRUE(pbx);
    EXPECT_NE(Files::read(*pbx)->find("org.birds.FieldNotes"), std::string::npos);
    EXPECT_TRUE(findFile(folder, "ViewController.swift")) << "the UIKit sources";
    EXPECT_FALSE(findFile(folder, "ContentView.swift"));
    auto icon = findFile(folder, "AppIcon.png");
    ASSERT_TRUE(icon);
    EXPECT_EQ(QImage(QString::fromStdString(*icon)).size(), QSize(1024, 1024));

    // The same name again: the error, nothing opened, nothing touched.
    const std::string before = git(folder, {"rev-parse", "HEAD"});
    // Name and location are unchanged, so this aims at the folder just made. The equal HEAD below
    // shows that no further commit was added to it.
    vm->create();
    ASSERT_TRUE(pump([&] { return !vm->creating(); }, testkit::waitSeconds(60)));
    EXPECT_EQ(vm->error().toStdString(), folder + " already exists");
    EXPECT_EQ(h.opened.size(), 1u);
    EXPECT_EQ(git(folder, {"rev-parse", "HEAD"}), before);

    // A parent that cannot be made: the file system's words, the sheet left as typed.
    Files::writeAtomically(h.dir / "plain-file", "");
    // A plain file stands where a directory is needed. The wording comes from the system, so the
    // test asks just for some message.
    vm->choose(QUrl::fromLocalFile(QString::fromStdString(h.dir / "plain-file/sub")));
    vm->create();
    ASSERT_TRUE(pump([&] { return !vm->creating(); }, testkit::waitSeconds(60)));
    EXPECT_FALSE(vm->error().isEmpty());
    EXPECT_EQ(vm->name(), "  Field Notes ");

    // A sheet closed during its creation: the project still opens, and a sheet shown since stays.
    auto first = h.make(1);
    first->choose(QUrl::fromLocalFile(QString::fromStdString(parent)));
    first->setName("Late");
    first->setOrg("org.birds");
    first->create();
    // Destroys the view model right after its creation was started. The project must still be
    // reported through the host's callbacks, which belong to the harness.
    first.reset();
    auto second = h.make(2);
    ASSERT_TRUE(pump([&] { return h.opened.size() == 2; }, testkit::waitSeconds(60)));
    // Handles what may be queued behind the opening, so that a late dismissal would be counted
    // before the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.dismissed[1] + h.dismissed[2], 0);
    EXPECT_EQ(h.toasts.back().title, "Late created");
}
