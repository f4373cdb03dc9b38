// Every clickable item of every place of the real `Pevra` (each screen of the gallery and the sheets,
// popovers and menus reachable from it, Places.h), clicked one at a time in light and dark under
// Xvfb with real X input, on the real engine and the stand-ins. After each click the test fails
// when the window stops answering (a probe within 5 s), the GUI thread stalled over 1 s (the
// watchdog's record), the log holds a QML warning of ours, or an item that promises an action
// changed nothing (no new picture beyond what moves by itself, ClickCompare.h; no file change, no
// new window); items meant to change nothing are listed in QuietItems.h. An item gone from the
// window before its turn fails, unless an earlier click that did something took it away (counted
// in the summary): nothing is clicked where it used to be. Then the place is put back: Escape
// (where it does not leave the screen), the place reached again, the screen's way back, or a
// fresh start. One test per screen (a long one in parts), so they run in parallel; the order of the
// clicks is pinned (the items in the window's order), and each click is printed, so a failure
// replays. A place with nothing to click fails: the test lost it. CLICKTHROUGH_DEBUG set prints why
// a place did not count as back; naming a folder, it keeps there the pictures of a click that
// changed nothing.
// In the first look, each place also: shows the entries a person must find there, in their words
// (Entries.h); has every item right-clicked, a menu that opens being the one ContextMenus.h lists
// for it and one that closes with Escape; and has every key it shows (beside a menu row, in a
// tooltip) pressed as a person types it, failing where the key does nothing while a click on its
// item acts, or where the two differ (ShownKeys.h reads the keys).
#include "ClickCompare.h"
#include "ContextMenus.h"
#include "Entries.h"
#include "LiveApp.h"
#include "Places.h"
#include "QuietItems.h"
#include "ShownKeys.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

using namespace pevra;
using namespace pevra::testkit;
using namespace pevra::apptest;

namespace {

/// How long after a probe that saw nothing change the next one is taken: at once at first (what a
/// click does mostly shows within a frame or two), then further apart, up to a third of a second.
/// Back-to-back probes for the whole watch made each click that changes nothing cost some thirty
/// window pictures and item lists, made, written and compared.
std::chrono::milliseconds quietApart(int quiet) { return std::chrono::milliseconds(std::min(330, 60 * (quiet - 1))); }

/// One clickable item of a probe's full list.
struct Item {
    QRectF rect;
    /// The part of it the window shows (its clips and the window cut it); empty when out of sight.
    QRectF view;
    /// The scrolling area that moves it, when it can move.
    QRectF scroller;
    std::string label{};
    /// A field to type into (a click gives it the keyboard) or a scrolling area (a click on its free
    /// space): the click promises nothing more.
    bool field = false;
    /// The window's overlay, which takes clicks only while a popup, menu or sheet is open.
    bool overlay = false;
    /// Known by its objectName, not by its words or its type.
    bool named = false;

    bool seen() const { return view.width() >= 2 && view.height() >= 2; }
    /// Whether a person sees enough of it to aim at: all of it, or a good part where it is tall.
    bool inView() const { return seen() && (view.height() >= rect.height() - 1 || view.height() >= 24); }
    QPointF aim() const { return seen() ? view.center() : rect.center(); }
};

QRectF rectIn(const QJsonValue& v) {
    auto r = v.toArray();
    return r.size() == 4 ? QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble()) : QRectF();
}
QRectF rectIn(const QJsonObject& o) { return rectIn(o["rect"]); }
/// What the window shows of an item (a probe without clips' views: all of it).
QRectF viewIn(const QJsonObject& o) { return o.contains("view") ? rectIn(o["view"]) : rectIn(o); }

/// The items a person can click in the list, in the window's order, each by its name, its first
/// words or its type. An item whose centre another item drawn above it takes is left to that one;
/// an item out of sight is listed when a scrolling area can bring it into view.
std::vector<Item> clickables(const QJsonObject& probe) {
    const QJsonArray all = probe["items"].toArray();
    const QRectF window(0, 0, probe["window"].toArray()[0].toDouble(), probe["window"].toArray()[1].toDouble());
    std::vector<Item> out;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QJsonObject o = all[i].toObject();
        if (!o["interactive"].toBool()) continue;
        Item item{.rect = rectIn(o), .view = viewIn(o), .scroller = rectIn(o["scroller"])};
        const QRectF& r = item.rect;
        if (r.width() < 2 || r.height() < 2) continue;
        if (!item.seen() && (item.scroller.isEmpty() || !window.contains(item.scroller.center()))) continue;
        if (item.seen() && !window.contains(item.view.center())) continue;
        // Out of sight, it is compared where it lies with the others that scroll with it.
        const QPointF at = item.aim();
        bool taken = false;
        for (qsizetype j = i + 1; j < all.size() && !taken; ++j) {
            const QJsonObject above = all[j].toObject();
            const QRectF area = item.seen() ? viewIn(above) : rectIn(above);
            taken = above["interactive"].toBool() && area.contains(at) && rectIn(above).width() >= 2;
        }
        if (taken) continue;
        // Its words: the first text inside it with a letter or digit (a symbol's glyph reads as
        // nothing in a printed name).
        QString label = o["objectName"].toString();
        for (qsizetype j = i; j < all.size() && label.isEmpty(); ++j) {
            const QJsonObject t = all[j].toObject();
            const QString words = t["text"].toString().simplified().left(40);
            if (r.contains(rectIn(t).center()) && std::any_of(words.begin(), words.end(), [](QChar c) { return c.isLetterOrNumber(); }))
                label = words;
        }
        // A QML type's name without the engine's numbering ("Button_QMLTYPE_21").
        QString type = o["type"].toString();
        type = type.left(type.indexOf("_QML") < 0 ? type.size() : type.indexOf("_QML"));
        // Unnamed and without words: its type where it sits ("QQuickMouseArea in phoneBody").
        if (o["objectName"].toString().isEmpty())
            label = !label.isEmpty() ? label + " (" + type + ")"
                    : o["within"].toString().isEmpty() ? type
                                                       : type + " in " + o["within"].toString();
        item.label = label.toStdString();
        item.field = o["field"].toBool() || type.contains("TextInput") || type.contains("TextEdit") || type.contains("TextField") ||
                     type.contains("TextArea") || type.contains("Flickable") || type.contains("ListView") ||
                     type.contains("ScrollView") || type.contains("ScrollBar") || type.contains("GridView") ||
                     type.contains("TableView");
        item.overlay = type.contains("QQuickOverlay");
        item.named = !o["objectName"].toString().isEmpty();
        out.push_back(item);
    }
    return out;
}

/// `item` in a newer listing: the same name in the same column, the nearest to where it was
/// (rows measured after a page shows move what is below them).
std::optional<Item> locate(const Item& item, const std::vector<Item>& now) {
    std::optional<Item> best;
    for (const auto& i : now) {
        // A named item is itself wherever its words make it grow ("2 simulators booted").
        if (i.label != item.label ||
            (!item.named && (std::abs(i.rect.x() - item.rect.x()) > 4 || std::abs(i.rect.width() - item.rect.width()) > 4)))
            continue;
        if (!best || std::abs(i.rect.center().y() - item.rect.center().y()) < std::abs(best->rect.center().y() - item.rect.center().y()))
            best = i;
    }
    return best;
}

/// What a listing holds, each item a key: its name, its column and its size, not its height on
/// the window (a scrolled page, or rows measured after the page shows, move the rest up or down).
std::set<std::string> layoutOf(const std::vector<Item>& items) {
    std::set<std::string> keys;
    for (const auto& i : items) {
        const QRect r = i.rect.toRect();
        keys.insert(i.label + " " + std::to_string(r.x() / 4) + "," + std::to_string(r.width() / 4) + "," +
                    std::to_string(r.height() / 4));
    }
    return keys;
}

/// Whether a file of the home newer than `since` lies outside the folders `skipped` names (given
/// each folder's path below the home and its name) and is not one `ignored` names.
bool homeChangedSince(const std::string& home, std::filesystem::file_time_type since,
                      const std::function<bool(const std::string& rel, const std::string& name)>& skipped,
                      const std::function<bool(const std::string& rel, const std::string& name)>& ignored) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const std::string rel = it->path().string().substr(home.size());
        if (it->is_directory(ec)) {
            if (skipped(rel, name)) it.disable_recursion_pending();
            continue;
        }
        if (ignored(rel, name)) continue;
        if (it->is_regular_file(ec) && it->last_write_time(ec) > since) return true;
    }
    return false;
}

/// Files of the home a click may change (the project, its tasks, the settings, what the stand-ins
/// record), newer than `since`; the test's own files and the device set are left out.
bool filesChangedSince(const std::string& home, std::filesystem::file_time_type since) {
    return homeChangedSince(
        home, since,
        [](const std::string& rel, const std::string& name) {
            return rel == "/tmp" || rel.rfind("/probes", 0) == 0 || rel == "/Library/Developer" || rel == "/Library/Caches" ||
                   name == "objects" || name == "DerivedData";
        },
        [](const std::string& rel, const std::string& name) {
            return name.rfind("appshot-", 0) == 0 || rel == "/Library/Application Support/Pevra/instances";
        });
}

/// Files of the home a person or another program would see change, newer than `since`: the
/// project and its tasks' files, the Desktop, what the stand-ins record (a link opened); not the
/// app's own state under Library, git's own files or the test's.
bool personsFilesChangedSince(const std::string& home, std::filesystem::file_time_type since) {
    return homeChangedSince(
        home, since,
        [](const std::string& rel, const std::string& name) {
            return rel == "/tmp" || rel.rfind("/probes", 0) == 0 || name == ".git" || name == "DerivedData" ||
                   (rel.rfind("/Library", 0) == 0 && rel != "/Library" && rel != "/Library/Logs" &&
                    rel.rfind("/Library/Logs/Pevra-standin", 0) != 0);
        },
        [](const std::string&, const std::string& name) { return name.rfind("appshot-", 0) == 0; });
}

/// The longest stall (ms) the watchdog recorded that began within the last `seconds` (-1 when the
/// app gave no report), and where the GUI thread was in the longest stall it sampled, for the failure.
struct Stall {
    int ms = -1;
    std::string where;
};
Stall longestStallWithin(LiveApp& app, double seconds) {
    const JSONValue diag = app.reply({"diag"}, app.home, waitSeconds(5));
    if (!diag.is_object() || !diag.contains("mainThread")) return {};
    Stall longest{.ms = 0, .where = {}};
    // A click soon after the launch may stall within the launch's settle time.
    for (const char* list : {"recent", "launchRecent"})
        for (const auto& s : diag["mainThread"].value(list, JSONValue::array()))
            // A stall a click made began with the ping before the click's events were handled.
            if (s.value("msAgo", 1e9) <= seconds * 1000 + 250) longest.ms = std::max(longest.ms, s.value("ms", 0));
    const JSONValue sample = diag["mainThread"].value("longestSample", JSONValue::object());
    if (sample.is_object() && sample.value("ms", 0) >= longest.ms)
        for (const auto& frame : sample.value("frames", JSONValue::array()))
            longest.where += "\n    " + (frame.is_string() ? frame.get<std::string>() : frame.dump());
    return longest;
}

/// What a test does at each place: the left clicks (in light and dark), the right clicks and the
/// keys the window shows (in the first look: a menu or a key is the same in both).
struct Passes {
    bool clicks = true, rightClicks = true, keys = true;
};

/// A screen whose clicks take too long for one test runs in parts, each a test of its own from a
/// home of its own: the screen's own items, then groups of its places, in this order.
struct Part {
    std::string name, screen;
    bool ownItems;
    std::vector<std::string> places;
    Passes passes{};
    /// The items its clicks take, by their labels ("*" any run of characters); none: all of them.
    std::vector<std::string> only{};
};
const std::vector<Part>& parts() {
    static const std::vector<Part> all = {
        {"task", "task", true, {}, {.keys = false}},
        {"task-popovers", "task", false, {"composer-menu", "task-card"}, {.keys = false}},
        // A home of its own: after the task-card's merge the task has no run to stop.
        {"task-stopped", "task", false, {"stopped", "pick-mode"}, {.keys = false}},
        // A home of its own: the task-card's merge would leave a done task, whose menu differs.
        {"task-row-menu", "task", false, {"task-row-menu", "discard-confirm"}, {.keys = false}},
        {"task-menus", "task", false, {"menu-Pevra", "menu-File", "menu-View", "menu-Help"}, {.keys = false}},
        {"task-menu-Task", "task", false, {"menu-Task"}, {.keys = false}},
        // The keys the task screen shows (its tools' tooltips) and its menus show, each pressed.
        {"task-keys", "task", true, {"stopped", "pick-mode", "menu-Pevra", "menu-File", "menu-View", "menu-Help"}, {.clicks = false, .rightClicks = false}},
        {"task-keys-Task", "task", false, {"menu-Task"}, {.clicks = false, .rightClicks = false}},
        // The task screen again, with a pull request: its chip is what differs.
        {"task-pr", "task-pr", true, {}, {.keys = false}, {"prChip"}},
    };
    return all;
}

/// Screens that show the keys of others (the phone column's tools, the sidebar) and none of their
/// own: their keys are pressed where those others are.
const std::set<std::string>& keysElsewhere() {
    static const std::set<std::string> names = {"home", "task-files", "task-pr", "file-viewer"};
    return names;
}

/// The screen a test clicks: a part of one (its places those of the part), or a whole screen.
Screen screenOfTest(const std::string& name, bool& ownItems, Passes& passes, std::vector<std::string>& only) {
    ownItems = true;
    passes.keys = !keysElsewhere().count(name);
    for (const auto& part : parts()) {
        if (part.name != name) continue;
        Screen s = screenNamed(part.screen);
        ownItems = part.ownItems;
        passes = part.passes;
        only = part.only;
        std::erase_if(s.places, [&](const Place& p) { return std::find(part.places.begin(), part.places.end(), p.name) == part.places.end(); });
        if (s.places.size() != part.places.size()) ADD_FAILURE() << name << ": a place of the part is not among " << part.screen << "'s";
        return s;
    }
    return screenNamed(name);
}

class ClickThrough : public ::testing::TestWithParam<std::string> {
protected:
    /// Whether the screen's own items are clicked, or only its places'.
    bool ownItems = true;
    Passes passes;
    std::vector<std::string> only;
    Screen screen = screenOfTest(GetParam(), ownItems, passes, only);
    /// The first look's pass, which also right-clicks, presses the keys and reads the entries.
    bool firstLook = true;
    std::unique_ptr<LiveApp> live;
    std::string look = "Light";
    int clicks = 0, restarts = 0, gone = 0;
    std::string defaultsBefore;

    /// A fresh start on the screen, in the current look; whether the screen shows.
    bool startOnScreen(bool freshHome) {
        if (live && live->app) live->quit(waitSeconds(30));
        if (freshHome || !live) {
            live.reset();
            live = std::make_unique<LiveApp>(screen.setup);
        }
        screen.prepare(*live);
        live->setDefault("appearance", look);
        if (!live->start({.probes = true, .watchdog = true})) return false;
        if (!live->windowShows() || !screen.enter(*live)) return false;
        if (!atRest(screen.shows)) return false;
        // Each click counts the windows by asking the server itself: the count xdotool gives.
        std::istringstream ids(live->input.xdotool({"search", "--onlyvisible", "--name", "."}));
        int listed = 0;
        for (std::string id; ids >> id;) ++listed;
        EXPECT_EQ(live->input.namedWindowsInView(), listed) << "windows in view, as the clicks count them";
        return true;
    }

    /// Probes until `shows` holds in the current look and two probes in a row agree, in their
    /// picture but for small live things and in where their items lie (rows measured after a page
    /// shows move what is below them); the last probe, or nothing.
    std::optional<Probe> atRest(const std::function<bool(const Probe&)>& place, double limit = upLimit()) {
        // A page that measures after it shows (the storage rows) is at rest once measured.
        auto shows = [&](const Probe& pr) { return place(pr) && !pr.has("Measuring…"); };
        auto shot = restingOn(shows, limit);
        if (!shot || !shows(*shot)) return std::nullopt;
        return shot;
    }

    /// Probes until the window is at rest as `atRest` tells it, whatever it shows; the last probe,
    /// or nothing. Putting a place back judges the picture after: a window at rest on something
    /// else does not become the place by waiting, and the next way back is tried at once.
    std::optional<Probe> rested(double limit) {
        return restingOn([](const Probe& pr) { return !pr.has("Measuring…"); }, limit);
    }

    std::optional<Probe> restingOn(const std::function<bool(const Probe&)>& shows, double limit) {
        std::optional<std::set<std::string>> listed;
        auto sameLayout = [&](const Probe&) {
            auto now = layoutOf(clickables(live->probe.items()));
            const bool same = listed && *listed == now;
            listed = std::move(now);
            return same;
        };
        return apptest::atRest(*live, shows, look == "Dark", limit, sameLayout);
    }

    /// The place up, at rest, from the screen (at rest as `base` shows it, when given); its probe,
    /// or nothing. Unless `patient`, a window that comes to rest without the screen is not waited on.
    std::optional<Probe> reach(const Place* place, std::optional<Probe> base = std::nullopt, bool patient = true) {
        auto onScreen = [&]() -> std::optional<Probe> {
            if (patient) return atRest(screen.shows, waitSeconds(20));
            auto p = rested(waitSeconds(20));
            return p && screen.shows(*p) ? p : std::nullopt;
        };
        if (!place) return onScreen();
        if (!base) base = onScreen();
        if (!base || !place->reach(*live, *base)) return std::nullopt;
        return atRest(place->shows, waitSeconds(20));
    }

    /// Whether the last probe lists the clickable items of `items`, but for two (a toggle may
    /// change its look, a relative time its words), with no popup open: a few items a click added
    /// beside them (a switch and its actions for what it connected) leave it the same place; a
    /// menu, a sheet or another screen covers them, brings the overlay or many items of its own.
    /// A scrolled page is the same place.
    bool sameItems(const std::vector<Item>& items) const {
        const auto nowItems = clickables(live->probe.items());
        if (std::any_of(nowItems.begin(), nowItems.end(), [](const Item& i) { return i.overlay; }) &&
            std::none_of(items.begin(), items.end(), [](const Item& i) { return i.overlay; }))
            return false;
        const auto a = layoutOf(items), b = layoutOf(nowItems);
        std::vector<std::string> missing, added;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(missing));
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
        if ((missing.size() > 2 || added.size() > 3) && std::getenv("CLICKTHROUGH_DEBUG")) {
            for (const auto& k : missing) std::cout << "  missing: " << k << "\n";
            for (const auto& k : added) std::cout << "  added: " << k << "\n";
        }
        // A next page that keeps the buttons of the last (the first run's) brings many of its own.
        return missing.size() <= 2 && added.size() <= 3;
    }

    /// Escape, which puts away what a click opened; where it leaves the screen itself (the first
    /// run's "Skip setup"), only while a popup or menu is open to take it.
    void escape() {
        if (screen.escapeLeaves) {
            const auto now = clickables(live->probe.items());
            if (std::none_of(now.begin(), now.end(), [](const Item& i) { return i.overlay; })) return;
        }
        live->input.key("Escape");
    }

    /// The place closed by its own way back, else by Escape.
    void close(const Place& place) {
        if (place.putBack) place.putBack(*live);
        else escape();
    }

    /// Back to the place at rest with its `items`, from `after` (the probe after a click): as it
    /// is when it shows them, else after its way back (Escape when it has none), else reached again
    /// from its screen, else from the screen a person goes back to (a settings page's rail row, the
    /// task's row), else after a fresh start (and a fresh home when that does not bring the
    /// screen). Its probe.
    std::optional<Probe> putBack(const Place* place, const std::function<bool(const Probe&)>& shows,
                                 std::vector<Item>& items, const std::optional<Probe>& after) {
        auto back = [&](const std::optional<Probe>& p) {
            if (std::getenv("CLICKTHROUGH_DEBUG"))
                std::cout << "  at rest " << bool(p) << ", showing " << (p && shows(*p)) << ", brightness "
                          << (p ? apptest::brightness(p->image) : -1) << std::endl;
            return p && shows(*p) && sameItems(items);
        };
        // A setting the click changed (a pinned sidebar, an appearance) goes back first, even where
        // the place still lists its items: the app follows its defaults file, and the rest of the
        // pass is in the look it names.
        if (Files::read(live->defaultsFile()).value_or("") != defaultsBefore) {
            Files::writeAtomically(live->defaultsFile(), defaultsBefore);
            if (auto p = rested(5); back(p)) return p;
        } else if (after && shows(*after) && sameItems(items)) {
            return after;
        }
        if (place) close(*place);
        else escape();
        if (auto p = rested(3); back(p)) return p;
        if (place) {
            escape();
            if (auto p = reach(place, std::nullopt, false); p && sameItems(items)) return p;
        }
        if (screen.back) {
            std::cout << "the way back" << std::endl;
            escape();
            if (auto now = live->probe.take(waitSeconds(5)); now && screen.back(*live, *now))
                if (auto p = reach(place, std::nullopt, false); p && sameItems(items)) return p;
        }
        // A fresh start brings the place as the clicks left it (a connector connected, a task
        // made): what it lists then is what it should list after.
        ++restarts;
        std::cout << "fresh start" << std::endl;
        if (!startOnScreen(false) && !startOnScreen(true)) return std::nullopt;
        auto p = reach(place);
        if (p) items = clickables(live->probe.items());
        return p;
    }



    /// The item where the newest listing has it, scrolled into view when its page has moved it
    /// out of sight (whether it had to scroll); nothing when the listing no longer has it, so
    /// nothing is clicked where it used to be.
    std::optional<Item> bringIntoView(const Item& item, bool& scrolled) {
        scrolled = false;
        auto at = locate(item, clickables(live->probe.items()));
        for (int tries = 0; at && tries < 16 && !at->inView() && !at->scroller.isEmpty(); ++tries) {
            // The wheel over the scrolling area, towards the item, a few notches at a time.
            const bool down = at->rect.center().y() > at->scroller.center().y();
            for (int k = 0; k < 3; ++k) live->input.click(at->scroller.center(), down ? 5 : 4);
            scrolled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!live->probe.take(waitSeconds(5))) break;
            at = locate(item, clickables(live->probe.items()));
        }
        return at;
    }

    /// Samples what moves by itself at rest into `noise`: a few pictures a moment apart after
    /// `shown`, each pair added (bounded: about a second).
    void sampleNoise(clickthrough::NoiseMask& noise, const Probe& shown) {
        QImage last = shown.image;
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            auto p = live->probe.take(waitSeconds(5));
            if (!p) return;
            noise.add(last, p->image);
            last = p->image;
        }
    }

    /// With CLICKTHROUGH_DEBUG naming a folder, the pictures around a click that changed nothing
    /// are kept there ("<screen>-<click>-before.png", "-after.png", "-noise.png").
    void keepPictures(const Probe& before, const Probe& after, const clickthrough::NoiseMask& noise) const {
        const char* dir = std::getenv("CLICKTHROUGH_DEBUG");
        if (!dir || *dir != '/') return;
        const QString at = QString::fromStdString(std::string(dir) + "/" + screen.name + "-" + std::to_string(clicks));
        before.image.save(at + "-before.png");
        after.image.save(at + "-after.png");
        if (!noise.picture().isNull()) noise.picture().save(at + "-noise.png");
    }

    /// After the app ended: whether it quit as a person's Quit does (status 0); then a fresh start.
    bool quitCleanly(const std::string& name) {
        const int status = live->app->finish(waitSeconds(10)).value_or(-1);
        if (status != 0) ADD_FAILURE() << name << ": the app ended with status " << status << "\n" << live->output();
        else std::cout << "the app quit" << std::endl;
        return status == 0;
    }

    /// What an input did to the window: the first probe whose items differ from `layoutBefore`, or
    /// the last within a while of the input `from` (what a click opens may take a moment to show),
    /// and how its picture differs from `before` beyond what moves by itself. A change of the
    /// picture alone is watched over a few more probes: what moves in each of them moves by itself.
    struct Watched {
        std::optional<Probe> after;
        clickthrough::Change change;
    };
    Watched watch(std::chrono::steady_clock::time_point from, const QImage& before, clickthrough::NoiseMask& noise, const QRectF& view,
                  const std::set<std::string>& layoutBefore) {
        Watched w;
        auto verdict = clickthrough::Verdict::nothing;
        std::vector<QImage> later;
        const auto until = from + std::chrono::milliseconds(1800);
        // Later pictures lie far enough apart that what a click brought (a toast's slide, a
        // fade) settles within a pair of them; closer together, it moves in every pair and is
        // taken for something that moves by itself.
        constexpr auto laterApart = std::chrono::milliseconds(450);
        auto probedAt = from;
        int quiet = 0;  // probes in a row that saw nothing change
        for (;;) {
            probedAt = std::chrono::steady_clock::now();
            w.after = live->probe.take(waitSeconds(5));
            if (!w.after) break;
            w.change = clickthrough::changeBetween(before, w.after->image, noise, view);
            verdict = clickthrough::judge(w.change, layoutOf(clickables(live->probe.items())) != layoutBefore);
            if (verdict == clickthrough::Verdict::changed) break;
            if (verdict == clickthrough::Verdict::unsure) later.push_back(w.after->image);
            else later.clear();
            const auto now = std::chrono::steady_clock::now();
            // Pictures that keep changing are watched until a pair of them holds still: what a
            // click brought (a toast coming in while a link's words come back) settles, what
            // moves by itself does not.
            const bool settled = later.size() >= 3 && !clickthrough::changeBetween(later[later.size() - 2], later.back(), noise, view);
            if (settled || later.size() >= 6 || now > until + std::chrono::seconds(3) || (now > until && later.empty())) break;
            if (!later.empty()) std::this_thread::sleep_until(probedAt + laterApart);
            else std::this_thread::sleep_until(probedAt + quietApart(++quiet));
        }
        if (w.after && verdict == clickthrough::Verdict::unsure) {
            w.change = clickthrough::secondLook(before, w.after->image, noise, later, view);
            if (!w.change) std::cout << "  what changed moves by itself" << std::endl;
            else if (w.change.atItem == 0 && std::getenv("CLICKTHROUGH_DEBUG"))
                std::cout << "  changed only away from it, at " << w.change.region.x() << "," << w.change.region.y() << " "
                          << w.change.region.width() << "x" << w.change.region.height() << std::endl;
        }
        return w;
    }

    /// The rectangles of the popups (menus, popovers, sheets) a full list shows.
    static std::vector<QRectF> popups(const QJsonObject& listing) {
        std::vector<QRectF> out;
        for (const auto& v : listing["items"].toArray()) {
            const QJsonObject o = v.toObject();
            if (o["interactive"].toBool() && o["type"].toString().startsWith("QQuickPopupItem")) out.push_back(rectIn(o));
        }
        return out;
    }

    /// The words a full list shows inside `area`, in the window's order: a menu's entries.
    static std::vector<std::string> wordsIn(const QJsonObject& listing, const QRectF& area) {
        std::vector<std::string> out;
        for (const auto& v : listing["items"].toArray()) {
            const QJsonObject o = v.toObject();
            const QString text = o["text"].toString().simplified();
            // A symbol's glyph is no word.
            if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }) && area.contains(rectIn(o).center()))
                out.push_back(text.toStdString());
        }
        return out;
    }

    /// The tooltip of the control at `rect` in a full list.
    static QString helpOf(const QJsonObject& listing, const QRectF& rect) {
        for (const auto& v : listing["items"].toArray())
            if (v.toObject()["interactive"].toBool() && rectIn(v.toObject()) == rect) return v.toObject()["help"].toString();
        return {};
    }

    static std::string joined(const std::vector<std::string>& words) {
        std::string out;
        for (const auto& w : words) out += (out.empty() ? "" : ", ") + ("\u201C" + w + "\u201D");
        return out;
    }

    /// Whether a full list shows `words` (inside `area`, when given): in a text, or as a control's
    /// tooltip or accessible name.
    static bool listingHas(const QJsonObject& listing, const QString& words, const std::optional<QRectF>& area = {}) {
        for (const auto& v : listing["items"].toArray()) {
            const QJsonObject o = v.toObject();
            if (area && !area->adjusted(-1, -1, 1, 1).contains(rectIn(o))) continue;
            for (const char* field : {"text", "help", "accessibleName"})
                if (o[field].toString().contains(words)) return true;
        }
        return false;
    }

    /// The entries a person must find at the place (Entries.h), read where it shows at rest; a word
    /// of an item that shows under the pointer, with the pointer on that item.
    void checkEntries(const std::string& where, const std::string& placeName) {
        const QJsonObject atRest = live->probe.items();
        for (const auto& se : clickthrough::entries()) {
            if (se.screen != screen.name) continue;
            for (const auto& pe : se.places) {
                if (pe.place != placeName) continue;
                QJsonObject listing = atRest;
                std::optional<QRectF> area;
                if (!pe.within.empty()) {
                    const auto now = live->probe.take(waitSeconds(5));
                    area = now ? now->rectOf(QString::fromStdString(pe.within)) : std::nullopt;
                    if (!area) {
                        ADD_FAILURE() << where << ": no " << pe.within << " to find " << joined(pe.words) << " in";
                        continue;
                    }
                    listing = live->probe.items();
                }
                if (!pe.hover.empty()) {
                    const auto now = live->probe.take(waitSeconds(5));
                    const auto over = now ? now->rectOfText(QString::fromStdString(pe.hover)) : std::nullopt;
                    if (!over) {
                        ADD_FAILURE() << where << ": no \u201C" << pe.hover << "\u201D to rest the pointer on";
                        continue;
                    }
                    live->input.move(over->center());
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    if (live->probe.take(waitSeconds(5))) listing = live->probe.items();
                    live->input.move(QPointF(listing["window"].toArray()[0].toDouble() + 40, listing["window"].toArray()[1].toDouble() + 40));
                }
                for (const auto& w : pe.words)
                    if (!listingHas(listing, QString::fromStdString(w), area))
                        ADD_FAILURE() << where << ": a person finds no \u201C" << w << "\u201D "
                                      << (pe.within.empty() ? "here" : "in its " + pe.within)
                                      << (pe.hover.empty() ? "" : " with the pointer on \u201C" + pe.hover + "\u201D");
            }
        }
    }

    /// Right-clicks each item of the place with the pointer, as a person looks for a menu: a menu
    /// that opens must be the one the right-click table (ContextMenus.h) lists for the item, its
    /// entries there in order, and close with Escape; an item the table gives a menu must open it.
    /// A right click that does something else is put back. The place is left at rest.
    void rightClickEach(const std::string& where, const Place* place, const std::function<bool(const Probe&)>& shows,
                        const std::vector<Item>& items, std::vector<Item>& baseline) {
        const auto first = live->probe.take(waitSeconds(5));
        if (!first) return;
        const QPointF aside(first->image.width() + 40, first->image.height() + 40);
        live->input.move(aside);
        int menus = 0, none = 0;
        for (const auto& listed : items) {
            bool scrolled = false;
            if (!live->probe.take(waitSeconds(5))) return;
            const auto found = bringIntoView(listed, scrolled);
            // The left clicks tell of an item gone or out of sight; the backdrop of a popup only
            // takes it away.
            if (!found || !found->inView() || found->overlay) continue;
            const Item item = *found;
            const std::string name = where + ": " + item.label;
            const auto& expected = clickthrough::contextMenuOf(name);
            // A menu's row may open its submenu under the pointer alone: that one is no menu of
            // the right click's.
            if (item.label.find("MenuItem") != std::string::npos) {
                live->input.move(item.aim());
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                live->probe.take(waitSeconds(5));
            }
            const auto before = popups(live->probe.items());
            live->input.click(item.aim(), 3);
            live->input.move(aside);
            // A menu shows within a frame or two of the click; a few probes a moment apart tell.
            std::optional<QRectF> menu;
            QJsonObject listing;
            // The item's tooltip, shown while the pointer passed over it, is a popup too, but no menu.
            const QString help = helpOf(live->probe.items(), item.rect);
            for (int tries = 0; tries < 4 && !menu; ++tries) {
                if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(100 * tries));
                if (!live->probe.take(waitSeconds(5))) break;
                listing = live->probe.items();
                for (const auto& r : popups(listing)) {
                    const auto words = wordsIn(listing, r);
                    const bool tooltip = !help.isEmpty() && words.size() == 1 && QString::fromStdString(words[0]) == help.simplified();
                    if (std::find(before.begin(), before.end(), r) == before.end() && !tooltip) menu = r;
                }
            }
            if (!menu) {
                ++none;
                if (!expected.entries.empty() && !expected.onlySome)
                    ADD_FAILURE() << name << ": a right click opens no menu; a person looks there for " << joined(expected.entries);
                // An item that takes any button did what its left click does: back to the place.
                if (!sameItems(baseline)) {
                    std::cout << "right click " << name << ": no menu, and the window changed" << std::endl;
                    putBack(place, shows, baseline, std::nullopt);
                    live->input.move(aside);
                }
                continue;
            }
            ++menus;
            const auto words = wordsIn(listing, *menu);
            std::cout << "right click " << name << ": a menu of " << joined(words) << std::endl;
            if (expected.entries.empty()) {
                ADD_FAILURE() << name << ": a right click opens a menu the right-click table lists none for: " << joined(words);
            } else {
                auto at = words.begin();
                for (const auto& e : expected.entries) {
                    const auto hit = std::find(at, words.end(), e);
                    if (hit == words.end())
                        ADD_FAILURE() << name << ": its menu has no \u201C" << e << "\u201D"
                                      << (std::find(words.begin(), words.end(), e) != words.end() ? " in its place" : "")
                                      << "; it holds " << joined(words);
                    else at = hit + 1;
                }
            }
            // A real menu closes with Escape and leaves the place as it was.
            live->input.key("Escape");
            const bool closed = testkit::eventually(
                [&] {
                    if (!live->probe.take(waitSeconds(5))) return false;
                    const auto now = popups(live->probe.items());
                    return std::none_of(now.begin(), now.end(), [&](const QRectF& r) { return r == *menu; });
                },
                waitSeconds(5));
            if (!closed) {
                ADD_FAILURE() << name << ": its menu would not close with Escape";
                putBack(place, shows, baseline, std::nullopt);
            }
            live->input.move(aside);
        }
        std::cout << where << ": right-clicked " << menus + none << " items, " << menus << " with a menu" << std::endl;
        openAfresh(place, shows);
    }

    /// The place opened again as the left clicks found it (a list the wheel moved reads from its
    /// top again, and what a popup's backdrop is named by follows its first words), or the screen
    /// at rest.
    void openAfresh(const Place* place, const std::function<bool(const Probe&)>& shows) {
        if (!place) {
            atRest(shows, 5);
            return;
        }
        close(*place);
        atRest([&](const Probe& pr) { return screen.shows(pr) && !place->shows(pr); }, waitSeconds(10));
        reach(place);
    }

    /// The newest lines of the selected task's activity log, as the app's "diag" gives them (each
    /// with its time): where a phone command that changes nothing on the screen says what it did.
    std::vector<std::string> activity() {
        const JSONValue d = live->reply({"diag"}, live->home, waitSeconds(5));
        std::vector<std::string> out;
        if (d.is_object())
            for (const auto& l : d.value("console", JSONValue::array()))
                if (l.is_string()) out.push_back(l.get<std::string>());
        return out;
    }
    /// The lines of `now` after the last of `before`, without their times.
    static std::vector<std::string> addedLines(const std::vector<std::string>& before, const std::vector<std::string>& now) {
        size_t from = 0;
        if (!before.empty())
            if (const auto last = std::find(now.rbegin(), now.rend(), before.back()); last != now.rend()) from = size_t(now.rend() - last);
        std::vector<std::string> out;
        for (size_t i = from; i < now.size(); ++i) {
            const size_t at = now[i].find("  ");
            out.push_back(at == std::string::npos ? now[i] : now[i].substr(at + 2));
        }
        return out;
    }

    /// The window at rest, and its full list.
    struct Snapshot {
        Probe probe;
        QJsonObject listing;
    };
    std::optional<Snapshot> snapshot(const std::function<bool(const Probe&)>& shows, double limit) {
        auto p = shows ? atRest(shows, limit) : rested(limit);
        if (!p) return std::nullopt;
        return Snapshot{*p, live->probe.items()};
    }

    /// Whether two windows hold the same items but for a few (a relative time's words).
    static bool sameItemsIn(const Snapshot& a, const Snapshot& b) {
        const auto x = layoutOf(clickables(a.listing)), y = layoutOf(clickables(b.listing));
        std::vector<std::string> missing, added;
        std::set_difference(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(missing));
        std::set_difference(y.begin(), y.end(), x.begin(), x.end(), std::back_inserter(added));
        return missing.size() <= 2 && added.size() <= 3;
    }
    /// Whether two windows show the same: the same items, and the same picture but for a twentieth
    /// of it beyond what moves by itself (two starts of the same screen differ in a clock's words
    /// and a log's lines; a turned phone differs in far more).
    static bool alike(const Snapshot& a, const Snapshot& b, const clickthrough::NoiseMask& noise) {
        if (!sameItemsIn(a, b)) return false;
        const int samples = (a.probe.image.width() / 3) * (a.probe.image.height() / 3);
        return clickthrough::changeBetween(a.probe.image, b.probe.image, noise).pixels * 20 <= samples;
    }

    /// What an input did, seen from outside the window too.
    struct Effect {
        std::optional<Snapshot> after;
        /// The window changed beyond what moves by itself.
        bool changed = false;
        /// A file of the home, a window of the display or a setting changed.
        bool outside = false;
        bool ended = false;
        /// What it added to the activity log.
        std::vector<std::string> lines{};
        /// The menu row it belongs to looks otherwise when the menu opens again (a toggle).
        bool flipped = false;
        bool any() const { return changed || outside || ended || !lines.empty() || flipped; }
        std::string said() const {
            std::string out;
            auto add = [&](bool on, const std::string& what) { if (on) out += (out.empty() ? "" : ", ") + what; };
            add(changed, "the window changed");
            add(outside, "a file, a window or a setting changed");
            add(ended, "the app quit");
            add(!lines.empty(), "the activity log says " + (lines.empty() ? "" : "\u201C" + lines.back() + "\u201D"));
            add(flipped, "its menu row turned");
            return out.empty() ? "nothing" : out;
        }
    };
    Effect observe(const std::function<void()>& act, const Snapshot& start, clickthrough::NoiseMask& noise) {
        Effect e;
        const auto linesBefore = activity();
        const int windows = live->input.namedWindowsInView();
        const auto fileTime = std::filesystem::file_time_type::clock::now();
        const std::string defaults = Files::read(live->defaultsFile()).value_or("");
        const auto from = std::chrono::steady_clock::now();
        act();
        live->input.move(QPointF(start.probe.image.width() + 40, start.probe.image.height() + 40));
        const auto w = watch(from, start.probe.image, noise, {}, layoutOf(clickables(start.listing)));
        if (!live->serving(0)) {
            e.ended = true;
            return e;
        }
        e.after = snapshot({}, 5);
        if (!e.after && w.after) e.after = Snapshot{*w.after, live->probe.items()};
        // A change too small to be a key's doing (a word that ticked over) is none.
        const int samples = (start.probe.image.width() / 3) * (start.probe.image.height() / 3);
        e.changed = (w.change.pixels * 500 >= samples) || (e.after && !alike(start, *e.after, noise));
        e.outside = live->input.namedWindowsInView() != windows || personsFilesChangedSince(live->home, fileTime) ||
                    Files::read(live->defaultsFile()).value_or("") != defaults;
        // What the log says once it stops growing (a relaunch says several things over a while).
        auto lines = activity();
        for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < from + std::chrono::seconds(8);) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            auto now = activity();
            quiet = now == lines ? quiet + 1 : 0;
            lines = std::move(now);
        }
        e.lines = addedLines(linesBefore, lines);
        return e;
    }

    /// Whether two lists of the activity log's lines say something alike: a line of one, its
    /// numbers aside ("relaunched in 0.3s"), among the other's.
    static bool saySomethingAlike(const std::vector<std::string>& a, const std::vector<std::string>& b) {
        auto plain = [](std::string s) {
            std::erase_if(s, [](char c) { return c >= '0' && c <= '9'; });
            return s;
        };
        for (const auto& x : a)
            for (const auto& y : b)
                if (plain(x) == plain(y)) return true;
        return false;
    }

    /// The screen at rest with the place closed, whatever the last input left: a setting put back,
    /// Escape, the screen's way back, else a fresh start.
    std::optional<Snapshot> screenAgain(const Place* place, const std::string& defaults, const std::vector<Item>& screenItems) {
        if (!live->serving(0)) {
            quitCleanly("the keys' start");
            ++restarts;
            if (!startOnScreen(false)) return std::nullopt;
        }
        if (Files::read(live->defaultsFile()).value_or("") != defaults) Files::writeAtomically(live->defaultsFile(), defaults);
        // The screen as it was: its items too, not only its words (a merged task still shows them).
        auto onScreen = [&](const Probe& pr) { return screen.shows(pr) && (!place || !place->shows(pr)); };
        auto same = [&](std::optional<Snapshot> s) { return s && sameItems(screenItems) ? s : std::nullopt; };
        for (int tries = 0; tries < 2; ++tries) {
            if (auto s = same(snapshot(onScreen, 3))) return s;
            escape();
        }
        if (screen.back)
            if (auto now = live->probe.take(waitSeconds(5)); now && screen.back(*live, *now))
                if (auto s = same(snapshot(onScreen, 20))) return s;
        ++restarts;
        std::cout << "fresh start" << std::endl;
        if (!startOnScreen(false) && !startOnScreen(true)) return std::nullopt;
        // A fresh start shows the screen before its phone runs again: its items tell when it does.
        auto s = snapshot(onScreen, 20);
        for (int tries = 0; s && !screenItems.empty() && !sameItems(screenItems) && tries < 3; ++tries) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            s = snapshot(onScreen, 20);
        }
        return s;
    }

    /// Whether the row at `row` of the place looks otherwise than in `was` when the place opens again.
    bool rowTurned(const Place& place, const QRectF& row, const Probe& was) {
        auto open = reach(&place);
        if (!open) return false;
        // Every pixel of the row: a check mark is a few pixels wide.
        int changed = 0;
        const QRect area = row.toAlignedRect().intersected(was.image.rect()).intersected(open->image.rect());
        PixelPair pair(was.image, open->image);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            pair.row(y);
            for (int x = area.left(); x <= area.right(); ++x) changed += pair.differ(x, y) ? 1 : 0;
        }
        if (std::getenv("CLICKTHROUGH_DEBUG")) std::cout << "  the row's look: " << changed << " pixels changed" << std::endl;
        close(place);
        return changed > 8;
    }

    /// Presses each key the place shows (beside a menu's row, at the end of a tooltip) with real X
    /// input as a person types it, and checks it does what a click on its item does from the same
    /// start: the screen at rest with the menu closed for a menu's key, else the place as it shows.
    /// A key that does nothing where its item acts fails; so does one whose effect differs from
    /// the item's (another picture, another line in the activity log, the app left running).
    void pressShownKeys(const std::string& where, const Place* place, const std::function<bool(const Probe&)>& shows,
                        const std::vector<Item>& items, std::vector<Item>& baseline) {
        const auto first = live->probe.take(waitSeconds(5));
        if (!first) return;
        const Probe placeShown = *first;
        const auto keys = shownkeys::shownKeys(live->probe.items());
        const std::string defaults = Files::read(live->defaultsFile()).value_or("");
        // The screen's items with the place closed, which a menu's key starts from.
        std::vector<Item> screenItems;
        if (place && !keys.empty()) {
            close(*place);
            if (atRest([&](const Probe& pr) { return screen.shows(pr) && !place->shows(pr); }, waitSeconds(10)))
                screenItems = clickables(live->probe.items());
            reach(place);
        }
        std::set<std::string> done;
        for (const auto& k : keys) {
            // The screen's items under a place have their own pass.
            const auto item = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.rect == k.item; });
            if (item == items.end() || !done.insert(item->label + " " + k.keys).second) continue;
            const bool inMenu = place && k.from == "beside";
            const std::string name =
                where + ": " + (k.words.isEmpty() ? item->label : "\u201C" + k.words.trimmed().toStdString() + "\u201D") + " [" + k.shown.toStdString() + "]";
            std::cout << "key " << name << ", pressed as " << k.keys << std::endl;
            auto start = [&]() -> std::optional<Snapshot> {
                // Once the activity log is quiet: what the app still does by itself (a reload
                // after the start) is no key's doing.
                auto lines = activity();
                for (int quiet = 0, tries = 0; quiet < 3 && tries < 20; ++tries) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    auto now = activity();
                    quiet = now == lines ? quiet + 1 : 0;
                    lines = std::move(now);
                }
                // The window holds the keyboard first: a key that brings it the focus changes
                // its look (a caret, a focus frame) whatever the key does. The pointer waits aside
                // while what it hovered fades.
                auto focusAside = [&] {
                    live->input.focus();
                    live->input.move(QPointF(placeShown.image.width() + 40, placeShown.image.height() + 40));
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                };
                focusAside();
                const int restartsBefore = restarts;
                std::optional<Snapshot> s;
                if (inMenu) s = screenAgain(place, defaults, screenItems);
                else if (auto p = putBack(place, shows, baseline, std::nullopt)) s = Snapshot{*p, live->probe.items()};
                // A fresh start's window has not had the keyboard yet: a key would go nowhere.
                if (s && restarts != restartsBefore) {
                    focusAside();
                    s = snapshot({}, 5);
                }
                return s;
            };
            const auto keyStart = start();
            if (!keyStart) {
                ADD_FAILURE() << name << ": no start to press it from";
                return;
            }
            // What moves by itself, over a second and a half: a relative time's words tick by
            // the second.
            clickthrough::NoiseMask noise;
            for (int i = 0; i < 2; ++i) sampleNoise(noise, keyStart->probe);
            Effect key = observe([&] { live->input.press(k.keys); }, *keyStart, noise);
            if (inMenu && !key.any() && live->serving(0)) key.flipped = rowTurned(*place, item->rect, placeShown);
            // The item clicked from the same start: the key's effect put away first.
            const auto clickStart = start();
            if (!clickStart) {
                ADD_FAILURE() << name << ": no start to click its item from";
                return;
            }
            std::optional<Probe> menuOpen;
            Effect click = observe(
                [&] {
                    if (inMenu) {
                        menuOpen = reach(place);
                        if (!menuOpen) return;
                    }
                    if (const auto at = locate(*item, clickables(live->probe.items()))) live->input.click(at->aim());
                },
                *clickStart, noise);
            // A row that takes the click but leaves its menu open does nothing (a greyed row).
            if (inMenu && click.after && place->shows(click.after->probe)) {
                close(*place);
                click = Effect{.after = snapshot({}, 5)};
            }
            // A toggle's key turns its row: so must the click, whatever else the window did
            // meanwhile (a phone coming up after a fresh start).
            if (inMenu && (!click.any() || (key.flipped && !click.ended)) && menuOpen && live->serving(0))
                click.flipped = rowTurned(*place, item->rect, *menuOpen);
            std::cout << "  the key: " << key.said() << "; the click: " << click.said() << std::endl;
            if (!key.any() && click.any()) {
                ADD_FAILURE() << name << ": the key does nothing, while a click on the item does (" << click.said() << ")";
            } else if (key.any() && click.any()) {
                bool same;
                if (key.ended || click.ended) same = key.ended == click.ended;
                else if (key.flipped || click.flipped) same = key.flipped && click.flipped;
                else if (!key.changed && !click.changed)
                    // Nothing to see on the window (a shake): what the log says tells.
                    same = key.lines.empty() == click.lines.empty() && (key.lines.empty() || saySomethingAlike(key.lines, click.lines));
                else if (!key.after || !click.after)
                    same = false;
                else {
                    // A key that brings a place (a sheet, a pane, a page) brings the click's items;
                    // one that changes the picture alone, the click's picture. Phases of what they
                    // start (a relaunch's) differ between two runs: what the log says then tells.
                    const bool keyMoved = !sameItemsIn(*keyStart, *key.after), clickMoved = !sameItemsIn(*clickStart, *click.after);
                    same = (!key.lines.empty() && saySomethingAlike(key.lines, click.lines)) ||
                           (keyMoved && clickMoved ? sameItemsIn(*key.after, *click.after) : alike(*key.after, *click.after, noise)) ||
                           // The key's effect stayed through the way back, and the click undid it.
                           (alike(*clickStart, *key.after, noise) && alike(*click.after, *keyStart, noise));
                }
                if (!same) {
                    ADD_FAILURE() << name << ": the key and a click on the item do different things (the key: " << key.said()
                                  << "; the click: " << click.said() << ")";
                    if (key.after && click.after) keepPictures(key.after->probe, click.after->probe, noise);
                }
            } else if (key.any() && key.after && !alike(*clickStart, *key.after, noise)) {
                // A click from where the key left the window may change nothing (a rotation made):
                // only a start that no longer shows the key's doing tells they differ.
                ADD_FAILURE() << name << ": the key does something (" << key.said() << ") a click on the item does not";
            }
        }
        // The place as the left clicks expect it.
        if (!keys.empty()) {
            putBack(place, shows, baseline, std::nullopt);
            openAfresh(place, shows);
        }
    }

    /// Clicks each item of the place one at a time; the number clicked.
    int clickEach(const Place* place) {
        const std::string where = screen.name + "/" + (place ? place->name : "") + (place ? "" : "screen");
        const auto shows = place ? place->shows : screen.shows;
        auto shown = reach(place);
        if (!shown && screen.back) {
            // A look's pass may begin where the last pass's way back left the app (the task, its
            // changes closed): the screen a person goes back to brings it again.
            if (auto now = live->probe.take(waitSeconds(5)); now && screen.back(*live, *now)) shown = reach(place);
        }
        if (!shown) {
            // What the window showed instead: its brightness (the look) and its words.
            const auto now = live->probe.take(waitSeconds(5));
            ADD_FAILURE() << where << " (" << look << ") never showed; the window "
                          << (now ? "at brightness " + std::to_string(apptest::brightness(now->image)) +
                                        (shows(*now) ? ", the place's items there" : ", without the place's items") +
                                        ":\n" + now->dump().substr(0, 4000)
                                  : std::string("did not answer"));
            return 0;
        }
        // A place lists the items it brought; the screen under it was clicked as itself.
        std::vector<Item> items = clickables(live->probe.items());
        // What the place lists at rest as the clicks leave it, for telling it is back: all of
        // it, the screen's items it leaves in view (the menu bar) included.
        std::vector<Item> baseline = items;
        if (place) {
            close(*place);
            // On a loaded machine the key may reach the app after a probe or two: the place is
            // closed once a probe no longer shows it, and the screen then rests.
            const auto closed = [&](const Probe& pr) { return screen.shows(pr) && !place->shows(pr); };
            auto base = atRest(closed, waitSeconds(10));
            if ((!base || place->shows(*base)) && !place->putBack) {
                // The keyboard may have gone to a window an earlier click opened (a file manager,
                // the simulator's): a person's Escape goes to the window they look at.
                live->input.focus();
                escape();
                base = atRest(closed, waitSeconds(10));
            }
            if (!base || place->shows(*base)) {
                const auto now = live->probe.take(waitSeconds(5));
                ADD_FAILURE() << where << " (" << look << ") would not close with " << (place->putBack ? "its way back" : "Escape")
                              << (base ? ": it still shows at rest" : ": the window did not rest without it within 10 s")
                              << (now ? std::string(", now ") + (place->shows(*now) ? "showing it" : "without it") + ":\n" +
                                            now->dump().substr(0, 3000)
                                      : std::string(", and did not answer"));
            }
            if (base) {
                const auto under = clickables(live->probe.items());
                std::erase_if(items, [&](const Item& i) {
                    return std::any_of(under.begin(), under.end(),
                                       [&](const Item& u) { return u.rect == i.rect && u.label == i.label; });
                });
            }
            // The screen is at rest as `base` shows it, the place closed: no second look needed.
            shown = reach(place, base && !place->shows(*base) ? base : std::nullopt);
            if (!shown) {
                ADD_FAILURE() << where << " (" << look << ") did not show again after it closed";
                return 0;
            }
        }
        if (firstLook) checkEntries(where, place ? place->name : "");
        if (!only.empty())
            std::erase_if(items, [&](const Item& i) {
                return std::none_of(only.begin(), only.end(), [&](const std::string& o) { return clickthrough::matches(o, i.label); });
            });
        // A place with nothing to click is one the test lost (a key that went to another window).
        if (items.empty()) {
            ADD_FAILURE() << where << " (" << look << ") has nothing to click";
            return 0;
        }
        if (firstLook && passes.rightClicks) rightClickEach(where, place, shows, items, baseline);
        if (firstLook && passes.keys) pressShownKeys(where, place, shows, items, baseline);
        // What each click saw before it and whether it did something, for telling an item an
        // earlier click took away from one gone by itself.
        struct Clicked {
            std::string name;
            std::vector<Item> listed;
            bool didSomething = false;
        };
        std::vector<Clicked> history;
        // The pointer waits off the window, so no hover differs between pictures.
        const QPointF aside(shown->image.width() + 40, shown->image.height() + 40);
        live->input.move(aside);
        auto before = passes.clicks ? atRest(shows, 5) : std::nullopt;
        // Pixels that move by themselves at rest do not count as a click's doing: sampled over a
        // while now, with the pointer aside, and added to by each second look at a click.
        clickthrough::NoiseMask noise;
        if (before) sampleNoise(noise, *before);
        int count = 0;
        for (size_t k = 0; passes.clicks && k < items.size(); ++k) {
            if (!before) {
                before = putBack(place, shows, baseline, std::nullopt);
                if (!before) {
                    ADD_FAILURE() << where << " (" << look << ") could not be put back before item " << k;
                    return count;
                }
            }
            // The picture and the listing right before the click: what changed since the last
            // one is no click's doing, and rows may have moved.
            if (auto now = live->probe.take(waitSeconds(5))) before = std::move(now);
            bool scrolled = false;
            const auto found = bringIntoView(items[k], scrolled);
            if (!found) {
                const std::string name = where + ": " + items[k].label;
                if (scrolled) {
                    ADD_FAILURE() << name << ": gone from the window while scrolling to it";
                    before = atRest(shows, 5);
                    continue;
                }
                // The latest click that saw it: what it did took it away, or it went by itself.
                const auto saw = std::find_if(history.rbegin(), history.rend(),
                                              [&](const Clicked& c) { return locate(items[k], c.listed).has_value(); });
                if (saw != history.rend() && saw->didSomething) {
                    ++gone;
                    std::cout << name << ": gone after the click on " << saw->name << std::endl;
                } else if (const auto* c = clickthrough::changing(name)) {
                    std::cout << name << ": gone by itself (" << c->why << ")" << std::endl;
                } else {
                    ADD_FAILURE() << name << ": gone from the window before its click"
                                  << (saw != history.rend() ? ", after the click on " + saw->name + ", which changed nothing" : "");
                }
                continue;
            }
            const Item item = *found;
            if (scrolled) {
                live->input.move(aside);
                before = atRest(shows, 5);
                if (!before) {
                    ADD_FAILURE() << where << " (" << look << ") did not come to rest after scrolling to " << item.label;
                    continue;
                }
            }
            const std::string name = where + ": " + item.label;
            std::cout << "click " << ++clicks << " " << look << " " << name << " at " << int(item.aim().x()) << ","
                      << int(item.aim().y()) << " (" << int(item.rect.width()) << "x" << int(item.rect.height()) << ")"
                      << (scrolled ? " scrolled into view" : "") << std::endl;
            if (!item.inView()) {
                if (const auto* known = clickthrough::knownFault(name))
                    std::cout << name << ": out of sight, a known fault: " << known->why << std::endl;
                else
                    ADD_FAILURE() << name << ": out of sight, and scrolling did not bring it into view";
                continue;
            }
            const auto listed = clickables(live->probe.items());
            const auto layoutBefore = layoutOf(listed);
            history.push_back({.name = item.label, .listed = listed});
            const size_t logFrom = live->output().size();
            defaultsBefore = Files::read(live->defaultsFile()).value_or("");
            const int windows = live->input.namedWindowsInView();
            const auto fileTime = std::filesystem::file_time_type::clock::now();
            const auto clickedAt = std::chrono::steady_clock::now();
            live->input.click(item.aim());
            ++count;
            live->input.move(aside);
            auto [after, change] = watch(clickedAt, before->image, noise, item.view, layoutBefore);
            history.back().didSomething = true;
            // Quitting is a click's doing when the app ends as a person's Quit ends it.
            if (!live->serving(0)) {
                const std::string log = live->output().substr(std::min(logFrom, live->output().size()));
                for (const auto& w : qmlWarningsOfOurs(log)) ADD_FAILURE() << name << ": " << w;
                quitCleanly(name);
                ++restarts;
                if (!startOnScreen(false)) return count;
                before = reach(place);
                continue;
            }
            if (!after) {
                ADD_FAILURE() << name << ": the window did not answer within 5 s";
                if (!startOnScreen(false)) return count;
                before = reach(place);
                continue;
            }
            const std::string log = live->output().substr(std::min(logFrom, live->output().size()));
            for (const auto& w : qmlWarningsOfOurs(log)) ADD_FAILURE() << name << ": " << w;
            const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - clickedAt).count();
            if (const auto stall = longestStallWithin(*live, since); stall.ms > 1000) {
                if (const auto* known = clickthrough::knownFault(name))
                    std::cout << name << ": the GUI thread stalled " << stall.ms << " ms, a known fault: " << known->why << std::endl;
                else
                    ADD_FAILURE() << name << ": the GUI thread stalled " << stall.ms << " ms" << stall.where;
            }
            const bool didSomething = bool(change) || live->input.namedWindowsInView() != windows || filesChangedSince(live->home, fileTime);
            history.back().didSomething = didSomething;
            if (!didSomething) {
                if (!item.field && !clickthrough::excused(name)) {
                    ADD_FAILURE() << name << ": the click changed nothing";
                    keepPictures(*before, *after, noise);
                }
                before = after;
                continue;
            }
            before = putBack(place, shows, baseline, after);
            live->input.move(aside);
        }
        // The place put away by its own way back, so the next one (or the next look's screen)
        // starts from the screen: a submenu the last click opened closes first, then the menu under it.
        if (place) {
            close(*place);
            // A key that comes late is waited for before a second one, which would leave the screen too.
            for (int tries = 0; tries < 3; ++tries) {
                if (atRest([&](const Probe& pr) { return screen.shows(pr) && !place->shows(pr); }, waitSeconds(3))) break;
                const auto now = live->probe.take(waitSeconds(5));
                if (!now || !place->shows(*now)) break;
                close(*place);
            }
        }
        return count;
    }
};

TEST_P(ClickThrough, EveryItemAnswersInLightAndDark) {
    if (!LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    std::map<std::string, int> counted;
    for (const char* l : {"Light", "Dark"}) {
        look = l;
        firstLook = look == "Light";
        // Right clicks and keys are the first look's: only the left clicks run in both.
        if (!firstLook && !passes.clicks) break;
        if (!live || !live->serving(0)) {
            ASSERT_TRUE(startOnScreen(!live)) << screen.name << " never showed: " << (live ? live->output() : "");
        }
        live->setDefault("appearance", look);
        if (ownItems) counted[look] += clickEach(nullptr);
        for (const auto& place : screen.places) counted[look] += clickEach(&place);
    }
    std::cout << "clicked on " << GetParam() << ": " << counted["Light"] << " light, " << counted["Dark"] << " dark, "
              << restarts << " fresh starts, " << gone << " gone after an earlier click" << std::endl;
    // The end: SIGTERM ends the app within 5 s.
    ::kill(live->app->pid(), SIGTERM);
    EXPECT_TRUE(live->app->finish(waitSeconds(5)).has_value()) << "still running 5 s after SIGTERM";
}

/// The screens whose every item passes today; the others run as disabled tests until what they
/// find is mended or listed (run them with --gtest_also_run_disabled_tests).
const std::set<std::string>& passing() {
    // Every screen passes; a new screen starts here until what it finds is mended or listed.
    static const std::set<std::string> names = {
        "first-run",         "first-run-setup",  "first-run-setup-no-agent",
        "first-run-setup-sign-in", "welcome",    "project-rebuild",
        "changes",           "changes-no-identity", "file-viewer",
        "settings-General",  "settings-Agents",  "settings-Connectors", "settings-Advanced",
        "settings-Project",  "settings-Branches", "settings-GitHub",    "settings-Signing",
        "project",           "task",             "task-popovers",    "task-stopped",
        "task-menus",        "task-menu-Task",   "task-row-menu",
        "task-keys",         "task-keys-Task",   "home",             "task-files",
        "task-pr"};
    return names;
}

std::vector<std::string> screenNames(bool pass) {
    std::vector<std::string> names;
    for (const auto& s : screens()) {
        std::vector<std::string> tests;
        for (const auto& part : parts())
            if (part.screen == s.name) tests.push_back(part.name);
        if (tests.empty()) tests.push_back(s.name);
        for (const auto& t : tests)
            if (passing().count(t) == size_t(pass)) names.push_back(t);
    }
    return names;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Screens, ClickThrough, ::testing::ValuesIn(screenNames(true)), testName);
INSTANTIATE_TEST_SUITE_P(DISABLED_Pending, ClickThrough, ::testing::ValuesIn(screenNames(false)), testName);

}  // namespace
