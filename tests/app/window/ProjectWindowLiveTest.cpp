// The real `Pevra` on an X server of its own with two projects open from its saved defaults: a
// git copy of the Greeter fixture with three tasks written by the task store's own writer (one
// needing review, one working, one done) and a plain-folder copy of Notes. Driven with real clicks
// and keys; after each step the window's picture and texts are read through --probe-dir and kept.
// A task made from a home's composer, and a new project from the welcome screen, show the agent
// receiving the task's prompt first (the stand-in claude writes down every turn it gets).
#include "LiveWindow.h"
#include "AppTestKit.h"
#include "LiveRun.h"
#include "tasks/TaskRecord.h"
#include "control/Instances.h"
#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"
#include "TestKit.h"

#include <QFileInfo>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

const std::vector<std::string> who = {"-c", "user.name=Person", "-c", "user.email=person@example.com"};

std::string runGit(const std::string& folder, std::vector<std::string> args) {
    args.insert(args.begin(), who.begin(), who.end());
    std::string out;
    EXPECT_EQ(apptest::runProgram("/usr/bin/git", args, folder, &out), 0) << Text::joined(args, " ") << "\n" << out;
    return out;
}

/// The folders of `git worktree list` in `folder`'s repository.
std::vector<std::string> worktrees(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& line : Text::split(runGit(folder, {"worktree", "list", "--porcelain"}), '\n'))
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

/// The state line under a sidebar row.
QString subtitleOf(const Probe& p, const QString& title) {
    const auto row = p.rectOf("taskRow_" + title);
    if (!row) return {};
    for (const auto& t : p.texts) {
        const auto o = t.toObject();
        if (o["objectName"].toString() == "rowSubtitle" && row->contains(Probe::rectIn(o).center()))
            return o["text"].toString();
    }
    return {};
}

/// The turns the stand-in claude got, in order: (its folder, the text).
std::vector<std::pair<std::string, std::string>> agentTurns(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : Text::split(Files::read(file).value_or(""), '\n'))
        if (auto turn = Json::parse(line); turn && turn->is_object())
            out.emplace_back(turn->value("cwd", ""), turn->value("text", ""));
    return out;
}

/// How far `frame` lies shifted sideways against `rest`, in whole pixels from -4 to 4: the shift
/// under which the two match best; 0 when nothing matches better than not shifting.
int sideways(const QImage& rest, const QImage& frame) {
    int best = 0;
    long fewest = LONG_MAX;
    for (int dx : {0, -1, 1, -2, 2, -3, 3, -4, 4}) {
        long missed = 0;
        for (int y = 0; y < rest.height() && y < frame.height(); y += 2)
            for (int x = 8; x < rest.width() - 8 && x + dx < frame.width(); ++x)
                if (rest.pixel(x, y) != frame.pixel(x + dx, y)) ++missed;
        if (missed < fewest) {
            fewest = missed;
            best = dx;
        }
    }
    return best;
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
    /// What the X server shows of `area` (window coordinates) for `seconds`, 30 frames a second:
    /// `act` runs once the first frame is on disk, so that frame shows the window before it.
    std::vector<QImage> film(QRect area, double seconds, const std::string& folder, const std::function<void()>& act) {
        int left = 0, top = 0;
        for (const auto& line : Text::split(input.xdotool({"getwindowgeometry", "--shell", input.window()}), '\n')) {
            if (line.rfind("X=", 0) == 0) left = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) top = std::stoi(line.substr(2));
        }
        Files::createDirectories(folder);
        LiveRun grab("/usr/bin/ffmpeg",
                     {"-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "30", "-video_size",
                      std::to_string(area.width()) + "x" + std::to_string(area.height()), "-i",
                      display.name + "+" + std::to_string(left + area.x()) + "," + std::to_string(top + area.y()), "-t",
                      std::to_string(seconds), folder + "/%03d.png"});
        if (eventually([&] { return Files::exists(folder + "/002.png"); }, waitSeconds(30))) act();
        grab.finish(waitSeconds(60) + seconds);
        std::vector<QImage> frames;
        for (int i = 1;; ++i) {
            QImage frame(QString::fromStdString(fmt::format("{}/{:03d}.png", folder, i)));
            if (frame.isNull()) break;
            frames.push_back(frame);
        }
        return frames;
    }
};

/// What the app printed so far.
std::string said(LiveRun& app) {
    app.waitUntil([](const std::string&) { return false; }, 0.2);
    return app.output();
}

}  // namespace

TEST(ProjectWindowLive, TwoProjectsHomesComposersSwitcherRowsPinPeekAndNewTask) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool") ||
        !QFileInfo::exists("/usr/bin/ffmpeg"))
        GTEST_SKIP() << "Xvfb, xdotool or ffmpeg is not installed";
    LiveProject p("Greeter");
    const std::string greeter = p.folder, notes = p.home.home() + "/Notes";
    const std::string fixtures = sourceDir() + "/tests/fixtures/projects/";
    std::filesystem::copy(fixtures + "Greeter", greeter, std::filesystem::copy_options::recursive);
    std::filesystem::copy(fixtures + "Notes", notes, std::filesystem::copy_options::recursive);
    runGit(greeter, {"init", "-q", "-b", "main"});
    Files::writeAtomically(greeter + "/.git/info/exclude", ".pevra/\n.pevra.json\n");
    runGit(greeter, {"add", "-A"});
    runGit(greeter, {"commit", "-qm", "greeter"});

    // Three tasks through the store's writer; the two open ones on worktrees of their own.
    auto working = seeded("Bigger greeting", TaskRecord::Status::working);
    auto review = seeded("Add a farewell", TaskRecord::Status::needsReview);
    auto done = seeded("First greeting", TaskRecord::Status::done);
    done.merged = std::chrono::system_clock::now() - std::chrono::hours(1);
    done.outcome = "merged";
    for (auto* r : {&working, &review}) {
        r->branch = "pevra/" + r->slug;
        r->worktree = greeter + "/.pevra/worktrees/" + r->slug;
        runGit(greeter, {"worktree", "add", "-q", "-b", *r->branch, *r->worktree, "HEAD"});
    }
    // The one needing review has a change of its own to review.
    Files::writeAtomically(*review.worktree + "/Farewell.md", "Goodbye.\n");
    runGit(*review.worktree, {"add", "-A"});
    runGit(*review.worktree, {"commit", "-qm", "farewell"});
    Files::writeAtomically(TasksFile::path(greeter), *TasksFile::encode({working, review, done}));

    // Both open from the saved defaults, Notes selected; past the first run and the tour. Greeter,
    // not shown at launch, has no task selected: its home shows when the person switches to it.
    Files::createDirectories(p.home.home() + "/Library/Preferences");
    Files::writeAtomically(p.home.home() + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                           JSONValue{{"onboardingDone", true}, {"tourSeen", true}, {"tourDone", true},
                                     {"recentProjects", {greeter, notes}}, {"selectedProject", notes}}.dump());
    // The stand-in agent without a scenario answers "You said: <text>" and writes down each turn.
    Files::writeAtomically(p.home.home() + "/.claude.json", R"({"oauthAccount":{"emailAddress":"dev@example.com"}})");
    Files::createDirectories(p.home.home() + "/.local/bin");
    ASSERT_EQ(::symlink((binaryDir() + "/standin/agents/claude").c_str(), (p.home.home() + "/.local/bin/claude").c_str()), 0);
    const std::string turns = p.home.home() + "/claude-turns.jsonl";

    Window w(p.home.home() + "/probes");
    ASSERT_FALSE(w.display.name.empty()) << "no X server";
    ScopedEnv env;
    env.set("DISPLAY", w.display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    env.set("PEVRA_STANDIN_CLAUDE_RECORD", turns);
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    auto app = std::make_unique<apptest::AppRun>(pevra::testkit::built(PEVRA_APP_BINARY), std::vector<std::string>{"--probe-dir", w.probe.dir()});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << said(*app);
    ASSERT_TRUE(w.input.findWindow(waitSeconds(30)));

    const QString greeterTitle = "Greeter Demo";  // the app's display name
    auto records = [](const std::string& folder) {
        return TasksFile::decode(Files::read(TasksFile::path(folder)).value_or("[]"));
    };
    auto made = [&](const std::string& folder) {
        std::vector<std::string> titles;
        for (const auto& r : records(folder))
            if (!r.isBase) titles.push_back(r.title);
        return titles;
    };

    // At launch Notes, its checkout row listed. Its New Task key (a plain folder makes no task)
    // clears the selection: the project's home, whatever the launch selected.
    auto launched = w.until("launch", [&](const Probe& pr) {
        return pr.textOf("switcherTitle") == "Notes" && pr.shows("checkoutRow");
    });
    ASSERT_TRUE(launched && launched->textOf("switcherTitle") == "Notes") << (launched ? launched->dump() : "")
                                                                         << said(*app);
    w.input.key("ctrl+n");
    auto notesHome = w.until("notes-home", [](const Probe& pr) {
        return pr.textOf("homeTitle") == "Notes" && pr.shows("composerEditor") && pr.shows("composerCard");
    });
    ASSERT_TRUE(notesHome && notesHome->shows("composerCard")) << (notesHome ? notesHome->dump() : "") << said(*app);

    // Return on the blank composer: the card jolts sideways on screen and comes back; no task.
    w.clickOn(*notesHome, "composerEditor");
    const QRect card = notesHome->rectOf("composerCard")->toAlignedRect().adjusted(-8, 0, 8, 0);
    bool shook = false;
    for (int attempt = 0; attempt < 4 && !shook; ++attempt) {
        auto frames = w.film(card, 2, p.home.home() + "/shake-" + std::to_string(attempt),
                             [&] { w.input.key("Return"); });
        ASSERT_GE(frames.size(), 3u) << "ffmpeg grabbed no frames";
        for (const auto& frame : frames)
            if (sideways(frames.front(), frame) != 0) {
                shook = true;
                apptest::keep(frame, "window-live-shake");
                break;
            }
        if (shook) {
            EXPECT_EQ(sideways(frames.front(), frames.back()), 0);  // back in place
        }
    }
    EXPECT_TRUE(shook) << "no frame showed the composer moved";
    auto blank = w.until("notes-blank", [](const Probe& pr) { return pr.shows("composerEditor"); });
    EXPECT_TRUE(blank && blank->shows("composerEditor")) << (blank ? blank->dump() : "");
    EXPECT_TRUE(made(notes).empty());

    // A prompt makes a task on the checkout itself, whose screen shows; the key brings the home back.
    ASSERT_TRUE(w.typeInto("composerEditor", "Sort the notes")) << w.probe.take().value_or(Probe{}).dump();
    w.input.key("Return");
    ASSERT_TRUE(eventually([&] { return made(notes) == std::vector<std::string>{"Sort the notes"}; }, waitSeconds(60)))
        << Text::joined(made(notes), ", ");
    auto sorting = w.until("notes-task", [](const Probe& pr) { return pr.textOf("taskTitle") == "Sort the notes"; });
    ASSERT_TRUE(sorting && sorting->textOf("taskTitle") == "Sort the notes") << (sorting ? sorting->dump() : "");
    for (const auto& r : records(notes))
        if (!r.isBase) {
            EXPECT_FALSE(r.worktree);
            EXPECT_FALSE(r.branch);
        }
    EXPECT_FALSE(Files::exists(notes + "/.git"));
    w.input.key("ctrl+n");
    auto homeAgain = w.until("notes-home-again", [](const Probe& pr) {
        return pr.shows("composerEditor") && pr.shows("homeRow_Sort the notes");
    });
    ASSERT_TRUE(homeAgain && homeAgain->shows("composerEditor")) << (homeAgain ? homeAgain->dump() : "");
    EXPECT_EQ(made(notes), std::vector<std::string>{"Sort the notes"});

    // The switcher lists both, Notes checkmarked; choosing Greeter saves it and shows its home,
    // no task of it selected yet, with the sidebar's three groups and the app's icon.
    w.clickOn(*homeAgain, "switcher");
    auto popover = w.until("switcher-open", [&](const Probe& pr) {
        return pr.shows("projectRow_" + greeterTitle) && pr.shows("projectRow_Notes") && pr.shows("currentCheck");
    });
    ASSERT_TRUE(popover && popover->shows("projectRow_Notes")) << (popover ? popover->dump() : "");
    EXPECT_TRUE(popover->rectOf("projectRow_Notes")->contains(popover->rectOf("currentCheck")->center()));
    EXPECT_TRUE(popover->shows("projectRowIcon"));
    w.clickOn(*popover, "projectRow_" + greeterTitle);
    auto home = w.until("greeter-home", [&](const Probe& pr) {
        // The footer settles once a run still launching at the switch has ended.
        return pr.textOf("switcherTitle") == greeterTitle && pr.shows("composerEditor") && !pr.shows("switcherPopover") &&
               rowsByGroup(pr).size() == 3 && pr.textOf("footerSummary") == "1 needs you";
    });
    ASSERT_TRUE(home && home->textOf("switcherTitle") == greeterTitle) << (home ? home->dump() : "") << said(*app);
    EXPECT_TRUE(eventually([&] { return stored(p.home.home(), "selectedProject") == JSONValue(greeter); }, waitSeconds(20)));
    EXPECT_EQ(rowsByGroup(*home), (QStringList{"NEEDS YOU/Add a farewell", "WORKING/Bigger greeting",
                                               "DONE/First greeting"}));
    EXPECT_TRUE(home->shows("homeRow_Add a farewell") && home->shows("homeRow_Bigger greeting"));
    EXPECT_TRUE(home->shows("switcherIcon"));
    EXPECT_EQ(home->textOf("footerSummary"), "1 needs you");

    // Its composer: a task on a worktree of its own, and once its app has run (the Greeter prints
    // and quits, its runtime never connecting) the agent's first message is the prompt, in that
    // worktree; the row leaves "Launching".
    const size_t before = worktrees(greeter).size();
    const std::string prompt = "Say hello in French";
    ASSERT_TRUE(w.typeInto("composerEditor", prompt));
    w.input.key("Return");
    auto started = w.until("composer-started", [&](const Probe& pr) {
        return rowsByGroup(pr).contains("WORKING/Say hello in French") && pr.textOf("taskTitle") == "Say hello in French";
    });
    ASSERT_TRUE(started && rowsByGroup(*started).contains("WORKING/Say hello in French"))
        << (started ? rowsByGroup(*started).join(" | ").toStdString() : "") << said(*app);
    // The row shows before the store's file is on disk: a loaded machine writes it later.
    EXPECT_TRUE(eventually([&] { return worktrees(greeter).size() == before + 1; }, waitSeconds(60)))
        << Text::joined(worktrees(greeter), ", ");
    std::string tree;
    eventually([&] {
        for (const auto& r : records(greeter))
            if (r.title == prompt && r.worktree) tree = *r.worktree;
        return !tree.empty();
    }, waitSeconds(60));
    ASSERT_FALSE(tree.empty()) << Files::read(TasksFile::path(greeter)).value_or("no tasks file");
    const auto trees = worktrees(greeter);
    EXPECT_NE(std::find(trees.begin(), trees.end(), tree), trees.end()) << tree;
    auto answered = w.until("agent-answered", [&](const Probe& pr) {
        return pr.has(QString::fromStdString("You said: " + prompt)) && subtitleOf(pr, "Say hello in French") != "" &&
               subtitleOf(pr, "Say hello in French") != "Launching";
    }, waitSeconds(600));
    ASSERT_TRUE(answered && answered->has(QString::fromStdString("You said: " + prompt)))
        << (answered ? answered->dump() : "") << said(*app);
    EXPECT_NE(subtitleOf(*answered, "Say hello in French"), "Launching");
    std::vector<std::string> there;
    for (const auto& [cwd, text] : agentTurns(turns))
        if (cwd == tree) there.push_back(text);
    ASSERT_FALSE(there.empty()) << Files::read(turns).value_or("no turns");
    EXPECT_EQ(there.front().substr(0, prompt.size() + 2), prompt + "\n\n") << there.front();  // the app's note follows

    // A task row shows that task's screen; the checkout row selects the base task.
    w.clickOn(*answered, "taskRow_Add a farewell");
    auto farewell = w.until("task-row", [](const Probe& pr) { return pr.textOf("taskTitle") == "Add a farewell"; });
    ASSERT_TRUE(farewell && farewell->textOf("taskTitle") == "Add a farewell") << (farewell ? farewell->dump() : "");
    w.clickOn(*farewell, "checkoutRow");
    std::string base;
    EXPECT_TRUE(eventually([&] {
        for (const auto& r : records(greeter))
            if (r.isBase) base = r.title;
        return !base.empty() && p.ctl({"diag"})["selectedTask"] == base;
    }, waitSeconds(60))) << p.ctl({"diag"}).dump();

    // The pin floats the sidebar: the pill at x 90 instead.
    auto back = w.until("before-pin", [](const Probe& pr) { return pr.shows("pinGlyph"); });
    ASSERT_TRUE(back && back->shows("pinGlyph")) << (back ? back->dump() : "");
    w.clickOn(*back, "pinGlyph");
    auto floating = w.until("floating", [](const Probe& pr) { return pr.shows("projectPill") && !pr.shows("sidebar"); });
    ASSERT_TRUE(floating && floating->shows("projectPill")) << (floating ? floating->dump() : "");
    EXPECT_EQ(int(floating->rectOf("projectPill")->x()), 90);
    // It shows the project's icon, and the file tree's header keeps below it.
    EXPECT_TRUE(floating->shows("pillIcon")) << floating->dump();
    w.clickOn(*floating, "filesButton");
    auto files = w.until("floating-files", [](const Probe& pr) { return pr.shows("header") && pr.shows("projectPill"); });
    ASSERT_TRUE(files && files->rectOf("header")) << (files ? files->dump() : "");
    EXPECT_GE(files->rectOf("header")->top(), files->rectOf("projectPill")->bottom())
        << "the pill covers the file tree's header";
    w.clickOn(*files, "filesButton");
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
    ASSERT_TRUE(peek && peek->shows("pinGlyph")) << (peek ? peek->dump() : "");
    w.clickOn(*peek, "pinGlyph");
    auto pinned = w.until("pinned", [](const Probe& pr) { return pr.shows("sidebar") && !pr.shows("projectPill"); });
    ASSERT_TRUE(pinned && pinned->shows("sidebar"));
    EXPECT_TRUE(eventually([&] { return stored(p.home.home(), "sidebarPinned") == JSONValue(true); }, waitSeconds(20)));

    // New task: one more row under "Working", on a worktree git knows.
    const size_t treesBefore = worktrees(greeter).size();
    const QStringList rowsBefore = rowsByGroup(*pinned);
    w.clickOn(*pinned, "newTaskButton");
    auto added = w.until("new-task", [&](const Probe& pr) { return rowsByGroup(pr).size() == rowsBefore.size() + 1; });
    ASSERT_TRUE(added && rowsByGroup(*added).size() == rowsBefore.size() + 1)
        << (added ? rowsByGroup(*added).join(" | ").toStdString() : "") << said(*app);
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
    const std::string turns = p.home.home() + "/claude-turns.jsonl";
    env.set("PEVRA_STANDIN_CLAUDE_RECORD", turns);
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    auto app = std::make_unique<apptest::AppRun>(pevra::testkit::built(PEVRA_APP_BINARY), std::vector<std::string>{"--probe-dir", w.probe.dir()});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << said(*app);
    ASSERT_TRUE(w.input.findWindow(waitSeconds(30)));

    const std::string description = "I want an app that shows the weather";
    const std::string prompt = "Build this app in the new SwiftUI project: " + description;
    auto welcome = w.until("welcome", [](const Probe& pr) { return pr.shows("promptField"); });
    ASSERT_TRUE(welcome && welcome->shows("promptField")) << said(*app);
    ASSERT_TRUE(w.typeInto("promptField", "  " + description + " "));
    w.input.key("Return");
    auto made = w.until("created", [](const Probe& pr) {
        return pr.has("Shows Weather created") && pr.has("Building on the simulator");
    });
    ASSERT_TRUE(made && made->has("Shows Weather created")) << (made ? made->dump() : "") << said(*app);
    EXPECT_TRUE(made->has("Building on the simulator"));
    ASSERT_TRUE(Files::exists(p.folder));
    EXPECT_EQ(Text::trim(runGit(p.folder, {"rev-list", "--count", "HEAD"})), "1");
    // The first task is selected and, once the app runs, the agent has the prompt, trimmed, first.
    auto echoed = w.until("first-task", [&](const Probe& pr) { return pr.has(QString::fromStdString("You said: " + prompt)); },
                          waitSeconds(600));
    ASSERT_TRUE(echoed && echoed->has(QString::fromStdString("You said: " + prompt)))
        << (echoed ? echoed->dump() : "") << said(*app);
    EXPECT_EQ(echoed->textOf("switcherTitle"), "ShowsWeather");
    const auto got = agentTurns(turns);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().first, p.folder);  // the first task runs on the new project's checkout
    EXPECT_EQ(got.front().second.substr(0, prompt.size() + 2), prompt + "\n\n") << got.front().second;

    // Closed, the welcome screen again: the same words name the same folder, which exists.
    ASSERT_EQ(p.ctl({"close", "folder=" + p.folder})["ok"], true);
    auto again = w.until("welcome-again", [](const Probe& pr) { return pr.shows("promptField"); });
    ASSERT_TRUE(again && again->shows("promptField")) << (again ? again->dump() : "") << said(*app);
    ASSERT_TRUE(w.typeInto("promptField", description));
    w.input.key("Return");
    auto refused = w.until("exists", [](const Probe& pr) { return pr.textOf("welcomeError") != ""; });
    ASSERT_TRUE(refused && refused->textOf("welcomeError") != "") << (refused ? refused->dump() : "") << said(*app);
    EXPECT_EQ(refused->textOf("welcomeError").toStdString(), p.folder + " already exists") << refused->dump();
    EXPECT_EQ(refused->textOf("promptField").toStdString(), description);
    EXPECT_EQ(Text::trim(runGit(p.folder, {"rev-list", "--count", "HEAD"})), "1");

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << said(*app);
}
