// Every screen of the real `Pevra` and every sheet, popover and menu reachable from it (the table
// of places the click-through test visits, Places.h), at the smallest window and at 1600x1000,
// light and dark, kept in build/test-screens/ as gallery-<size>-<screen>[-<place>]-<light|dark>.png.
// On each: no text runs past its item, nothing lies outside the window, no two things the person
// can click or type into overlap, every character of every text has a glyph, and no word belongs
// to another platform (its keys' signs, its file manager). The project's folder has a name in two
// scripts beyond Latin.
#include "LiveApp.h"
#include "Places.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace pevra;
using namespace pevra::testkit;
using apptest::LiveApp;
using apptest::Probe;

namespace {

QRectF itemRect(const QJsonObject& o) {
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
        const QRectF r = itemRect(o);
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
        // Every character has a glyph in the font it is drawn with, after the platform's fallback.
        if (o.contains("missingGlyphs"))
            faults.push_back("no glyph for \"" + o["missingGlyphs"].toString().toStdString() + "\" in " +
                             o["font"].toString().toStdString() + ": " + name(o));
        // The words of this platform: its keys and its file manager.
        static const QRegularExpression macWords(QString::fromUtf8("[\u2318\u2325\u21E7\u2303]|\\bFinder\\b"));
        if (o.contains("text") && macWords.match(o["text"].toString()).hasMatch())
            faults.push_back("words of another platform: " + name(o));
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

/// A fault the gallery finds that is not mended yet: the place it is found on ("project-device-
/// switcher"), the fault's beginning ("overlap: "), and what is wrong. Each is removed when its mend
/// lands, so the gallery then holds the place to every check again.
struct KnownFault {
    std::string place;
    std::string fault;
    std::string why;
};

const std::vector<KnownFault>& knownFaults() {
    static const std::vector<KnownFault> faults = {
    };
    return faults;
}

/// Places the gallery passes over until what it found there is mended, each with what it found.
/// Run with PEVRA_GALLERY_ALL=1 to shoot them too.
const std::map<std::string, std::string>& pendingPlaces() {
    static const std::map<std::string, std::string> pending = {
    };
    return pending;
}

/// Whether PEVRA_GALLERY_ONLY (screens' names, comma-separated) leaves `screen` out: a run over a
/// few screens while they are worked on.
bool leftOut(const std::string& screen) {
    const char* only = std::getenv("PEVRA_GALLERY_ONLY");
    if (!only || !*only) return false;
    return ("," + std::string(only) + ",").find("," + screen + ",") == std::string::npos;
}

bool pending(const std::string& place) {
    if (const char* all = std::getenv("PEVRA_GALLERY_ALL"); all && std::string(all) == "1") return false;
    if (!pendingPlaces().count(place)) return false;
    std::cout << "gallery: " << place << " passed over: " << pendingPlaces().at(place) << std::endl;
    return true;
}

/// Whether `fault`, found on the picture `name` (gallery-<size>-<place>-<look>), is a known one.
bool known(const std::string& name, const std::string& fault) {
    for (const auto& k : knownFaults())
        if (name.find("-" + k.place + "-") != std::string::npos && fault.rfind(k.fault, 0) == 0) return true;
    return false;
}

/// A window size the gallery is shot at: the smallest the window allows, and a large one.
struct WindowSize {
    int width, height;
    const char* name;
};

class Gallery {
public:
    Gallery(LiveApp& app, WindowSize size) : app_(app), size_(size) {}
    /// Sets the window (again, after each start) to the gallery's size; whether it took.
    bool sized() {
        if (!app_.windowShows()) return false;
        app_.input.xdotool({"windowsize", app_.input.window(), std::to_string(size_.width), std::to_string(size_.height)});
        return bool(app_.probe.reaches([&](const Probe& pr) { return pr.image.size() == QSize(size_.width, size_.height); },
                                       waitSeconds(30)));
    }
    /// Quits the app if it runs, readies the home for `screen` and starts on it at the gallery's
    /// size; whether it shows.
    bool startOn(const apptest::Screen& screen) {
        if (app_.app) app_.quit(waitSeconds(30));
        screen.prepare(app_);
        app_.setDefault("appearance", "Light");
        if (!app_.start() || !sized() || !screen.enter(app_)) return false;
        return bool(app_.probe.reaches(screen.shows, apptest::upLimit()));
    }

    /// Shoots a screen or a place light and dark (the appearance switched as the defaults file
    /// says) and checks each; `shows` tells when it shows. A place is reached in each appearance
    /// from its screen at rest, and put back after.
    void shoot(const std::string& name, const std::function<bool(const Probe&)>& shows, const apptest::Screen* screen = nullptr,
               const apptest::Place* place = nullptr) {
        for (const char* look : {"Light", "Dark"}) {
            const bool dark = std::string(look) == "Dark";
            app_.setDefault("appearance", look);
            if (place) {
                auto base = apptest::atRest(app_, screen->shows, dark, waitSeconds(30));
                if (!base || !place->reach(app_, *base)) {
                    ADD_FAILURE() << name << " " << look << ": its screen never showed to reach it from: " << app_.shown(base);
                    continue;
                }
            }
            auto shot = apptest::atRest(app_, shows, dark, waitSeconds(60));
            ASSERT_TRUE(shot) << name << " " << look << ": no probe";
            const int b = apptest::brightness(shot->image);
            EXPECT_TRUE(shows(*shot) && (dark ? b < 110 : b > 150))
                << name << " " << look << " never showed (brightness " << b << "): " << shot->dump();
            const std::string file = std::string("gallery-") + size_.name + "-" + name + "-" + (dark ? "dark" : "light");
            apptest::keep(shot->image, QString::fromStdString(file));
            EXPECT_EQ(shot->image.size(), QSize(size_.width, size_.height)) << file;
            const QJsonObject items = app_.probe.items();
            ASSERT_FALSE(items.isEmpty()) << file << ": no items";
            for (const auto& fault : layoutFaults(items))
                if (!known(file, fault)) ADD_FAILURE() << file << ": " << fault;
            shots.push_back(file);
            if (std::getenv("GALLERY_DEBUG")) std::cout << "shot " << file << std::endl;
            if (place) {
                if (place->putBack) place->putBack(app_);
                else app_.input.key("Escape");
                if (!app_.probe.reaches(screen->shows, waitSeconds(20))) app_.input.key("Escape");
            }
        }
        app_.setDefault("appearance", "Light");
    }
    std::vector<std::string> shots;

private:
    LiveApp& app_;
    WindowSize size_;
};

/// Whether two screens start from the same home: the same agent, script and git identity.
bool sameHome(const apptest::LiveSetup& a, const apptest::LiveSetup& b) {
    return a.agent == b.agent && a.gitIdentity == b.gitIdentity && a.scenario == b.scenario && a.screen == b.screen;
}

class ScreensGallery : public ::testing::TestWithParam<WindowSize> {};

}  // namespace

TEST_P(ScreensGallery, EveryScreenAndPlaceLightAndDarkFitsTheWindow) {
    if (!LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    // One home for every screen, in the table's order (the first run, then past it, then the
    // sample, its task): each screen from a fresh start of it, as the click-through test takes them.
    const auto all = apptest::screens();
    apptest::LiveSetup setup = all.front().setup;
    setup.project = "Developer/Spaced \u00dcn\u00ef \u65e5\u672c proj";
    LiveApp live(setup);
    Gallery gallery(live, GetParam());
    size_t shots = 0;
    auto shootScreen = [&](LiveApp& app, Gallery& g, const apptest::Screen& screen) {
        if (!g.startOn(screen)) {
            ADD_FAILURE() << screen.name << " never showed: " << app.shown(app.probe.take()) << app.output();
            return;
        }
        g.shoot(screen.name, screen.shows);
        for (const auto& place : screen.places)
            if (!pending(screen.name + "-" + place.name)) g.shoot(screen.name + "-" + place.name, place.shows, &screen, &place);
    };
    for (const auto& screen : all) {
        if (leftOut(screen.name) || pending(screen.name)) continue;
        if (sameHome(screen.setup, setup)) {
            shootScreen(live, gallery, screen);
            continue;
        }
        // A screen of another home (no agent, no git identity) starts in a home of its own, the
        // shared one's app ended meanwhile.
        live.quit(waitSeconds(30));
        apptest::LiveSetup own = screen.setup;
        own.project = setup.project;
        LiveApp other(own);
        Gallery g(other, GetParam());
        shootScreen(other, g, screen);
        EXPECT_EQ(other.quit(), 0) << screen.name << ": " << other.output();
        shots += g.shots.size();
    }
    if (live.app) {
        EXPECT_EQ(live.quit(), 0) << live.output();
    }
    std::cout << "gallery: " << shots + gallery.shots.size() << " pictures in build/test-screens/\n";
}

// One picture set per size, each its own test so they run side by side.
INSTANTIATE_TEST_SUITE_P(Sizes, ScreensGallery,
                         ::testing::Values(WindowSize{1100, 680, "smallest"}, WindowSize{1600, 1000, "large"}),
                         [](const auto& info) { return std::string(info.param.name); });
