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
#include "ClickCompare.h"
#include "LiveApp.h"
#include "Places.h"
#include "QuietItems.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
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
        out.push_back(item);
    }
    return out;
}

/// `item` in a newer listing: the same name in the same column, the nearest to where it was
/// (rows measured after a page shows move what is below them).
std::optional<Item> locate(const Item& item, const std::vector<Item>& now) {
    std::optional<Item> best;
    for (const auto& i : now) {
        if (i.label != item.label || std::abs(i.rect.x() - item.rect.x()) > 4 || std::abs(i.rect.width() - item.rect.width()) > 4)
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

/// Files of the home a click may change (the project, its tasks, the settings, what the stand-ins
/// record), newer than `since`; the test's own files and the device set are left out.
bool filesChangedSince(const std::string& home, std::filesystem::file_time_type since) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const std::string rel = it->path().string().substr(home.size());
        if (it->is_directory(ec) && (rel == "/tmp" || rel.rfind("/probes", 0) == 0 || rel == "/Library/Developer" ||
                                     rel == "/Library/Caches" || name == "objects" || name == "DerivedData")) {
            it.disable_recursion_pending();
            continue;
        }
        if (name.rfind("appshot-", 0) == 0 || rel == "/Library/Application Support/Pevra/instances") continue;
        if (it->is_regular_file(ec) && it->last_write_time(ec) > since) return true;
    }
    return false;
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
    for (const auto& s : diag["mainThread"].value("recent", JSONValue::array()))
        // A stall a click made began with the ping before the click's events were handled.
        if (s.value("msAgo", 1e9) <= seconds * 1000 + 250) longest.ms = std::max(longest.ms, s.value("ms", 0));
    const JSONValue sample = diag["mainThread"].value("longestSample", JSONValue::object());
    if (sample.is_object() && sample.value("ms", 0) >= longest.ms)
        for (const auto& frame : sample.value("frames", JSONValue::array()))
            longest.where += "\n    " + (frame.is_string() ? frame.get<std::string>() : frame.dump());
    return longest;
}

/// A screen whose clicks take too long for one test runs in parts, each a test of its own from a
/// home of its own: the screen's own items, then groups of its places, in this order.
struct Part {
    std::string name, screen;
    bool ownItems;
    std::vector<std::string> places;
};
const std::vector<Part>& parts() {
    static const std::vector<Part> all = {
        {"task", "task", true, {}},
        {"task-popovers", "task", false, {"composer-menu", "task-card"}},
        // A home of its own: the task-card's merge would leave a done task, whose menu differs.
        {"task-row-menu", "task", false, {"task-row-menu"}},
        {"task-menus", "task", false, {"menu-Pevra", "menu-File", "menu-View", "menu-Help"}},
        {"task-menu-Task", "task", false, {"menu-Task"}},
    };
    return all;
}

/// The screen a test clicks: a part of one (its places those of the part), or a whole screen.
Screen screenOfTest(const std::string& name, bool& ownItems) {
    ownItems = true;
    for (const auto& part : parts()) {
        if (part.name != name) continue;
        Screen s = screenNamed(part.screen);
        ownItems = part.ownItems;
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
    Screen screen = screenOfTest(GetParam(), ownItems);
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
            auto base = atRest([&](const Probe& pr) { return screen.shows(pr) && !place->shows(pr); }, waitSeconds(10));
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
        // A place with nothing to click is one the test lost (a key that went to another window).
        if (items.empty()) {
            ADD_FAILURE() << where << " (" << look << ") has nothing to click";
            return 0;
        }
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
        auto before = atRest(shows, 5);
        // Pixels that move by themselves at rest do not count as a click's doing: sampled over a
        // while now, with the pointer aside, and added to by each second look at a click.
        clickthrough::NoiseMask noise;
        if (before) sampleNoise(noise, *before);
        int count = 0;
        for (size_t k = 0; k < items.size(); ++k) {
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
            // The first probe whose items differ, or the last within a while of the click (what a
            // click opens may take a moment to show). A change of the picture alone is watched
            // over a few more probes: what moves in each of them moves by itself.
            std::optional<Probe> after;
            clickthrough::Change change;
            auto verdict = clickthrough::Verdict::nothing;
            std::vector<QImage> later;
            const auto until = clickedAt + std::chrono::milliseconds(1800);
            // Later pictures lie far enough apart that what a click brought (a toast's slide, a
            // fade) settles within a pair of them; closer together, it moves in every pair and is
            // taken for something that moves by itself.
            constexpr auto laterApart = std::chrono::milliseconds(450);
            auto probedAt = clickedAt;
            int quiet = 0;  // probes in a row that saw nothing change
            for (;;) {
                probedAt = std::chrono::steady_clock::now();
                after = live->probe.take(waitSeconds(5));
                if (!after) break;
                change = clickthrough::changeBetween(before->image, after->image, noise, item.view);
                verdict = clickthrough::judge(change, layoutOf(clickables(live->probe.items())) != layoutBefore);
                if (verdict == clickthrough::Verdict::changed) break;
                if (verdict == clickthrough::Verdict::unsure) later.push_back(after->image);
                else later.clear();
                const auto now = std::chrono::steady_clock::now();
                // Pictures that keep changing are watched until a pair of them holds still: what a
                // click brought (a toast coming in while a link's words come back) settles, what
                // moves by itself does not.
                const bool settled = later.size() >= 3 &&
                                     !clickthrough::changeBetween(later[later.size() - 2], later.back(), noise, item.view);
                if (settled || later.size() >= 6 || now > until + std::chrono::seconds(3) || (now > until && later.empty()))
                    break;
                if (!later.empty()) std::this_thread::sleep_until(probedAt + laterApart);
                else std::this_thread::sleep_until(probedAt + quietApart(++quiet));
            }
            if (after && verdict == clickthrough::Verdict::unsure) {
                change = clickthrough::secondLook(before->image, after->image, noise, later, item.view);
                if (!change) std::cout << "  what changed moves by itself" << std::endl;
                else if (change.atItem == 0 && std::getenv("CLICKTHROUGH_DEBUG"))
                    std::cout << "  changed only away from it, at " << change.region.x() << "," << change.region.y() << " "
                              << change.region.width() << "x" << change.region.height() << std::endl;
            }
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
        "project",           "task",             "task-popovers",
        "task-menus",        "task-menu-Task",   "task-row-menu"};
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
