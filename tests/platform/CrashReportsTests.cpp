/*
 * Checks how the text of a crash report becomes a short summary, and which report in the user's
 * log folder is picked as the latest. realCrash() and cacheCrash() build the two kinds of report,
 * a header line followed by a JSON body. summarize() is first compared with literal text; the
 * folder tests then use its result as the expected value for latest(). Those tests must point HOME
 * at a temporary folder before calling latest(), because the reports are looked up below it.
 */
#include "platform/CrashReports.h"
#include "TestKit.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

using namespace pevra;

namespace {

// The closing newline matters: the body begins after the first line break, and text without one
// yields only the fallback line.
const char* kHeader = "{\"app_name\":\"MyApp\",\"bug_type\":\"309\"}\n";

// The body goes past several limits at once: four messages where the summary keeps three, a first
// thread that is not the triggered one, and image indexes 7 and -1 where only 0 and 1 exist.
std::string realCrash() {
    return std::string(kHeader) + R"({
  "exception": {"type": "EXC_CRASH", "signal": "SIGABRT"},
  "termination": {"indicator": "Abort trap: 6"},
  "asi": {"libswiftCore.dylib": ["Fatal error: Index out of range", "second", "third", "fourth"]},
  "threads": [{"frames": [{"imageIndex": 0, "symbol": "ignored"}]},
              {"triggered": true, "frames": [
                 {"imageIndex": 1, "imageOffset": 100, "symbol": "ContentView.body.getter"},
                 {"imageIndex": 7, "imageOffset": 4660},
                 {"imageIndex": -1}]}],
  "usedImages": [{"name": "libsystem_kernel.dylib"}, {"name": "MyApp"}]
})";
}

// The body never mentions getDyldCache, yet its summary must still be recognised as a simulator
// cache crash.
std::string cacheCrash() {
    return std::string(kHeader) + R"({
  "exception": {"type": "EXC_BAD_ACCESS", "signal": "SIGSEGV", "subtype": "KERN_INVALID_ADDRESS"},
  "threads": [{"triggered": true, "frames": [{"imageIndex": 0, "symbol": "_dyld_sim_prepare"}]}],
  "usedImages": [{"name": "dyld_sim"}]
})";
}

// Sets access and modification time together. It works in whole seconds, so a stamp can be off by
// a fraction of a second; the ages of 3 and 6 used below leave room for that.
void setAge(const std::string& path, double secondsAgo) {
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now) - static_cast<time_t>(secondsAgo);
    utimbuf times{t, t};
    ::utime(path.c_str(), &times);
}

}  // namespace

TEST(CrashReports, SummarizeReadsTheBody) {
    auto s = CrashReports::summarize(realCrash(), "/r/MyApp-1.ips");
    // Only the triggered thread shows up, so "ignored" is absent. An index outside usedImages
    // prints "?", and a frame without a symbol prints its offset in hex: 4660 becomes 0x1234, and
    // a missing offset becomes 0x0.
    EXPECT_EQ(s,
              "EXC_CRASH SIGABRT\n"
              "Abort trap: 6\n"
              "Fatal error: Index out of range\nsecond\nthird\n"
              "  MyApp  ContentView.body.getter\n"
              "  ?  +0x1234\n"
              "  ?  +0x0\n"
              "report: /r/MyApp-1.ips");
}

TEST(CrashReports, SummarizeEdgeForms) {
    // Without a usable body (no line break, no JSON, or JSON that is not an object) the result is
    // one line with the path, worded differently from the "report:" line of a parsed body.
    EXPECT_EQ(CrashReports::summarize("no newline at all", "/p"), "crash report: /p");
    EXPECT_EQ(CrashReports::summarize("header\nnot json", "/p"), "crash report: /p");
    EXPECT_EQ(CrashReports::summarize("header\n[1,2]", "/p"), "crash report: /p");
    // A body nested deeper than any report is no report (parsing it would exhaust the stack).
    EXPECT_EQ(CrashReports::summarize("h\n" + std::string(100000, '[') + std::string(100000, ']'), "/p"), "crash report: /p");
    // No threads or images: no frames; no exception: no exception line.
    EXPECT_EQ(CrashReports::summarize("h\n{\"termination\":{\"indicator\":\"x\"}}", "/p"), "x\nreport: /p");
    // An empty exception still gives its (empty) line.
    EXPECT_EQ(CrashReports::summarize("h\n{\"exception\":{}}", "/p"), "\nreport: /p");
    // Twenty frames give twelve lines.
    std::string frames;
    // The comma goes before every frame but the first, which keeps the array valid JSON.
    for (int i = 0; i < 20; ++i) frames += std::string(i ? "," : "") + "{\"imageIndex\":0,\"symbol\":\"f\"}";
    auto s = CrashReports::summarize("h\n{\"threads\":[{\"frames\":[" + frames + "]}],\"usedImages\":[{\"name\":\"A\"}]}", "/p");
    // Twelve frame lines end in a line break each and the closing "report:" line has none, so the
    // count equals the frame limit. The lone thread is not marked triggered, yet its frames are
    // used.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 12);
}

TEST(CrashReports, FramesOnlyFromArraysOfObjects) {
    const std::string good = R"({"frames":[{"imageIndex":0,"symbol":"f"}]})";
    // One element of the wrong type rejects the whole array, even beside a good one. An empty
    // image list is still valid: the frame is then printed with "?" for its image.
    struct Case { std::string threads, images; bool frames; } cases[] = {
        {"[" + good + "]", R"([{"name":"A"}])", true},
        {"[" + good + ", 5]", R"([{"name":"A"}])", false},
        {"[" + good + "]", R"([{"name":"A"}, "B"])", false},
        {R"([{"frames":[{"imageIndex":0,"symbol":"f"}, 5]}])", R"([{"name":"A"}])", false},
        {R"([{"frames":[null]}])", R"([{"name":"A"}])", false},
        {R"([{"frames":{"0":{"symbol":"f"}}}])", R"([{"name":"A"}])", false},
        {"[]", R"([{"name":"A"}])", false},
        {"[" + good + "]", "[]", true},
    };
    for (const auto& c : cases) {
        auto s = CrashReports::summarize("h\n{\"threads\":" + c.threads + ",\"usedImages\":" + c.images + "}", "/p");
        EXPECT_EQ(s.find("  f") != std::string::npos, c.frames) << c.threads << " " << c.images << " -> " << s;
        // Losing the frames must not lose the summary: the body was still an object, so the path
        // line remains.
        EXPECT_TRUE(s.ends_with("report: /p")) << s;
    }
}

TEST(CrashReports, SimulatorCacheCrashNeedsBothWords) {
    EXPECT_TRUE(CrashReports::isSimulatorCacheCrash("x dyld_sim y getDyldCache"));
    EXPECT_TRUE(CrashReports::isSimulatorCacheCrash(CrashReports::summarize(cacheCrash(), "/p")));
    EXPECT_FALSE(CrashReports::isSimulatorCacheCrash("getDyldCache only"));
    EXPECT_FALSE(CrashReports::isSimulatorCacheCrash("dyld_sim only"));
}

TEST(CrashReports, LatestPicksTheLastRealCrash) {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    env.set("HOME", home.path());
    // Taken before any report is written, so the reports count as recent until setAge moves them
    // back.
    auto now = std::chrono::system_clock::now();
    EXPECT_FALSE(CrashReports::latest("MyApp", now));  // no folder

    std::string dir = "Library/Logs/DiagnosticReports/";
    // The real crash is the oldest of four, so latest() has to step back over three newer cache
    // crashes to reach it. The later MyAppTests file shows that sharing the start of the name is
    // not enough.
    auto real = home.write(dir + "MyApp-2026-12-13-100000.ips", realCrash());
    home.write(dir + "MyApp-2026-12-13-100001.ips", cacheCrash());
    home.write(dir + "MyApp-2026-12-13-100002.ips", cacheCrash());
    auto newest = home.write(dir + "MyApp-2026-12-13-100003.ips", cacheCrash());
    home.write(dir + "MyAppTests-2026-12-13-100009.ips", realCrash());  // another process

    auto got = CrashReports::latest("MyApp", now);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, CrashReports::summarize(realCrash(), real) +
                        "\n(later launches died in dyld_sim: the simulator refuses an app that keeps crashing)");

    // The newest is a real crash: returned as it is.
    auto fresh = home.write(dir + "MyApp-2026-12-13-100004.ips", realCrash());
    EXPECT_EQ(*CrashReports::latest("MyApp", now), CrashReports::summarize(realCrash(), fresh));
    ::unlink(fresh.c_str());

    // Three seconds before `after` still counts; six seconds before does not.
    setAge(real, 6);
    // Ages the three cache crashes 100001 to 100003 to just inside the limit; the real one, at six
    // seconds, has dropped out.
    for (int i = 1; i <= 3; ++i) setAge(home.path() + "/" + dir + "MyApp-2026-12-13-10000" + std::to_string(i) + ".ips", 3);
    got = CrashReports::latest("MyApp", now);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, CrashReports::summarize(cacheCrash(), newest));  // only cache crashes left: newest, no note
}

TEST(CrashReports, SixCacheCrashesGiveTheNewestWithoutNote) {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    env.set("HOME", home.path());
    std::string dir = "Library/Logs/DiagnosticReports/";
    // Here the real crash lies behind six newer cache crashes. Stepping back over three finds it
    // in the test above, but over six it does not, so the search has a bounded depth and falls
    // back to the newest report.
    home.write(dir + "App-0.ips", realCrash());
    std::string last;
    for (int i = 1; i <= 6; ++i) last = home.write(dir + "App-" + std::to_string(i) + ".ips", cacheCrash());
    EXPECT_EQ(*CrashReports::latest("App", std::chrono::system_clock::now()), CrashReports::summarize(cacheCrash(), last));
}
