// Re-rendering inside a UIKit app on the stand-in simulator: the template app launched by simctl with
// the runtime inserted, asked by the test as the session's listener.
#include "../simulator/SimTestKit.h"
#include "LinkPeer.h"
#include "TestKit.h"
#include "xcode/ProjectTemplate.h"

using namespace pevra;
using linkpeer::Listener;
using linkpeer::waitLimit;
using nlohmann::json;
using testkit::DeviceSet;
using testkit::StandinHome;
using testkit::TempDir;

TEST(RerenderApp, TemplateAppControllerIsRefreshableAndReCreated) {
    StandinHome home;
    TempDir work;
    DeviceSet devices;
    namespace PT = ProjectTemplate;
    std::string folder = PT::create(PT::Options("Hello App", "com.example", PT::Interface::uiKit), work.path());
    Shell::Options build;
    build.cwd = folder;
    build.timeout = double(waitLimit().count()) / 1000 * 4;
    auto built = Shell::xcrun({"xcodebuild", "build", "-project", folder + "/HelloApp.xcodeproj", "-scheme", "HelloApp",
                               "-destination", "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", work / "dd"},
                              build);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    auto device = devices.addBooted();
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, work / "dd" + "/Build/Products/Debug-iphonesimulator/HelloApp.app"}).ok());

    Listener listener;
    Shell::Options o;
    o.env["SIMCTL_CHILD_DYLD_INSERT_LIBRARIES"] = PEVRA_RUNTIME_LIBRARY;
    o.env["SIMCTL_CHILD_PEVRA_PORT"] = std::to_string(listener.port());
    o.env["SIMCTL_CHILD_PEVRA_TOKEN"] = "00ff";
    ASSERT_TRUE(Shell::xcrun({"simctl", "launch", device.udid, "com.example.HelloApp"}, o).ok());
    ASSERT_TRUE(listener.accept());
    EXPECT_EQ(listener.next()["type"], "hello");

    int id = 0;
    auto ask = [&](json request) {
        request["id"] = ++id;
        listener.write(request.dump() + "\n");
        json reply = listener.next();
        EXPECT_EQ(reply["id"], id) << reply.dump();
        return reply;
    };
    struct Case {
        std::vector<std::string> types;
        bool refreshable;
        std::string why;
    } cases[] = {
        {{"ViewController"}, true, "ViewController can be made fresh"},
        {{"HelloApp.ViewController"}, true, "ViewController can be made fresh"},
        {{"Missing"}, true, "no live instance on screen"},
        // The toolkit's own classes are not the app's.
        {{"UILabel"}, true, "no live instance on screen"},
    };
    for (const auto& c : cases) {
        json reply = ask({{"cmd", "refreshable"}, {"types", c.types}});
        EXPECT_EQ(reply["refreshable"], c.refreshable) << reply.dump();
        EXPECT_EQ(reply["why"], c.why);
    }
    // The template's controller sits in a navigation controller. Twice: the second pass finds the
    // controller the first one put in the stack.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(ask({{"cmd", "rerender"}, {"types", {"ViewController"}}})["detail"],
                  "uikit: ViewController replaced in its navigation stack");
    // Nothing named: the visible app controllers are refreshed.
    EXPECT_EQ(ask({{"cmd", "rerender"}, {"types", json::array()}})["detail"],
              "uikit: ViewController replaced in its navigation stack");
    EXPECT_EQ(ask({{"cmd", "refreshable"}, {"types", {"ViewController"}}})["why"], "ViewController can be made fresh");
    EXPECT_EQ(ask({{"cmd", "screen"}})["orientation"], "portrait");
    Shell::xcrun({"simctl", "terminate", device.udid, "com.example.HelloApp"});
}
