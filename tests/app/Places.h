#pragma once
// The places of the real `Pevra`'s window a live test can be taken to, in one table: every screen
// of the screens gallery and every sheet, popover, menu and context menu reachable from them, each
// with how to reach it and how to put it back. A screen is reached from a fresh start of a home
// made for it; a place from its screen at rest.
#include "LiveApp.h"
#include "xcode/SampleProject.h"
#include "TestKit.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pevra::apptest {

/// A sheet, popover, menu or context menu of a screen.
struct Place {
    std::string name;
    /// Whether the window shows it.
    std::function<bool(const Probe&)> shows;
    /// From its screen at rest (`screen` the probe of it): brings it up; whether the input took.
    std::function<bool(LiveApp&, const Probe& screen)> reach;
    /// Back to the screen from the place; Escape when none is given.
    std::function<void(LiveApp&)> putBack{};
};

/// A screen of the gallery.
struct Screen {
    std::string name;
    /// The home before the app's first start.
    LiveSetup setup;
    /// The home's files and defaults before each start (none: the app's first run).
    std::function<void(LiveApp&)> prepare;
    /// After a start, until the screen shows (ctl requests, keys); whether they took.
    std::function<bool(LiveApp&)> enter;
    /// Whether the window shows it, at rest.
    std::function<bool(const Probe&)> shows;
    std::vector<Place> places{};
    /// A person's way back to it from wherever a click took the window (`now` the probe of it): a
    /// settings page's rail row, the task's row, the checkout's row; whether the input took. None:
    /// a fresh start brings it back.
    std::function<bool(LiveApp&, const Probe& now)> back{};
    /// Escape leaves the screen itself (the first run's "Skip setup"): it is pressed there only to
    /// put away a popup or menu a click opened.
    bool escapeLeaves = false;
};

/// The stand-in agent's script the task screens show: one turn that edits the sample's title.
inline JSONValue titleEditScenario() {
    return JSONValue{{"turns",
                      {{{"steps",
                         {{{"text", "I'll change the list's title to **My list** in `ContentView.swift`."}},
                          agentEdit("t1", ".navigationTitle(\"To-dos\")", ".navigationTitle(\"My list\")"),
                          {{"text", "Done: the title says My list."}},
                          {{"result", {{"total_cost_usd", 0.1}}}}}}}}}};
}

namespace places {

inline bool textShown(const Probe& pr, const char* text) { return pr.has(text); }

/// A click on the item named `objectName` in the screen's probe.
inline std::function<bool(LiveApp&, const Probe&)> clickOn(const QString& objectName, int button = 1) {
    return [objectName, button](LiveApp& app, const Probe& screen) {
        const auto r = screen.rectOf(objectName);
        return r && app.input.click(r->center(), button);
    };
}

/// A click on the first item whose text is `text` in the screen's probe.
inline std::function<bool(LiveApp&, const Probe&)> clickOnText(const QString& text, int button = 1) {
    return [text, button](LiveApp& app, const Probe& screen) {
        const auto r = screen.rectOfText(text);
        return r && app.input.click(r->center(), button);
    };
}

/// The wheel over the scrolled page named `page` turned until the item named `objectName` lies in
/// the page's view, clear of a faded bottom edge; the probe that shows it there, or nothing.
inline std::optional<Probe> wheelIntoView(LiveApp& app, const Probe& screen, const QString& objectName, const QString& page) {
    std::optional<Probe> now = screen;
    for (int notch = 0; notch < 40 && now; ++notch) {
        const auto item = now->rectOf(objectName);
        const auto view = now->rectOf(page);
        if (!item || !view) return std::nullopt;
        if (item->top() >= view->top() && item->bottom() <= view->bottom() - 32) return now;
        app.input.click(view->center(), item->top() < view->top() ? 4 : 5);
        now = app.probe.take();
    }
    return std::nullopt;
}

/// A click on the item named `objectName` once the wheel has brought it into the view of `page`.
inline std::function<bool(LiveApp&, const Probe&)> clickInView(const QString& objectName, const QString& page) {
    return [objectName, page](LiveApp& app, const Probe& screen) {
        auto shown = wheelIntoView(app, screen, objectName, page);
        return shown && app.input.click(shown->rectOf(objectName)->center());
    };
}

/// The first run's setup page once `objectName` shows and rests: the page slides in and grows as its
/// Xcode checks answer, moving what a click aims at (on a busy machine, past the click). Its probe.
inline std::optional<Probe> setupAtRest(LiveApp& app, const QString& objectName) {
    Settled rests;
    auto setup = app.probe.until(
        [&](const Probe& pr) { return pr.shows(objectName) && !pr.has("Checking Xcode") && rests(pr, objectName); }, upLimit());
    if (!setup || !setup->shows(objectName)) return std::nullopt;
    return setup;
}

/// Keys typed into the window.
inline std::function<bool(LiveApp&, const Probe&)> keys(std::string keys) {
    return [keys](LiveApp& app, const Probe&) { return app.input.key(keys); };
}

/// The file `rebuildPending` edits, and the line it adds there each time.
inline std::string rebuildEditFile(LiveApp& app) { return app.project.folder + "/SampleTodos/TodoItem.swift"; }
inline std::string rebuildEditLine(int n) { return "    var added" + std::to_string(n) + ": Int = 0\n"; }

/// The sample project in the home, past the first run, without the edits `rebuildPending` made
/// (so a screen after the rebuild bar's starts from the sample as it was).
inline void sampleInstalled(LiveApp& app) {
    app.pastFirstRun();
    if (!Files::exists(app.project.folder))
        SampleProject::install(pevra::testkit::sourceDir() + "/Examples/SampleTodos", app.project.folder);
    const std::string file = rebuildEditFile(app);
    std::string text = Files::read(file).value_or("");
    bool edited = false;
    for (int n = 1; n < 100; ++n)
        if (const size_t at = text.find(rebuildEditLine(n)); at != std::string::npos) {
            text.erase(at, rebuildEditLine(n).size());
            edited = true;
        }
    if (edited) Files::writeAtomically(file, text);
}

/// As `sampleInstalled`, but a project whose task an earlier click merged starts over (its folder
/// and its tasks file gone first): the task screen needs a task that still has its changes.
inline void sampleWithAnOpenTask(LiveApp& app) {
    const std::string tasks = TasksFile::path(app.project.folder, false);
    for (const auto& r : TasksFile::decode(Files::read(tasks).value_or("[]")))
        if (r.merged) {
            std::filesystem::remove_all(app.project.folder);
            std::filesystem::remove(tasks);
            break;
        }
    sampleInstalled(app);
}

inline bool checkoutRunning(const Probe& pr) { return pr.textOf("statusLine") == "Running your checkout"; }

/// The first run's Back pressed until its first page shows (twice from its last page); whether
/// it got there.
inline bool onboardingBack(LiveApp& app, const Probe& now) {
    std::optional<Probe> at = now;
    for (int page = 0; page < 3 && at && at->shows("back"); ++page) {
        const QRectF back = *at->rectOf("back");
        app.input.click(back.center());
        // The pages slide: the next probe after the slide has Back where the page left it, or none.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        at = app.probe.take(testkit::waitSeconds(5));
    }
    return at && at->shows("continue") && !at->shows("back");
}

/// The first run's set-up page again: Continue from the page before it, Back from the one after.
inline bool onboardingSetupPage(LiveApp& app, const Probe& now) {
    if (now.shows("connect")) return true;
    const QString button = now.shows("back") ? "back" : "continue";
    return now.shows(button) && app.input.click(now.rectOf(button)->center());
}

/// The changes sheet opened again from its task, as a person opens it (after its close button).
inline bool changesFromTask(LiveApp& app, const Probe& now) {
    return now.has("Done: the title says My list.") && !now.shows("hunkList") && app.input.key("ctrl+d");
}

/// A click on the sidebar's row named `row` once the window shows it.
inline std::function<bool(LiveApp&, const Probe&)> sidebarRow(const QString& row) {
    return [row](LiveApp& app, const Probe&) {
        auto up = app.probe.until([&](const Probe& pr) { return pr.shows(row); }, testkit::waitSeconds(10));
        return up && up->shows(row) && app.input.click(up->rectOf(row)->center());
    };
}

/// The sample opened as `pevra ctl open` opens it: its checkout running on a phone.
inline bool sampleRunning(LiveApp& app) {
    app.project.ctl({"open", "folder=" + app.project.folder});
    auto up = app.probe.until(checkoutRunning, upLimit());
    return up && checkoutRunning(*up);
}

/// An edit of the sample's checkout that hot reload cannot apply (a new stored property, named
/// anew each time), so its rebuild bar shows; whether it shows.
inline bool rebuildPending(LiveApp& app) {
    const std::string file = rebuildEditFile(app);
    std::string text = Files::read(file).value_or("");
    const std::string at = "    var isDone: Bool\n";
    const size_t where = text.find(at);
    if (where == std::string::npos) return false;
    int n = 1;
    while (text.find(rebuildEditLine(n)) != std::string::npos) ++n;
    text.insert(where + at.size(), rebuildEditLine(n));
    Files::writeAtomically(file, text);
    auto bar = app.probe.until([](const Probe& pr) { return pr.shows("rebuildOptions"); }, upLimit());
    return bar && bar->shows("rebuildOptions");
}

/// A task of the sample that the stand-in agent has answered, selected.
inline bool taskAnswered(LiveApp& app) {
    if (!sampleRunning(app)) return false;
    if (app.taskWorktree(0).empty()) return bool(app.newTask("Make the title say My list"));
    // Made once per home; a later start may come back on the checkout (a click chose it): its row
    // in the sidebar selects it again.
    const QString row = "taskRow_Make the title say My list";
    auto up = app.probe.until([&](const Probe& pr) { return pr.has("Done: the title says My list.") || pr.shows(row); }, upLimit());
    if (!up) return false;
    if (up->has("Done: the title says My list.")) return true;
    return app.input.click(up->rectOf(row)->center());
}

}  // namespace places

/// Probes until `shows` holds in the look asked for (by the picture's brightness) and two probes a
/// moment apart show the same picture but for small live things (a breathing dot, a caret, a
/// clock's words: fewer than 0.4% of the sampled pixels changed); the last probe, or nothing. A
/// page that still slides in stands off its margins. `sameAsLast`, when given, is asked of every
/// probe (it keeps what it needs of the one before) and must hold too.
inline std::optional<Probe> atRest(LiveApp& app, const std::function<bool(const Probe&)>& shows, bool dark, double limit,
                                   const std::function<bool(const Probe&)>& sameAsLast = {}) {
    QImage before;
    return app.probe.until(
        [&](const Probe& pr) {
            const bool same = !sameAsLast || sameAsLast(pr);
            const int b = brightness(pr.image);
            const bool still = !before.isNull() && before.size() == pr.image.size() &&
                               changedPixels(before, pr.image, pr.image.rect()) * 250 < (pr.image.width() / 3) * (pr.image.height() / 3);
            before = pr.image;
            return shows(pr) && (dark ? b < 110 : b > 150) && still && same;
        },
        limit);
}

/// Every screen of the gallery with its places, in the gallery's order.
inline std::vector<Screen> screens() {
    using namespace places;
    const LiveSetup agentHome{.agent = Agent::signedIn, .scenario = titleEditScenario(), .gitIdentity = true};
    auto noEnter = [](LiveApp&) { return true; };
    std::vector<Screen> all;

    // The first run's welcome page. The set-up page after it keeps the footer's Continue, and has
    // Back: what Continue brings is another page, and Back is a person's way back from it.
    all.push_back({.name = "first-run",
                   .setup = agentHome,
                   .prepare = [](LiveApp&) {},
                   .enter = noEnter,
                   .shows = [](const Probe& pr) { return pr.shows("continue") && !pr.shows("back"); },
                   .back = onboardingBack,
                   .escapeLeaves = true});
    all.push_back({.name = "first-run-setup",
                   .setup = agentHome,
                   .prepare = [](LiveApp&) {},
                   .enter =
                       [](LiveApp& app) {
                           auto first = app.probe.until([](const Probe& pr) { return pr.shows("continue"); }, upLimit());
                           return first && first->shows("continue") && app.input.click(first->rectOf("continue")->center());
                       },
                   .shows = [](const Probe& pr) { return pr.shows("connect"); },
                   .back = onboardingSetupPage,
                   .escapeLeaves = true});
    // Setup with no agent on the machine: Install, where no browser opens, says where to get it. The
    // page turned to its end, where the help and what follows it show (the Xcode part above it
    // lies past the window's top).
    all.push_back({.name = "first-run-setup-no-agent",
                   .setup = {.scenario = titleEditScenario(), .gitIdentity = true},
                   .prepare = [](LiveApp&) {},
                   .enter =
                       [](LiveApp& app) {
                           auto first = app.probe.until([](const Probe& pr) { return pr.shows("continue"); }, upLimit());
                           if (!first || !first->shows("continue") || !app.input.click(first->rectOf("continue")->center())) return false;
                           auto setup = setupAtRest(app, "install");
                           if (!setup || !clickInView("install", "setupScroll")(app, *setup)) return false;
                           auto help = app.probe.until([](const Probe& pr) { return pr.shows("installHelp"); }, upLimit());
                           if (!help || !help->shows("setupScroll")) return false;
                           for (int notch = 0; notch < 20; ++notch) app.input.click(help->rectOf("setupScroll")->center(), 5);
                           return true;
                       },
                   .shows = [](const Probe& pr) { return pr.shows("installHelp"); },
                   .escapeLeaves = true});
    // Setup with an agent that asks for its sign-in's code: the code field on the setup page.
    all.push_back({.name = "first-run-setup-sign-in",
                   .setup = {.agent = Agent::signedOut, .scenario = titleEditScenario(), .gitIdentity = true},
                   .prepare = [](LiveApp&) {},
                   .enter =
                       [](LiveApp& app) {
                           auto first = app.probe.until([](const Probe& pr) { return pr.shows("continue"); }, upLimit());
                           if (!first || !first->shows("continue") || !app.input.click(first->rectOf("continue")->center())) return false;
                           auto setup = setupAtRest(app, "signIn");
                           return setup && clickInView("signIn", "setupScroll")(app, *setup);
                       },
                   .shows = [](const Probe& pr) { return pr.shows("codeField"); },
                   .escapeLeaves = true});
    all.push_back({.name = "welcome",
                   .setup = agentHome,
                   .prepare = [](LiveApp& app) { app.setDefaults({{"onboardingDone", true}, {"tourSeen", true}, {"tourDone", true}}); },
                   .enter = noEnter,
                   .shows = [](const Probe& pr) { return pr.has("What are we building?"); }});
    all.push_back({.name = "project",
                   .setup = agentHome,
                   .prepare = sampleInstalled,
                   .enter = sampleRunning,
                   .shows = checkoutRunning,
                   .places = {
                       {.name = "device-switcher",
                        .shows = [](const Probe& pr) { return pr.has("Open in Simulator app"); },
                        .reach = clickOn("deviceName")},
                       {.name = "phone-menu",
                        .shows = [](const Probe& pr) { return pr.shows("deviceMenuRows") && pr.has("Features"); },
                        .reach = clickOn("moreButton")},
                       {.name = "project-switcher",
                        .shows = [](const Probe& pr) { return pr.shows("currentCheck"); },
                        .reach = clickOn("switcher")},
                       // A clean checkout's card offers its branches; one with changes, the commit.
                       {.name = "checkout-card",
                        .shows = [](const Probe& pr) { return pr.shows("branchQuery") || pr.has("Commit"); },
                        .reach = clickOn("gitCardFace")},
                       // The footer's simulators line, with the checkout's simulator booted.
                       {.name = "simulators-menu",
                        .shows = [](const Probe& pr) { return pr.has("Shut Down Idle Simulators"); },
                        .reach = clickOn("bootedButton")},
                   },
                   .back = sidebarRow("checkoutRow")});
    // The project screen while an edit waits for a rebuild: its rebuild bar and the bar's menu.
    all.push_back({.name = "project-rebuild",
                   .setup = agentHome,
                   .prepare = sampleInstalled,
                   .enter = [](LiveApp& app) { return sampleRunning(app) && rebuildPending(app); },
                   .shows = [](const Probe& pr) { return checkoutRunning(pr) && pr.shows("rebuildOptions"); },
                   .places = {
                       {.name = "menu",
                        .shows = [](const Probe& pr) { return pr.has("Always Return to the Screen"); },
                        .reach = clickOn("rebuildOptions")},
                   }});
    all.push_back({.name = "task",
                   .setup = agentHome,
                   .prepare = sampleWithAnOpenTask,
                   .enter = taskAnswered,
                   .shows = [](const Probe& pr) { return pr.has("Done: the title says My list."); },
                   .places = {
                       {.name = "composer-menu", .shows = [](const Probe& pr) { return pr.has("Effort"); }, .reach = clickOn("composerMenuButton")},
                       // The task's row in the sidebar, right-clicked.
                       {.name = "task-row-menu",
                        .shows = [](const Probe& pr) { return pr.shows("rowMenu_rename"); },
                        .reach = clickOn("taskRow_Make the title say My list", 3)},
                       // Its rows, not "Merge": the task's screen shows its own Merge button.
                       {.name = "task-card", .shows = [](const Probe& pr) { return pr.shows("menuRow"); }, .reach = clickOn("gitCardFace")},
                       {.name = "menu-Pevra", .shows = [](const Probe& pr) { return pr.has("Check for Updates…"); }, .reach = clickOnText("Pevra")},
                       {.name = "menu-File", .shows = [](const Probe& pr) { return pr.has("Project Settings…"); }, .reach = clickOnText("File")},
                       {.name = "menu-View", .shows = [](const Probe& pr) { return pr.has("Toggle Console"); }, .reach = clickOnText("View")},
                       {.name = "menu-Task", .shows = [](const Probe& pr) { return pr.has("Focus Message"); }, .reach = clickOnText("Task")},
                       {.name = "menu-Help", .shows = [](const Probe& pr) { return pr.has("Agent Rules Reference"); }, .reach = clickOnText("Help")},
                   },
                   .back = sidebarRow("taskRow_Make the title say My list")});
    all.push_back({.name = "changes",
                   .setup = agentHome,
                   .prepare = sampleWithAnOpenTask,
                   .enter =
                       [](LiveApp& app) {
                           if (!taskAnswered(app)) return false;
                           auto task = app.probe.until([](const Probe& pr) { return pr.has("Done: the title says My list."); }, upLimit());
                           return task && app.input.key("ctrl+d");
                       },
                   .shows = [](const Probe& pr) { return pr.shows("counts"); },
                   .back = changesFromTask});
    // A merge where git knows nobody: the sheet that asks for the name and e-mail.
    all.push_back({.name = "changes-no-identity",
                   .setup = {.agent = Agent::signedIn, .scenario = titleEditScenario()},
                   .prepare = sampleWithAnOpenTask,
                   .enter =
                       [](LiveApp& app) {
                           if (!taskAnswered(app)) return false;
                           auto task = app.probe.until([](const Probe& pr) { return pr.has("Done: the title says My list."); }, upLimit());
                           return task && app.input.key("ctrl+d");
                       },
                   .shows = [](const Probe& pr) { return pr.shows("counts"); },
                   .places = {
                       // The sheet's own Merge button, as a person merges: a key sent as the sheet
                       // comes up could go before it holds the keyboard.
                       {.name = "git-identity",
                        .shows = [](const Probe& pr) { return pr.shows("gitIdentityPanel"); },
                        .reach = clickOn("footer:merge")},
                   },
                   .back = changesFromTask});
    all.push_back({.name = "file-viewer",
                   .setup = agentHome,
                   .prepare = sampleInstalled,
                   .enter =
                       [](LiveApp& app) {
                           return sampleRunning(app) && app.project.ctl({"open_file", "path=" + app.project.folder + "/SampleTodos/ContentView.swift"})
                                            .is_object();
                       },
                   // Not the changes sheet (the viewer's own error count is named "counts" too).
                   .shows = [](const Probe& pr) { return pr.has("navigationTitle") && !pr.shows("fileRow") && !pr.shows("hunkList"); }});
    const std::pair<const char*, const char*> pages[] = {
        {"General", "row:general"},           {"Agents", "row:agents"},
        {"Connectors", "row:connectors"},     {"Advanced", "row:advanced"},
        {"Project", "row:project.general"},   {"Branches", "row:project.shipping"},
        {"GitHub", "row:project.github"},     {"Signing", "row:project.signing"}};
    for (const auto& [page, railRow] : pages) {
        const std::string name = page;
        const QString row = railRow;
        // The page's row in the settings' rail, the settings opened first when they are closed.
        auto toPage = [row](LiveApp& app, const Probe& now) {
            if (!now.shows(row) && !app.input.key("ctrl+comma")) return false;
            auto rail = app.probe.until([&](const Probe& pr) { return pr.shows(row); }, testkit::waitSeconds(20));
            return rail && rail->shows(row) && app.input.click(rail->rectOf(row)->center());
        };
        all.push_back({.name = "settings-" + name,
                       .setup = agentHome,
                       .prepare = sampleInstalled,
                       .enter =
                           [toPage](LiveApp& app) {
                               if (!sampleRunning(app)) return false;
                               auto now = app.probe.take();
                               return now && toPage(app, *now);
                           },
                       .shows = [name](const Probe& pr) { return pr.textOf("pageTitle") == QString::fromStdString(name); },
                       .back = toPage});
    }
    return all;
}

/// The screen of this name; fails the test when there is none.
inline Screen screenNamed(const std::string& name) {
    for (auto& s : screens())
        if (s.name == name) return s;
    ADD_FAILURE() << "no screen " << name;
    return {};
}

}  // namespace pevra::apptest
