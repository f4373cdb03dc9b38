// The real `Pevra` on an X server of its own with two projects open from its saved defaults: a
// git copy of the Greeter fixture with three tasks written by the task store's own writer (one
// needing review, one working, one done) and a plain-folder copy of Notes. Driven with real clicks
// and keys; after each step the window's picture and texts are read through --probe-dir and kept.
// A new project from the welcome screen shows the agent receiving a task's prompt first.
#include "LiveWindow.h"
#include "AppTestKit.h"
#include "LiveRun.h"
#include "TaskRecord.h"
#include "control/Instances.h"
#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

const std::vector<std::string> who = {"-c", "user.name=Person", "-c", "user.email=person@example.com"};

std::string git(const std::string& folder, std::vector<std::string> args) {
    args.insert(args.begin(), who.begin(), who.end());
    std::string out;
    EXPECT_EQ(apptest::runProgram("/usr/bin/git", args, folder, &out), 0) << Text::joined(args, " ") << "\n" << out;
    return out;
}

/// The folders of `git worktree list` in `folder`'s repository.
std::vector<std::string> worktrees(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& line : Text::split(git(folder, {"worktree", "list", "--porcelain"}), '\n'))
        if (line.rfind("worktree ", 0) == 0) out.push_back(line.substr(9));
    return out;
}

TaskRecord seeded(const std::string& title, TaskRecord::Status status) {
    TaskRecord r;
    r.id = QUuid::createUuid();
    r.title = title;
    r.slug = Text::lowercased(Text::replacingAll(title, " ", "-"));
    r.status = status;
    r.device = "iPhone 16";
    r.created = std::chrono::system_clock::now() - std::chrono::hours(2);
    return r;
}

std::optional<JSONValue> stored(const std::string& home, const std::string& key) {
    auto all = Json::parse(Files::read(home + "/Library/Preferences/" + Defaults::standardDomain + ".json").value_or(""));
    if (!all || !all->is_object() || !all->contains(key)) return std::nullopt;
    return (*all)[key];
}

/// The sidebar's task rows by group, in the window's order: "GROUP/title".
QStringList rowsByGroup(const Probe& p) {
    QStringList out;
    QString group;
    for (const auto& t : p.texts) {
        const auto o = t.toObject();
        const QString name = o["objectName"].toString();
        if (name == "groupTitle") group = o["text"].toString();
        else if (name.startsWith("taskRow_")) out << group + "/" + name.mid(8);
        else if (name == "newTaskButton") break;  // past the list
    }
    return out;
}

/// The app, its probes and the person's hands, on a display of the test's own.
struct Window {
    apptest::LiveDisplay display;
    apptest::Prober probe;
    apptest::XInput input;
    int step = 0;
    Window(const std::string& probes) : probe(probes), input(display.name) {}
    /// Probes until `condition` holds (bounded); the last probe, its picture kept under `name`.
    std::optional<Probe> until(const std::string& name, const std::function<bool(const Probe&)>& condition,
                               double limit = waitSeconds(60)) {
        auto p = probe.until(condition, limit);
        if (p) apptest::keep(p->image, QString::fromStdString("window-live-" + std::to_string(++step) + "-" + name));
        return p;
    }
    void clickOn(const Probe& p, const QString& objectName) {
        auto r = p.rectOf(objectName);
        ASSERT_TRUE(r) << objectName.toStdString() << " is not shown\n" << p.dump();
        input.click(r->center());
    }
    /// Clicks into the field and types, until the field holds the text (a click the window took
    /// for itself is tried once more); whether it does.
    bool typeInto(const QString& field, const std::string& text) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto now = probe.until([&](const Probe& pr) { return pr.shows(field); }, waitSeconds(30));
            if (!now || !now->rectOf(field)) return false;
            const QRectF r = *now->rectOf(field);
            input.click({r.x() + 20, r.y() + std::min(r.height() / 2, 12.0)});
            input.type(text);
            auto typed = probe.until([&](const Probe& pr) { return pr.textOf(field).endsWith(QString::fromStdString(text)); },
                                     waitSeconds(20));
            if (typed && typed->textOf(field).endsWith(QString::fromStdString(text))) return true;
        }
        return false;
    }
    void moveTo(QPointF at) {
        input.xdotool({"mousemove", "--window", input.window(), std::to_string(int(at.x())), std::to_string(int(at.y()))});
    }
};

/// What the app printed so far.
std::string said(LiveRun& app) {
    app.waitUntil([](const std::string&) { return false; }, 0.2);
    return app.output();
}

}  // namespace

TEST(ProjectWindowLive, TwoProjectsSwitcherRowsComposerPinPeekAndNewTask) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    LiveProject p("Greeter");
    const std::string greeter = p.folder, notes = p.home.home() + "/Notes";
    const std::string fixtures = sourceDir() + "/tests/fixtures/projects/";
    std::filesystem::copy(fixtures + "Greeter", greeter, std::filesystem::copy_options::recursive);
    std::filesystem::copy(fixtures + "Notes", notes, std::filesystem::copy_options::recursive);
    git(greeter, {"init", "-q", "-b", "main"});
    Files::writeAtomically(greeter + "/.git/info/exclude", ".pevra/\n.pevra.json\n");
    git(greeter, {"add", "-A"});
    git(greeter, {"commit", "-qm", "greeter"});

    // Three tasks through the store's writer; the two open ones on worktrees of their own. The
    // first open one is what the window selects at launch.
    auto working = seeded("Bigger greeting", TaskRecord::Status::working);
    auto review = seeded("Add a farewell", TaskRecord::Status::needsReview);
    auto done = seeded("First greeting", TaskRecord::Status::done);
    done.merged = std::chrono::system_clock::now() - std::chrono::hours(1);
    done.outcome = "merged";
    for (auto* r : {&working, &review}) {
        r->branch = "pevra/" + r->slug;
        r->worktree = greeter + "/.pevra/worktrees/" + r->slug;
        git(greeter, {"worktree", "add", "-q", "-b", *r->branch, *r->worktree, "HEAD"});
    }
    // The one needing review has a change of its own to review.
    Files::writeAtomically(*review.worktree + "/Farewell.md", "Goodbye.\n");
    git(*review.worktree, {"add", "-A"});
    git(*review.worktree, {"commit", "-qm", "farewell"});
    Files::writeAtomically(TasksFile::path(greeter), *TasksFile::encode({working, review, done}));

    // Both open from the saved defaults, Greeter selected; past the first run and the tour.
    Files::createDirectories(p.home.home() + "/Library/Preferences");
    Files::writeAtomically(p.home.home() + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                           JSONValue{{"onboardingDone", true}, {"tourSeen", true}, {"tourDone", true},
                                     {"recentProjects", {greeter, notes}}, {"selectedProject", greeter}}.dump());
    // The stand-in agent without a scenario answers "You said: <text>".
    Files::writeAtomically(p.home.home() + "/.claude.json", R"({"oauthAccount":{"emailAddress":"dev@example.com"}})");
    Files::createDirectories(p.home.home() + "/.local/bin");
    ASSERT_EQ(::symlink((binaryDir() + "/standin/agents/claude").c_str(), (p.home.home() + "/.local/bin/claude").c_str()), 0);

    Window w(p.home.home() + "/probes");
    ASSERT_FALSE(w.display.name.empty()) << "no X server";
    ScopedEnv env;
    env.set("DISPLAY", w.display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", w.probe.dir()});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << said(*app);
    ASSERT_TRUE(w.input.findWindow(waitSeconds(30)));

    const QString greeterTitle = "Greeter Demo";  // the app's display name
    auto select = [&](const std::string& folder, const std::string& task) {
        std::string out;
        apptest::runProgram(p.pevra, {"ctl", "select", "folder=" + folder, "task=" + task}, greeter, &out);
        return Json::parse(out).value_or(JSONValue());
    };
    auto records = [](const std::string& folder) {
        return TasksFile::decode(Files::read(TasksFile::path(folder)).value_or("[]"));
    };

    // At launch: Greeter's first open task, the sidebar's three groups, the app's icon in the switcher.
    auto launched = w.until("launch", [&](const Probe& pr) {
        return pr.textOf("switcherTitle") == greeterTitle && pr.textOf("taskTitle") == "Bigger greeting" &&
               rowsByGroup(pr).size() == 3 && pr.textOf("footerSummary") == "1 needs you";
    });
    ASSERT_TRUE(launched && launched->textOf("switcherTitle") == greeterTitle) << (launched ? launched->dump() : "") << said(*app);
    EXPECT_EQ(rowsByGroup(*launched), (QStringList{"NEEDS YOU/Add a farewell", "WORKING/Bigger greeting",
                                                   "DONE/First greeting"}));
    EXPECT_TRUE(launched->shows("switcherIcon"));
    EXPECT_EQ(launched->textOf("footerSummary"), "1 needs you");

    // A task row shows that task's screen; the checkout row selects the base task.
    w.clickOn(*launched, "taskRow_Add a farewell");
    auto farewell = w.until("task-row", [](const Probe& pr) { return pr.textOf("taskTitle") == "Add a farewell"; });
    ASSERT_TRUE(farewell && farewell->textOf("taskTitle") == "Add a farewell") << (farewell ? farewell->dump() : "");
    w.clickOn(*farewell, "checkoutRow");
    std::string base;
    EXPECT_TRUE(eventually([&] {
        for (const auto& r : records(greeter))
            if (r.isBase) base = r.title;
        return !base.empty() && p.ctl({"diag"})["selectedTask"] == base;
    }, waitSeconds(60))) << p.ctl({"diag"}).dump();

    // The switcher lists both, Greeter checkmarked; choosing Notes selects it and saves it.
    auto shown = w.until("checkout", [](const Probe& pr) { return pr.shows("switcher"); });
    ASSERT_TRUE(shown);
    w.clickOn(*shown, "switcher");
    auto popover = w.until("switcher-open", [&](const Probe& pr) {
        return pr.shows("projectRow_" + greeterTitle) && pr.shows("projectRow_Notes") && pr.shows("currentCheck");
    });
    ASSERT_TRUE(popover && popover->shows("projectRow_Notes")) << (popover ? popover->dump() : "");
    EXPECT_TRUE(popover->rectOf("projectRow_" + greeterTitle)->contains(popover->rectOf("currentCheck")->center()));
    EXPECT_TRUE(popover->shows("projectRowIcon"));
    w.clickOn(*popover, "projectRow_Notes");
    auto notesHome = w.until("notes-home", [](const Probe& pr) {
        return pr.textOf("switcherTitle") == "Notes" && pr.shows("composerEditor") && !pr.shows("switcherPopover");
    });
    ASSERT_TRUE(notesHome && notesHome->textOf("switcherTitle") == "Notes") << (notesHome ? notesHome->dump() : "")
                                                                              << said(*app);
    EXPECT_TRUE(eventually([&] { return stored(p.home.home(), "selectedProject") == JSONValue(notes); }, waitSeconds(20)));

    // Notes is a plain folder: a blank Return makes nothing, a prompt makes a task on the checkout itself.
    w.clickOn(*notesHome, "composerEditor");
    w.input.key("Return");
    ASSERT_TRUE(w.typeInto("composerEditor", "Sort the notes")) << w.probe.take().value_or(Probe{}).dump();
    w.input.key("Return");
    w.until("notes-started", [](const Probe& pr) { return !pr.shows("composerEditor"); });
    ASSERT_TRUE(eventually([&] {
        auto saved = records(notes);
        return std::any_of(saved.begin(), saved.end(), [](auto& r) { return r.title == "Sort the notes"; });
    }, waitSeconds(60)));
    int notesTasks = 0;
    for (const auto& r : records(notes))
        if (!r.isBase) {
            ++notesTasks;
            EXPECT_EQ(r.title, "Sort the notes");
            EXPECT_FALSE(r.worktree);
            EXPECT_FALSE(r.branch);
        }
    EXPECT_EQ(notesTasks, 1);  // the blank Return made none
    EXPECT_FALSE(Files::exists(notes + "/.git"));

    // Greeter's home (asked for through the app's control), its composer: a task on a worktree of its own.
    ASSERT_EQ(select(greeter, "home")["ok"], true);
    auto home = w.until("greeter-home", [&](const Probe& pr) {
        return pr.textOf("switcherTitle") == greeterTitle && pr.shows("composerEditor");
    });
    ASSERT_TRUE(home && home->shows("composerEditor")) << (home ? home->dump() : "");
    const size_t before = worktrees(greeter).size();
    ASSERT_TRUE(w.typeInto("composerEditor", "Say hello in French"));
    w.input.key("Return");
    auto started = w.until("composer-started", [](const Probe& pr) {
        return rowsByGroup(pr).contains("WORKING/Say hello in French");
    });
    ASSERT_TRUE(started && rowsByGroup(*started).contains("WORKING/Say hello in French"))
        << (started ? rowsByGroup(*started).join(" | ").toStdString() : "") << said(*app);
    EXPECT_EQ(worktrees(greeter).size(), before + 1);
    for (const auto& r : records(greeter))
        if (r.title == "Say hello in French") {
            ASSERT_TRUE(r.worktree);
            const auto trees = worktrees(greeter);
            EXPECT_NE(std::find(trees.begin(), trees.end(), *r.worktree), trees.end()) << *r.worktree;
        }

    // The pin floats the sidebar: the pill at x 90 instead.
    auto back = w.until("before-pin", [](const Probe& pr) { return pr.shows("pinGlyph"); });
    ASSERT_TRUE(back);
    w.clickOn(*back, "pinGlyph");
    auto floating = w.until("floating", [](const Probe& pr) { return pr.shows("projectPill") && !pr.shows("sidebar"); });
    ASSERT_TRUE(floating && floating->shows("projectPill")) << (floating ? floating->dump() : "");
    EXPECT_EQ(int(floating->rectOf("projectPill")->x()), 90);
    EXPECT_TRUE(eventually([&] { return stored(p.home.home(), "sidebarPinned") == JSONValue(false); }, waitSeconds(20)));
    // The pointer at the left edge opens it over the content; inside, it stays.
    w.moveTo({3, 400});
    auto peek = w.until("peek", [](const Probe& pr) { return pr.shows("floatingSidebar") && pr.shows("sidebar"); });
    ASSERT_TRUE(peek && peek->shows("floatingSidebar")) << (peek ? peek->dump() : "");
    w.moveTo({120, 400});
    // Leaving closes it, never sooner than the delay.
    const auto left = std::chrono::steady_clock::now();
    w.moveTo({900, 400});
    auto closed = w.until("peek-closed", [](const Probe& pr) { return !pr.shows("floatingSidebar") && pr.shows("projectPill"); });
    ASSERT_TRUE(closed && !closed->shows("floatingSidebar")) << (closed ? closed->dump() : "");
    EXPECT_GE(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(400));
    // Pinned again from the floating sidebar.
    w.moveTo({3, 400});
    peek = w.until("peek-again", [](const Probe& pr) { return pr.shows("floatingSidebar") && pr.shows("pinGlyph"); });
    ASSERT_TRUE(peek);
    w.clickOn(*peek, "pinGlyph");
    auto pinned = w.until("pinned", [](const Probe& pr) { return pr.shows("sidebar") && !pr.shows("projectPill"); });
    ASSERT_TRUE(pinned && pinned->shows("sidebar"));
    EXPECT_TRUE(eventually([&] { return stored(p.home.home(), "sidebarPinned") == JSONValue(true); }, waitSeconds(20)));

    // New task: one more row under "Working", on a worktree git knows.
    const size_t treesBefore = worktrees(greeter).size();
    const QStringList rowsBefore = rowsByGroup(*pinned);
    w.clickOn(*pinned, "newTaskButton");
    auto added = w.until("new-task", [&](const Probe& pr) { return rowsByGroup(pr).size() == rowsBefore.size() + 1; });
    ASSERT_TRUE(added) << said(*app);
    QStringList fresh = rowsByGroup(*added);
    for (const auto& r : rowsBefore) fresh.removeOne(r);
    ASSERT_EQ(fresh.size(), 1) << rowsByGroup(*added).join(" | ").toStdString();
    EXPECT_TRUE(fresh[0].startsWith("WORKING/")) << fresh[0].toStdString();
    EXPECT_TRUE(eventually([&] { return worktrees(greeter).size() == treesBefore + 1; }, waitSeconds(60)));

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << said(*app);
}

// No project yet: a description on the welcome screen makes the project under "newProjectParent"
// from the template (one commit), opens it with the toast, and its first task sends the agent the
// exact prompt; after closing it, the same description again says the folder exists and keeps
// the words in the field.
TEST(ProjectWindowLive, WelcomeMakesTheProjectAndItsFirstTaskThenRefusesTheSameNameAgain) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    LiveProject p("Projects/ShowsWeather");  // where the project will land; nothing there yet
    const std::string parent = p.home.home() + "/Projects";
    Files::createDirectories(p.home.home() + "/Library/Preferences");
    Files::writeAtomically(p.home.home() + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                           JSONValue{{"onboardingDone", true}, {"tourSeen", true}, {"tourDone", true},
                                     {"newProjectParent", parent}}.dump());
    Files::writeAtomically(p.home.home() + "/.claude.json", R"({"oauthAccount":{"emailAddress":"dev@example.com"}})");
    Files::createDirectories(p.home.home() + "/.local/bin");
    ASSERT_EQ(::symlink((binaryDir() + "/standin/agents/claude").c_str(), (p.home.home() + "/.local/bin/claude").c_str()), 0);

    Window w(p.home.home() + "/probes");
    ASSERT_FALSE(w.display.name.empty()) << "no X server";
    ScopedEnv env;
    env.set("DISPLAY", w.display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", w.probe.dir()});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << said(*app);
    ASSERT_TRUE(w.input.findWindow(waitSeconds(30)));

    const std::string description = "I want an app that shows the weather";
    const std::string prompt = "Build this app in the new SwiftUI project: " + description;
    auto welcome = w.until("welcome", [](const Probe& pr) { return pr.shows("promptField"); });
    ASSERT_TRUE(welcome && welcome->shows("promptField")) << said(*app);
    ASSERT_TRUE(w.typeInto("promptField", "  " + description + " "));
    w.input.key("Return");
    auto made = w.until("created", [](const Probe& pr) { return pr.has("Shows Weather created"); });
    ASSERT_TRUE(made && made->has("Shows Weather created")) << (made ? made->dump() : "") << said(*app);
    EXPECT_TRUE(made->has("Building on the simulator"));
    ASSERT_TRUE(Files::exists(p.folder));
    EXPECT_EQ(Text::trim(git(p.folder, {"rev-list", "--count", "HEAD"})), "1");
    // The first task is selected and, once the app runs, the agent has the prompt, trimmed, first.
    auto echoed = w.until("first-task", [&](const Probe& pr) { return pr.has(QString::fromStdString("You said: " + prompt)); },
                          waitSeconds(600));
    ASSERT_TRUE(echoed && echoed->has(QString::fromStdString("You said: " + prompt)))
        << (echoed ? echoed->dump() : "") << said(*app);
    EXPECT_EQ(echoed->textOf("switcherTitle"), "ShowsWeather");

    // Closed, the welcome screen again: the same words name the same folder, which exists.
    ASSERT_EQ(p.ctl({"close", "folder=" + p.folder})["ok"], true);
    ASSERT_TRUE(w.until("welcome-again", [](const Probe& pr) { return pr.shows("promptField"); }));
    ASSERT_TRUE(w.typeInto("promptField", description));
    w.input.key("Return");
    auto refused = w.until("exists", [](const Probe& pr) { return pr.textOf("welcomeError") != ""; });
    ASSERT_TRUE(refused) << said(*app);
    EXPECT_EQ(refused->textOf("welcomeError").toStdString(), p.folder + " already exists") << refused->dump();
    EXPECT_EQ(refused->textOf("promptField").toStdString(), description);
    EXPECT_EQ(Text::trim(git(p.folder, {"rev-list", "--count", "HEAD"})), "1");

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << said(*app);
}
