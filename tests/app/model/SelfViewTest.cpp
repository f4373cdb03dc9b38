/*
 * Checks how the running app reports on itself: a diagnostic object, a picture of its window and a
 * recording of it. Most tests send an op through the harness and compare the JSON reply; the
 * picture tests also call SelfPicture::take and SelfView::grab directly. SelfView gets its picture
 * taker and its recorder as static hooks, so the tests that set one clear it again before they
 * end. The diagnostic tests compare key names and value types as a whole, both with and without a
 * project.
 */
#include "AppModelKit.h"
#include "model/SelfPicture.h"
#include "model/SelfView.h"
#include "tasks/TaskVM.h"
#include "platform/Paths.h"
#include "support/Files.h"

#include <QImage>
#include <fmt/format.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <filesystem>

using namespace pevra;
using namespace pevra::modeltest;
namespace fs = std::filesystem;

namespace {

// Floating-point numbers and null both come out as "other", which no entry of diagTypes expects,
// so a value that turns null fails the comparison.
const char* typeName(const JSONValue& v) {
    if (v.is_boolean()) return "bool";
    if (v.is_number_integer()) return "int";
    if (v.is_string()) return "string";
    if (v.is_array()) return "array";
    if (v.is_object()) return "object";
    return "other";
}

std::map<std::string, std::string> types(const JSONValue& d) {
    std::map<std::string, std::string> out;
    for (auto it = d.begin(); it != d.end(); ++it) out[it.key()] = typeName(it.value());
    return out;
}

// Compared as a whole map with the reply, so a missing key, an extra key and a changed type all
// fail. A new key in the diag reply needs an entry here.
const std::map<std::string, std::string> diagTypes = {
    {"ok", "bool"},          {"projects", "array"},     {"selectedProject", "string"}, {"selectedTask", "string"},
    {"tasks", "array"},      {"liveStreaming", "bool"}, {"previewMode", "string"},     {"framebuffer", "string"},
    {"attach", "string"},    {"phoneTicks", "int"},     {"phoneDamages", "int"},       {"bundle", "string"},
    {"version", "string"},   {"phoneColumn", "string"}, {"windows", "int"},            {"mainThread", "object"},
    {"seen", "object"},      {"agent", "object"},       {"console", "array"},
};

}  // namespace

TEST(SelfView, DiagWithNoProjectHasEveryKeyEmpty) {
    ModelHarness h;
    h.make();
    auto d = h.ask({{"op", "diag"}});
    // Without a project the keys are all still present with their usual types; only the values are
    // empty.
    EXPECT_EQ(types(d), diagTypes);
    EXPECT_EQ(d["projects"], JSONValue::array());
    EXPECT_EQ(d["tasks"], JSONValue::array());
    EXPECT_EQ(d["selectedProject"], "");
    EXPECT_EQ(d["selectedTask"], "");
    EXPECT_EQ(d["agent"], JSONValue::object());
    EXPECT_EQ(d["console"], JSONValue::array());
    EXPECT_EQ(d["attach"], "not attached");
    // The main thread entry is an object even when its watch is off, and then holds just this
    // flag.
    EXPECT_EQ(d["mainThread"], (JSONValue{{"enabled", false}}));
    EXPECT_EQ(d["seen"].size(), 4u);
}

TEST(SelfView, DiagOfTheSelectedTaskCutsTitlesAndKeepsTheLastTwelveLogLines) {
    ModelHarness h;
    // Forty characters, ten more than the reply keeps of a title.
    auto one = tasktest::record(std::string(40, 'T'));
    std::string a = h.project("shop", {one});
    h.defaults->set("recentProjects", JSONValue{a});
    h.make();
    ASSERT_TRUE(h.loaded());
    h.model->projects().selectedProject()->select(one.id);
    ASSERT_TRUE(h.model->projects().task());
    auto& run = static_cast<tasktest::ScriptedRunner&>(h.model->projects().task()->runner());
    auto& chat = static_cast<tasktest::ScriptedConversation&>(h.model->projects().task()->chat());
    // These scripted values come back in the agent object: running as it is, the trace rows as
    // lastTurn.
    chat.running = true;
    chat.traceRows = {"spawn 10 ms"};
    run.facts_.schemes = 2;
    run.facts_.prepareError = "no scheme";

    // One log shorter than the limit of twelve lines and one far longer: 5 entries give 5 lines,
    // 300 give 12.
    for (size_t entries : {5u, 300u}) {
        run.facts_.log.clear();
        for (size_t i = 0; i < entries; ++i)
            run.facts_.log.emplace_back(QDateTime::currentDateTime(), "line " + std::to_string(i) + std::string(200, 'x'));
        auto d = h.ask({{"op", "diag"}});
        EXPECT_EQ(types(d), diagTypes);
        ASSERT_EQ(d["console"].size(), std::min<size_t>(entries, 12));
        const auto last = d["console"].back().get<std::string>();
        EXPECT_NE(last.find("  line " + std::to_string(entries - 1)), std::string::npos) << last;
        EXPECT_EQ(QString::fromStdString(last.substr(last.find("  line") + 2)).size(), 160);
        // The braces make this an array with one name, in line with the "array" type checked
        // above.
        EXPECT_EQ(d["projects"], JSONValue{"shop"});
        EXPECT_EQ(d["selectedProject"], "shop");
        ASSERT_EQ(d["tasks"].size(), 1u);
        const auto& t = d["tasks"][0];
        // The size is checked too, so a key added to a task's entry is noticed even though only
        // five are compared below.
        EXPECT_EQ(t.size(), 7u);
        EXPECT_EQ(t["title"], std::string(30, 'T'));
        EXPECT_EQ(t["runner"], "idle");
        EXPECT_EQ(t["error"], "no scheme");
        EXPECT_EQ(t["schemes"], 2);
        EXPECT_EQ(t["base"], false);
        EXPECT_EQ(d["agent"], (JSONValue{{"running", true}, {"busy", false}, {"lastTurn", {"spawn 10 ms"}}}));
    }
}

TEST(SelfView, AppshotWritesTheWindowAndReplacesALinkAtThePath) {
    ModelHarness h;
    h.make();
    // As the program does at start.
    SelfView::setPictureTaker(SelfPicture::take);
    // Clears the hook on each way out of the test, including the early return of a failed ASSERT.
    struct Unset {
        ~Unset() { SelfView::setPictureTaker({}); }
    } unset;
    // Only narrow windows: nothing to take.
    QQuickWindow narrow;
    // A visible window of this width is passed over, so the reply is an error although a window is
    // open. It stays open below, where the 420 wide one must be picked instead.
    narrow.resize(300, 200);
    narrow.show();
    const std::string path = h.dir / "shot.png";
    EXPECT_EQ(h.ask({{"op", "appshot"}, {"path", path}}), (JSONValue{{"ok", false}, {"error", "no window"}}));

    QQuickWindow window;
    window.setColor(Qt::red);
    window.resize(420, 260);
    window.show();
    // A link at the path is replaced; what it pointed at stays as it was.
    const std::string target = h.dir / "elsewhere.txt";
    Files::writeAtomically(target, "keep");
    fs::create_symlink(target, path);
    EXPECT_EQ(h.ask({{"op", "appshot"}, {"path", path}}), (JSONValue{{"ok", true}, {"path", path}}));
    EXPECT_FALSE(fs::is_symlink(path));
    // The text is unchanged, so the picture was not written through the link into its target.
    EXPECT_EQ(*Files::read(target), "keep");
    QImage shot(QString::fromStdString(path));
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(420, 260));

    // The default lies in the user's private scratch folder.
    const auto reply = h.ask({{"op", "appshot"}});
    EXPECT_EQ(reply["path"], Paths::privateTemp() + "/pevra-app.png");
    EXPECT_TRUE(fs::is_regular_file(reply["path"].get<std::string>()));
}

TEST(SelfView, ApprecordGoesToTheWindowRecorderWithItsDefaults) {
    ModelHarness h;
    h.make();
    // With no recorder set the op answers with an error and does not fail silently.
    SelfView::setRecorder({});
    EXPECT_EQ(h.ask({{"op", "apprecord"}}),
              (JSONValue{{"ok", false}, {"error", "this app cannot record its window"}}));
    std::vector<std::string> calls;
    SelfView::setRecorder([&](const std::string& path, double seconds, double fps, double scale, bool shots) {
        // fmt prints whole doubles without a fraction and bools as words, so the defaults read "5
        // 30 1 false": 5 seconds, 30 frames a second, full scale, no shots.
        calls.push_back(fmt::format("{} {} {} {} {}", path, seconds, fps, scale, shots));
        // An empty optional stands for success; a string would be the error.
        return std::optional<std::string>();
    });
    EXPECT_EQ(h.ask({{"op", "apprecord"}})["path"], Paths::privateTemp() + "/pevra-app.mp4");
    // The mode "shots" reaches the recorder as the last argument, true.
    h.ask({{"op", "apprecord"}, {"path", "/m.mp4"}, {"mode", "shots"}, {"seconds", 2}, {"fps", 10}, {"scale", 0.5}});
    // The recorder refers to the local calls list, so it is removed before that goes out of scope.
    SelfView::setRecorder({});
    EXPECT_EQ(calls, (std::vector<std::string>{Paths::privateTemp() + "/pevra-app.mp4 5 30 1 false",
                                               "/m.mp4 2 10 0.5 true"}));
}

TEST(SelfView, APopoverPathTakesTheOpenPopupAndAnyOtherAnOpenSheet) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        Window {
            width: 500; height: 400; visible: true; color: "white"
            Popup { x: 20; y: 30; width: 120; height: 60; visible: true; padding: 0
                    background: Rectangle { color: "blue" } }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* main = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(main);
    // Lets the window and its popup come up before a picture is taken.
    QCoreApplication::processEvents();

    // The path decides what is drawn: this one gives the 120 by 60 popup, app.png the whole
    // window, though both are open.
    auto popover = SelfPicture::take("/x/app-popover.png");
    ASSERT_FALSE(popover.error);
    // Pictures are in device pixels. Dividing by the ratio gives window units: 240 by 120 at a
    // ratio of 2 is still 120 by 60.
    EXPECT_EQ(popover.image.size() / popover.image.devicePixelRatio(), QSize(120, 60));
    EXPECT_EQ(SelfPicture::take("/x/app.png").image.size() / main->devicePixelRatio(), QSize(500, 400));

    QQuickWindow sheet;
    // A transient parent together with window modality makes this a sheet of the main window. It
    // is declared after root, so it is destroyed before its parent.
    sheet.setTransientParent(main);
    sheet.setModality(Qt::WindowModal);
    sheet.resize(320, 200);
    sheet.show();
    QCoreApplication::processEvents();
    // The same path that gave the main window now gives the sheet on top of it.
    EXPECT_EQ(SelfPicture::take("/x/app.png").image.size() / sheet.devicePixelRatio(), QSize(320, 200));
}

// The model asks for pictures through the taker the program sets at start; it draws none itself.
TEST(SelfView, APictureComesFromTheTakerSetAtStartAndWithoutOneIsNoView) {
    SelfView::setPictureTaker({});
    auto none = SelfView::grab("/x/app.png");
    EXPECT_TRUE(none.image.isNull());
    EXPECT_EQ(none.error, std::optional<std::string>("no view"));
    std::string asked;
    SelfView::setPictureTaker([&](const std::string& path) {
        asked = path;
        // An odd little size, so the picture checked below can only be the one made here.
        return SelfView::Picture{QImage(4, 3, QImage::Format_RGB32), std::nullopt};
    });
    auto taken = SelfView::grab("/x/app-popover.png");
    // The taker writes to the local asked, so it must not outlive this test.
    SelfView::setPictureTaker({});
    EXPECT_EQ(asked, "/x/app-popover.png");
    EXPECT_EQ(taken.image.size(), QSize(4, 3));
    EXPECT_FALSE(taken.error);
}
