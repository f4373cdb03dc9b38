// Every main screen of the real `Pevra` at 1280x800, light and dark, kept in build/test-screens/ as
// gallery-<screen>-<light|dark>.png. On each: no text runs past its item, nothing lies outside the
// window, and no two things the person can click or type into overlap.
#include "LiveApp.h"
#include "xcode/SampleProject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::LiveApp;
using apptest::Probe;

namespace {

JSONValue scenario() {
    return JSONValue{
        {"turns",
         {{{"steps",
            {{{"text", "I'll change the list's title to **My list** in `ContentView.swift`."}},
             {{"tool",
               {{"id", "t1"},
                {"name", "Edit"},
                {"input",
                 {{"file_path", "SampleTodos/ContentView.swift"},
                  {"old_string", ".navigationTitle(\"To-dos\")"},
                  {"new_string", ".navigationTitle(\"My list\")"}}}}}},
             {{"text", "Done: the title says My list."}},
             {{"result", {{"total_cost_usd", 0.1}}}}}}}}}};
}

QRectF rectIn(const QJsonObject& o) {
    auto r = o["rect"].toArray();
    return QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble());
}

/// What is wrong with one screen as the probe's items describe it; empty when nothing is.
std::vector<std::string> layoutFaults(const QJsonObject& probe) {
    std::vector<std::string> faults;
    const QRectF window(0, 0, probe["window"].toArray()[0].toDouble(), probe["window"].toArray()[1].toDouble());
    std::vector<std::pair<QRectF, QString>> interactive;
    auto name = [](const QJsonObject& o) {
        return (o["objectName"].toString() + " " + o["type"].toString() + " \"" + o["text"].toString().left(40) + "\"")
            .toStdString();
    };
    for (const auto& v : probe["items"].toArray()) {
        const QJsonObject o = v.toObject();
        const QRectF r = rectIn(o);
        if (r.isEmpty()) continue;
        const bool clipped = o["clipped"].toBool();
        // A clipped item may scroll out of sight: only what is shown counts.
        if (!clipped && !window.adjusted(-1, -1, 1, 1).contains(r))
            faults.push_back("outside the window: " + name(o));
        if (o.contains("text") && !clipped &&
            (o["contentWidth"].toDouble() > r.width() + 2 || o["contentHeight"].toDouble() > r.height() + 2))
            faults.push_back("text runs past its item: " + name(o) + " needs " +
                             std::to_string(int(o["contentWidth"].toDouble())) + "x" +
                             std::to_string(int(o["contentHeight"].toDouble())));
        if (o["interactive"].toBool() && !clipped) interactive.push_back({r.intersected(window), QString::fromStdString(name(o))});
    }
    // What a later item (drawn above) wholly covers cannot be reached: a sheet's backdrop blocks
    // the window under it. Those are left out.
    std::vector<std::pair<QRectF, QString>> reachable;
    for (size_t i = 0; i < interactive.size(); ++i) {
        bool covered = false;
        for (size_t j = i + 1; j < interactive.size() && !covered; ++j)
            covered = interactive[j].first.adjusted(-1, -1, 1, 1).contains(interactive[i].first);
        if (!covered) reachable.push_back(interactive[i]);
    }
    interactive = reachable;
    // Overlap: two areas share ground while neither holds the other (a button's own mouse area lies
    // inside it).
    for (size_t i = 0; i < interactive.size(); ++i)
        for (size_t j = i + 1; j < interactive.size(); ++j) {
            const QRectF& a = interactive[i].first;
            const QRectF& b = interactive[j].first;
            const QRectF both = a.intersected(b);
            if (both.width() < 2 || both.height() < 2) continue;
            if (a.adjusted(-1, -1, 1, 1).contains(b) || b.adjusted(-1, -1, 1, 1).contains(a)) continue;
            faults.push_back("overlap: " + interactive[i].second.toStdString() + " and " + interactive[j].second.toStdString());
        }
    return faults;
}

class Gallery {
public:
    explicit Gallery(LiveApp& app) : app_(app) {}
    /// Shoots the screen light and dark (the appearance switched as the defaults file says) and
    /// checks each; `ready` tells when the screen shows.
    void shoot(const std::string& screen, const std::function<bool(const Probe&)>& ready) {
        for (const char* look : {"Light", "Dark"}) {
            const bool dark = std::string(look) == "Dark";
            app_.setDefault("appearance", look);
            // Only a screen at rest is shot: a page that still slides in (as the first run's pages
            // do after Continue) stands off its margins.
            QImage before;
            auto shot = app_.probe.until(
                [&](const Probe& pr) {
                    const int b = apptest::brightness(pr.image);
                    const bool atRest = still(before, pr.image);
                    before = pr.image;
                    return ready(pr) && (dark ? b < 110 : b > 150) && atRest;
                },
                waitSeconds(60));
            ASSERT_TRUE(shot) << screen << " " << look << ": no probe";
            const int b = apptest::brightness(shot->image);
            EXPECT_TRUE(ready(*shot) && (dark ? b < 110 : b > 150))
                << screen << " " << look << " never showed (brightness " << b << "): " << shot->dump();
            const std::string name = "gallery-" + screen + "-" + (dark ? "dark" : "light");
            apptest::keep(shot->image, QString::fromStdString(name));
            EXPECT_EQ(shot->image.size(), QSize(1280, 800)) << name;
            const QJsonObject items = app_.probe.items();
            ASSERT_FALSE(items.isEmpty()) << name << ": no items";
            for (const auto& fault : layoutFaults(items)) ADD_FAILURE() << name << ": " << fault;
            shots.push_back(name);
        }
        app_.setDefault("appearance", "Light");
    }
    std::vector<std::string> shots;

    /// Whether two probes a moment apart show the same screen, but for small live things (a
    /// breathing dot, a caret, a clock's words): fewer than 0.4% of the sampled pixels changed.
    static bool still(const QImage& before, const QImage& now) {
        if (before.isNull() || before.size() != now.size()) return false;
        const int samples = (now.width() / 3) * (now.height() / 3);
        return apptest::changedPixels(before, now, now.rect()) * 250 < samples;
    }

private:
    LiveApp& app_;
};

}  // namespace

TEST(ScreensGallery, EveryScreenLightAndDarkFitsTheWindow) {
    if (!LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    LiveApp live({.agent = apptest::Agent::signedIn, .scenario = scenario(), .gitIdentity = true});
    apptest::XInput& x = live.input;
    Gallery gallery(live);

    // The first run, as a fresh home starts.
    ASSERT_TRUE(live.start());
    gallery.shoot("first-run", [](const Probe& pr) { return pr.rectOf("continue").has_value(); });
    ASSERT_TRUE(live.windowShows());
    auto first = live.probe.take();
    ASSERT_TRUE(first && first->rectOf("continue")) << live.shown(first);
    x.click(first->rectOf("continue")->center());
    gallery.shoot("first-run-setup", [](const Probe& pr) { return pr.rectOf("connect").has_value(); });
    ASSERT_EQ(live.quit(), 0) << live.output();

    // The welcome screen, with the first run and the tour behind the person.
    live.setDefaults({{"onboardingDone", true}, {"tourDone", true}});
    ASSERT_TRUE(live.start());
    gallery.shoot("welcome", [](const Probe& pr) { return pr.has("What are we building?"); });

    // The sample project, running on its checkout.
    SampleProject::install(std::string(PEVRA_SOURCE_DIR) + "/Examples/SampleTodos", live.project.folder);
    live.project.ctl({"open", "folder=" + live.project.folder});
    gallery.shoot("project", [](const Probe& pr) { return pr.textOf("statusLine") == "Running your checkout"; });

    // A task with a conversation: the agent's change made and told.
    live.project.ctl({"newtask", "folder=" + live.project.folder, "prompt=Make the title say My list"});
    gallery.shoot("task", [](const Probe& pr) { return pr.has("Done: the title says My list."); });

    // Its changes.
    live.windowShows();
    x.key("ctrl+d");
    gallery.shoot("changes", [](const Probe& pr) { return pr.rectOf("counts").has_value(); });
    x.key("Escape");
    live.probe.until([](const Probe& pr) { return !pr.rectOf("counts"); }, waitSeconds(30));

    // A file of the task in the viewer, with the editor.
    live.project.ctl({"open_file", "path=" + live.project.folder + "/SampleTodos/ContentView.swift"});
    gallery.shoot("file-viewer", [](const Probe& pr) { return pr.has("navigationTitle") && !pr.rectOf("counts"); });

    // Every settings page.
    x.key("ctrl+comma");
    for (const char* page : {"General", "Agents", "Connectors", "Advanced", "Project", "Branches", "GitHub", "Signing"}) {
        auto rail = live.probe.until([&](const Probe& pr) { return pr.rectOfText(page).has_value(); }, waitSeconds(30));
        if (!rail || !rail->rectOfText(page)) {
            ADD_FAILURE() << "no settings page " << page << ": " << live.shown(rail);
            continue;
        }
        x.click(rail->rectOfText(page)->center());
        gallery.shoot(std::string("settings-") + page,
                      [&](const Probe& pr) { return pr.textOf("pageTitle") == QString(page); });
    }
    EXPECT_EQ(live.quit(), 0) << live.output();
    std::cout << "gallery: " << gallery.shots.size() << " pictures in build/test-screens/\n";
}
