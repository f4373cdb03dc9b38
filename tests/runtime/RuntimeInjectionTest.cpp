// Whole-file injection through the runtime link: a UIKit app built with the engine's build settings
// runs on the stand-in simulator with the runtime inserted; the test is the session's listener and
// sends the images the engine's direct compiler made.
#include "../simulator/SimTestKit.h"
#include "GreeterBuild.h"
#include "LinkPeer.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "platform/Tools.h"
#include "source/SourceModel.h"
#include "source/ThunkEmitter.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "TestKit.h"

#include <poll.h>
#include <set>

using namespace pevra;
using linkpeer::Listener;
using linkpeer::waitLimit;
using nlohmann::json;

namespace {

std::string fixture(const std::string& path) { return *Files::read(pevra::testkit::fixturesDir() + "/" + path); }

/// The app's printed lines, read from `simctl launch --console`.
class Console {
public:
    explicit Console(std::shared_ptr<Subprocess> child) : child_(std::move(child)) {}
    ~Console() {
        if (child_->isRunning()) child_->terminateThenKill();
    }
    /// Reads lines until one equals `line`; false when none came in time.
    bool waitFor(const std::string& line) {
        auto end = std::chrono::steady_clock::now() + waitLimit();
        for (;;) {
            size_t nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string got = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                last_ = got;
                seen_.insert(got);
                if (got == line) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{child_->stdoutFd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
            char chunk[4096];
            ssize_t n = ::read(child_->stdoutFd(), chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, size_t(n));
        }
    }
    const std::string& last() const { return last_; }
    bool seen(const std::string& line) const { return seen_.count(line) > 0; }

private:
    std::shared_ptr<Subprocess> child_;
    std::string buffer_, last_;
    std::set<std::string> seen_;
};

}  // namespace

TEST(RuntimeInjection, EarlyImageThenInjectionsOverTheLink) {
    testkit::GreeterBuild app({}, {{"Greeter/App.swift", fixture("runtime/CounterApp.swift")},
                                   {"Greeter/ContentModel.swift", fixture("injection/ContentModel.swift")}});
    const std::string source = app.folder + "/Greeter/ContentModel.swift";
    const std::string original = *Files::read(source);
    auto image = [&](int id, const std::string& label) {
        Files::writeAtomically(source, Text::replacingAll(original, "label-1", label));
        FileInjection::CompileRequest request;
        request.files = {source};
        const std::string dir = app.state + "/thunks/" + std::to_string(id);
        Files::createDirectories(dir);
        auto result = FileInjection::compile(request, app.module("Greeter"), dir, id);
        Files::writeAtomically(source, original);
        return result.dylib;
    };
    const std::string early = image(1, "label-2"), first = image(2, "label-3"), second = image(3, "label-4");
    // Plain libraries for "inject": one that loads, one that needs a symbol nobody defines.
    auto library = [&](const std::string& name, const std::string& code) {
        const std::string c = app.state + "/thunks/" + name + ".c", so = app.state + "/thunks/" + name + ".so";
        Files::writeAtomically(c, code);
        auto r = Shell::run("/usr/bin/cc", {"-shared", "-fPIC", "-o", so, c});
        EXPECT_EQ(r.status, 0) << r.err;
        return so;
    };
    // A replacement library as a saved edit makes one: the thunk emitter's source, built directly.
    const std::string thunkDir = app.state + "/thunks/5";
    const std::string thunkLibrary = thunkDir + "/PevraThunk5-Greeter.dylib";
    {
        SourceModel model(Text::replacingAll(original, "label-1", "label-5"), source);
        std::vector<DeclInfo> replace;
        for (const auto& d : model.decls)
            if (d.kind == DeclInfo::Kind::function && d.typePath == "Counter" && d.name.rfind("label", 0) == 0)
                replace.push_back(d);
        ASSERT_EQ(replace.size(), 1u);
        Files::createDirectories(thunkDir);
        const std::string thunk = thunkDir + "/ContentModel.thunk.swift";
        Files::writeAtomically(thunk, ThunkEmitter(model, "Greeter").emit(replace, {}));
        DirectJobs::buildLibrary({thunk}, app.module("Greeter"), "PevraThunk5_Greeter", thunkLibrary, thunkDir,
                                 app.warmup());
    }
    const std::string plain = library("plain", "int pevra_test_plain(void) { return 1; }\n");
    const std::string needy = library("needy", "extern int pevra_test_nowhere(void);\n"
                                               "int pevra_test_needy(void) { return pevra_test_nowhere(); }\n");

    testkit::DeviceSet devices;
    auto device = devices.addBooted();
    const std::string bundle = app.work / "DerivedData/Build/Products/Debug-iphonesimulator/Greeter.app";
    auto installed = Shell::xcrun({"simctl", "install", device.udid, bundle});
    ASSERT_TRUE(installed.ok()) << installed.err;

    Listener listener;
    Subprocess::Options o;
    o.executable = Tools::path("/usr/bin/xcrun");
    o.arguments = {"simctl", "launch", "--console", device.udid, "com.example.greeter"};
    o.environment = Shell::environment();
    o.environment["SIMCTL_CHILD_DYLD_INSERT_LIBRARIES"] = pevra::testkit::built(PEVRA_RUNTIME_LIBRARY);
    o.environment["SIMCTL_CHILD_PEVRA_PORT"] = std::to_string(listener.port());
    o.environment["SIMCTL_CHILD_PEVRA_TOKEN"] = "ab";
    o.environment["SIMCTL_CHILD_PEVRA_STATE_DIRS"] = json::array({app.state}).dump();
    o.environment["SIMCTL_CHILD_PEVRA_PRELOAD"] =
        json::array({json{{"path", early}, {"contexts", {"Greeter.Counter.label"}}}}).dump();
    o.stderrPath = "/dev/null";
    Console console(Subprocess::spawn(o));

    ASSERT_TRUE(listener.accept());
    auto hello = listener.next();
    EXPECT_EQ(hello["type"], "hello");
    ASSERT_EQ(hello["preloaded"].size(), 1u) << hello.dump();
    EXPECT_EQ(hello["preloaded"][0]["ok"], true) << hello.dump();
    EXPECT_GT(hello["preloaded"][0]["rebound"].get<int>(), 0) << hello.dump();
    // The early image is in force from the first value the app prints.
    ASSERT_TRUE(console.waitFor("value=label-2")) << console.last();
    EXPECT_EQ(console.seen("value=label-1"), false);

    int id = 0;
    for (const auto& [dylib, label] : std::vector<std::pair<std::string, std::string>>{{first, "label-3"}, {second, "label-4"}}) {
        listener.write(json{{"cmd", "inject_file"}, {"id", ++id}, {"path", dylib}, {"contexts", {"Greeter.Counter.label"}}}.dump() + "\n");
        auto reply = listener.next();
        EXPECT_EQ(reply["id"], id);
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(reply["symbols"], 1) << reply.dump();
        EXPECT_EQ(reply["detail"].get<std::string>().rfind("rebound ", 0), 0u) << reply.dump();
        EXPECT_TRUE(console.waitFor("value=" + label)) << console.last();
    }

    listener.write(json{{"cmd", "inject"}, {"id", 9}, {"path", thunkLibrary}}.dump() + "\n");
    auto replaced = listener.next();
    EXPECT_EQ(replaced["ok"], true) << replaced.dump();
    EXPECT_TRUE(console.waitFor("value=label-5")) << console.last();

    listener.write(json{{"cmd", "inject"}, {"id", 10}, {"path", plain}}.dump() + "\n");
    auto loaded = listener.next();
    EXPECT_EQ(loaded["ok"], true) << loaded.dump();
    EXPECT_TRUE(loaded["loadMs"].is_number_integer()) << loaded.dump();
    listener.write(json{{"cmd", "inject"}, {"id", 11}, {"path", needy}}.dump() + "\n");
    auto missing = listener.next();
    EXPECT_EQ(missing["ok"], false) << missing.dump();
    EXPECT_TRUE(DirectJobs::missingSymbol(missing.value("error", ""))) << missing.dump();
    // The kind crosses as a code beside the words.
    EXPECT_EQ(missing.value("errorKind", -1), 1) << missing.dump();
}
