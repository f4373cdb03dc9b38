// Re-rendering inside a UIKit app on the stand-in simulator: the template app (its controller in a
// navigation controller), changed per case, launched by simctl with the runtime inserted and asked by
// the test as the session's listener.
#include "../simulator/SimTestKit.h"
#include "LinkPeer.h"
#include "TestKit.h"
#include "simulator/ScreenshotDiff.h"
#include "xcode/ProjectTemplate.h"

#include <filesystem>

using namespace pevra;
using linkpeer::Listener;
using linkpeer::waitLimit;
using nlohmann::json;
using testkit::DeviceSet;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

struct Variant {
    std::string name;
    /// Replacements in the template's sources: file, text, new text.
    std::vector<std::array<std::string, 3>> edits;
    std::string refreshableWhy;
    bool refreshable;
    std::string detail;
    /// Further re-renders: types, detail.
    std::vector<std::pair<json, std::string>> more = {};
    /// The detail with no type named, when it differs.
    std::string noneNamed = "";
};

}  // namespace

TEST(RerenderApp, TemplateAppControllers) {
    const std::string classLine = "class ViewController: UIViewController {\n";
    const Variant variants[] = {
        {"plain", {}, "ViewController can be made fresh", true, "uikit: ViewController replaced in its navigation stack"},
        {"reloads",
         {{"ViewController.swift", classLine, classLine + "    func pevraReload() { view.backgroundColor = .red }\n"}},
         "ViewController refreshes itself", true, "uikit: ViewController refreshed itself"},
        {"custom init",
         {{"ViewController.swift", classLine,
           classLine + "    init(greeting: String) { super.init(nibName: nil, bundle: nil) }\n"
                       "    required init?(coder: NSCoder) { fatalError() }\n"},
          {"SceneDelegate.swift", "ViewController()", "ViewController(greeting: \"hi\")"}},
         "ViewController sits under the app's shell root and can't be re-created", false,
         "uikit: ViewController rebuilt in place (custom init, so it can't be made fresh)"},
        {"app container",
         {{"ViewController.swift", classLine, "final class Inner: UIViewController {}\n" + classLine},
          {"ViewController.swift", "        view.backgroundColor = .systemBackground\n",
           "        view.backgroundColor = .systemBackground\n"
           "        let inner = Inner()\n"
           "        addChild(inner)\n"
           "        view.addSubview(inner.view)\n"
           "        inner.didMove(toParent: self)\n"}},
         // With nothing named both are visible: the child comes after its container was replaced and
         // the stack let go of both, and is covered by it.
         "ViewController can be made fresh", true, "uikit: ViewController replaced in its navigation stack",
         {{json{"Inner", "ViewController"}, "uikit: ViewController replaced in its navigation stack"}}},
        {"classic split",
         {{"SceneDelegate.swift", "window.rootViewController = UINavigationController(rootViewController: ViewController())",
           "let split = UISplitViewController()\n"
           "        split.viewControllers = [ViewController(), UIViewController()]\n"
           "        window.rootViewController = split"}},
         "ViewController can be made fresh", true, "uikit: ViewController replaced in its split view"},
        {"presented",
         {{"ViewController.swift", classLine,
           "final class Sheet: UIViewController {}\n" + classLine +
               "    static var shown = false\n"
               "    override func viewDidAppear(_ animated: Bool) {\n"
               "        super.viewDidAppear(animated)\n"
               "        if !Self.shown { Self.shown = true; present(Sheet(), animated: false) }\n"
               "    }\n"}},
         "ViewController can be made fresh", true, "uikit: ViewController replaced in its navigation stack",
         // Presented again after the reply; the next pass finds the new one presented.
         {{json{"Sheet"}, "uikit: Sheet presented again"}, {json{"Sheet"}, "uikit: Sheet presented again"}},
         "uikit: ViewController replaced in its navigation stack; Sheet presented again"},
        {"tabs and a table",
         {{"ViewController.swift", classLine,
           "final class Cell: UITableViewCell {}\n"
           "final class ListController: UIViewController, UITableViewDataSource {\n"
           "    let table = UITableView()\n"
           "    override func viewDidLoad() {\n"
           "        super.viewDidLoad()\n"
           "        table.frame = view.bounds\n"
           "        table.register(Cell.self, forCellReuseIdentifier: \"c\")\n"
           "        table.dataSource = self\n"
           "        view.addSubview(table)\n"
           "    }\n"
           "    func tableView(_ t: UITableView, numberOfRowsInSection s: Int) -> Int { 3 }\n"
           "    func tableView(_ t: UITableView, cellForRowAt i: IndexPath) -> UITableViewCell {\n"
           "        t.dequeueReusableCell(withIdentifier: \"c\", for: i)\n"
           "    }\n"
           "}\n" + classLine},
          {"SceneDelegate.swift", "window.rootViewController = UINavigationController(rootViewController: ViewController())",
           "let tabs = UITabBarController()\n"
           "        tabs.viewControllers = [UINavigationController(rootViewController: ViewController()), ListController()]\n"
           "        tabs.selectedIndex = 1\n"
           "        window.rootViewController = tabs"}},
         // The first tab's controller has no view loaded: nothing touched, so the visible list is reloaded.
         "no live instance on screen", true, "uikit: reloaded 1 visible list(s)",
         {{json{"Cell"}, "uikit: reloaded 1 list(s), uikit: refreshed 3 live view(s) in place"},
          {json{"ListController"}, "uikit: ListController replaced in its tab bar"}}},
    };
    StandinHome home;
    DeviceSet devices;
    auto device = devices.addBooted();
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        TempDir work;
        namespace PT = ProjectTemplate;
        std::string folder = PT::create(PT::Options("Hello App", "com.example", PT::Interface::uiKit), work.path());
        for (const auto& [file, from, to] : v.edits) {
            const std::string path = folder + "/HelloApp/" + file;
            auto text = Files::read(path);
            ASSERT_TRUE(text && text->find(from) != std::string::npos) << path;
            Files::writeAtomically(path, Text::replacingAll(*text, from, to));
        }
        Shell::Options build;
        build.cwd = folder;
        build.timeout = double(waitLimit().count()) / 1000 * 4;
        auto built = Shell::xcrun({"xcodebuild", "build", "-project", folder + "/HelloApp.xcodeproj", "-scheme",
                                   "HelloApp", "-destination", "platform=iOS Simulator,name=iPhone 16",
                                   "-derivedDataPath", work / "dd"},
                                  build);
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid,
                                  work / "dd" + "/Build/Products/Debug-iphonesimulator/HelloApp.app"})
                        .ok());

        Listener listener;
        Shell::Options o = linkpeer::linkedLaunch(listener);
        ASSERT_TRUE(Shell::xcrun({"simctl", "launch", device.udid, "com.example.HelloApp"}, o).ok());
        ASSERT_TRUE(listener.accept());
        EXPECT_EQ(listener.next()["type"], "hello");

        auto ask = [&](json request) { return listener.ask(std::move(request)); };
        for (const auto& name : {"ViewController", "HelloApp.ViewController"}) {
            json reply = ask({{"cmd", "refreshable"}, {"types", {name}}});
            EXPECT_EQ(reply["refreshable"], v.refreshable) << reply.dump();
            EXPECT_EQ(reply["why"], v.refreshableWhy);
        }
        // Types with no live instance: unknown names and the toolkit's own classes.
        for (const auto& name : {"Missing", "UILabel"})
            EXPECT_EQ(ask({{"cmd", "refreshable"}, {"types", {name}}})["why"], "no live instance on screen");
        // Twice: the second pass finds what the first one left; then with nothing named, the visible app
        // controllers are refreshed.
        for (const json& types : {json{"ViewController"}, json{"ViewController"}, json::array()})
            EXPECT_EQ(ask({{"cmd", "rerender"}, {"types", types}})["detail"],
                      types.empty() && !v.noneNamed.empty() ? v.noneNamed : v.detail);
        for (const auto& [types, detail] : v.more) EXPECT_EQ(ask({{"cmd", "rerender"}, {"types", types}})["detail"], detail);
        // Unchanged afterwards; with tabs, the first tab is still not shown (the selected tab was kept).
        EXPECT_EQ(ask({{"cmd", "refreshable"}, {"types", {"ViewController"}}})["why"], v.refreshableWhy);
        EXPECT_EQ(ask({{"cmd", "screen"}})["orientation"], "1");
        Shell::xcrun({"simctl", "terminate", device.udid, "com.example.HelloApp"});
    }
}

// SwiftUI content in an app with its own delegate: a new body loaded into the running app shows once
// the debug-replaceable views are told to re-evaluate (the preview host serves only SwiftUI's own
// lifecycle).
TEST(RerenderApp, SwiftUIBodyChangeShowsAfterInvalidation) {
    StandinHome home;
    TempDir work, state;
    DeviceSet devices;
    namespace PT = ProjectTemplate;
    std::string folder = PT::create(PT::Options("Hello App", "com.example", PT::Interface::uiKit), work.path());
    auto edit = [&](const std::string& file, const std::string& from, const std::string& to) {
        const std::string path = folder + "/HelloApp/" + file;
        auto text = Files::read(path);
        ASSERT_TRUE(text && text->find(from) != std::string::npos) << path;
        Files::writeAtomically(path, Text::replacingAll(*text, from, to));
    };
    const std::string body = "struct Greeting: View {\n    var title: some View { Text(\"Version 1\") }\n"
                             "    var body: some View {\n        VStack(spacing: 0) { title; Color.blue }\n    }\n}\n";
    edit("ViewController.swift", "class ViewController", "import SwiftUI\n\n" + body + "\nclass ViewController");
    edit("SceneDelegate.swift", "import UIKit", "import SwiftUI\nimport UIKit");
    edit("SceneDelegate.swift", "UINavigationController(rootViewController: ViewController())",
         "UIHostingController(rootView: Greeting())");
    Shell::Options o;
    o.cwd = folder;
    o.timeout = double(waitLimit().count()) / 1000 * 4;
    auto built = Shell::xcrun({"xcodebuild", "build", "-project", folder + "/HelloApp.xcodeproj", "-scheme", "HelloApp",
                               "-destination", "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", work / "dd",
                               "OTHER_SWIFT_FLAGS=-Xfrontend -enable-implicit-dynamic",
                               "OTHER_LDFLAGS=-Xlinker --export-dynamic"},
                              o);
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    // The new body, compiled against the app's module the way a reload compiles a changed file.
    std::string module;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work / "dd"))
        if (e.path().filename() == "HelloApp.swiftmodule" && !e.is_directory()) module = e.path().parent_path().string();
    ASSERT_FALSE(module.empty());
    Files::writeAtomically(state / "Greeting.swift", "import SwiftUI\n@testable import HelloApp\n\nextension Greeting {\n"
                                                  "    @_dynamicReplacement(for: body)\n    var patchedBody: some View {\n"
                                                  "        VStack(spacing: 0) { title; Text(\"Version 2\"); Color.red }\n"
                                                  "    }\n}\n");
    std::string sdk = Shell::xcrun({"--sdk", "iphonesimulator", "--show-sdk-path"}).out;
    while (!sdk.empty() && sdk.back() == '\n') sdk.pop_back();
    auto compile = [&](const std::string& name) {
        const std::string library = state / ("PevraInject" + name + ".so");
        auto compiled = Shell::xcrun({"swiftc", "-emit-library", "-module-name", name + "Patch", "-Xfrontend",
                                      "-enable-implicit-dynamic", "-Onone", "-I", module, "-I", sdk + "/usr/lib/swift",
                                      "-L", sdk + "/usr/lib", "-o", library, state / (name + ".swift")},
                                     o);
        EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;
        return library;
    };
    const std::string patch = compile("Greeting");
    // A view that gained a stored property, as its fresh copy under a new name, built by the title:
    // the title's type changes, and with it the type of the body that shows the title.
    Files::writeAtomically(state / "Badge.swift",
                           "import SwiftUI\n@testable import HelloApp\n\n"
                           "struct Badge__pevra3: View {\n    var word = \"Fresh\"\n    var count = 3\n"
                           "    var body: some View { Text(\"\\(word) \\(count)\") }\n}\n"
                           "typealias Badge = Badge__pevra3\n\n"
                           "extension Greeting {\n    @_dynamicReplacement(for: title)\n"
                           "    var badgedTitle: some View { Badge() }\n}\n");
    const std::string badged = compile("Badge");
    ASSERT_FALSE(HasFailure());

    auto device = devices.addBooted();
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid,
                              work / "dd" + "/Build/Products/Debug-iphonesimulator/HelloApp.app"})
                    .ok());
    Listener listener;
    Shell::Options launch = linkpeer::linkedLaunch(listener, state.path());
    ASSERT_TRUE(Shell::xcrun({"simctl", "launch", device.udid, "com.example.HelloApp"}, launch).ok());
    ASSERT_TRUE(listener.accept());
    ASSERT_EQ(listener.next()["type"], "hello");
    auto ask = [&](json request) { return listener.ask(std::move(request)); };
    auto shows = [&](const std::string& text) {
        return testkit::eventually([&] { return ask({{"cmd", "describe"}}).dump().find(text) != std::string::npos; },
                                   double(waitLimit().count()) / 1000);
    };
    ASSERT_TRUE(shows("Version 1"));
    const std::string before = state / "before.png", after = state / "after.png";
    ASSERT_TRUE(Shell::xcrun({"simctl", "io", device.udid, "screenshot", before}).ok());

    json injected = ask({{"cmd", "inject"}, {"path", patch}});
    EXPECT_EQ(injected["ok"], true) << injected.dump();
    EXPECT_EQ(injected["detail"], "swiftui: invalidated views in 1 host(s)") << injected.dump();
    EXPECT_TRUE(shows("Version 2"));
    // Blue turned red over most of the screen; the frame may follow the reply.
    double changed = 0;
    testkit::eventually(
        [&] {
            Shell::xcrun({"simctl", "io", device.udid, "screenshot", after});
            changed = ScreenshotDiff::compare(before, after, 24).differentPercent;
            return changed > 40;
        },
        double(waitLimit().count()) / 1000);
    EXPECT_GT(changed, 40);

    // The new types are read as such, by the conformance and by the body that was not replaced: the
    // copy's stored values show where the old type was drawn.
    injected = ask({{"cmd", "inject"}, {"path", badged}});
    EXPECT_EQ(injected["ok"], true) << injected.dump();
    EXPECT_GT(injected.value("associatedTypes", 0), 0) << injected.dump();
    EXPECT_GT(injected.value("typeNames", 0), 0) << injected.dump();
    EXPECT_TRUE(shows("Fresh 3")) << ask({{"cmd", "describe"}}).dump();
    EXPECT_TRUE(shows("Version 2"));
    EXPECT_EQ(ask({{"cmd", "describe"}}).dump().find("Version 1"), std::string::npos);
    EXPECT_EQ(ask({{"cmd", "ping"}})["ok"], true);
    Shell::xcrun({"simctl", "terminate", device.udid, "com.example.HelloApp"});
}
