#pragma once
// The real `Pevra` seen and driven as a person does: an X server of the test's own, the window
// read back through --probe-dir (its picture and visible texts), and real X input through xdotool.
#include "AppTestKit.h"
#include "LiveDisplay.h"
#include "LiveRun.h"
#include "PixelPair.h"
#include "support/Files.h"
#include "support/Text.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <xcb/xcb.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace pevra::apptest {

using testkit::LiveDisplay;

/// Runs a program to its end (bounded); its status, -1 when it did not end.
inline int runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::optional<std::string>& folder = std::nullopt, std::string* output = nullptr) {
    testkit::LiveRun r(program, args, folder);
    const int status = r.finish(testkit::waitSeconds(120)).value_or(-1);
    if (output) *output = r.output();
    return status;
}

/// The warnings of ours in the app's log, each distinct line once with how often it came: what Qt
/// says of our QML (the lines naming one of our QML files: a TypeError, a ReferenceError, "Cannot
/// read property", a missing image or icon, ...) and the loops our QML sets off wherever Qt names
/// them (a binding or polish loop names the Qt control whose property loops).
/// Warnings of faults being mended elsewhere, each with the fault it names: left out until the
/// mend lands and its entry goes.
inline const std::vector<std::pair<std::string, std::string>>& knownQmlWarnings() {
    static const std::vector<std::pair<std::string, std::string>> known = {};
    return known;
}

inline std::vector<std::string> qmlWarningsOfOurs(const std::string& log) {
    static const char* const ours[] = {"qrc:/pevra/", "qrc:/Pevra/"};
    static const char* const loops[] = {"Binding loop detected", "polish() loop", "called polish() inside updatePolish()"};
    std::vector<std::string> lines;
    std::map<std::string, int> seen;
    for (const auto& line : Text::split(log, '\n')) {
        bool warning = false;
        for (const char* o : ours) warning = warning || Text::contains(line, o);
        for (const char* l : loops) warning = warning || Text::contains(line, l);
        for (const auto& [known, fault] : knownQmlWarnings()) warning = warning && !Text::contains(line, known);
        if (!warning) continue;
        if (seen[line]++ == 0) lines.push_back(line);
    }
    for (auto& line : lines)
        if (const int n = seen[line]; n > 1) line += " (" + std::to_string(n) + " times)";
    return lines;
}

/// The real `Pevra` as a test runs it: at its end the test fails on every warning of ours in the
/// app's log (`qmlWarningsOfOurs`), whatever else the test looked at.
class AppRun : public testkit::LiveRun {
public:
    using LiveRun::LiveRun;
    ~AppRun() {
        const auto warnings = qmlWarningsOfOurs(output());
        for (size_t i = 0; i < warnings.size() && i < 20; ++i)
            ADD_FAILURE() << "a QML warning of ours in the app's log: " << warnings[i];
        if (warnings.size() > 20) ADD_FAILURE() << (warnings.size() - 20) << " more QML warnings of ours";
    }
    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;
};

/// The window as the probe wrote it: its picture and its visible texts.
struct Probe {
    QImage image;
    QJsonArray texts;
    static QRectF rectIn(const QJsonObject& t) {
        auto r = t["rect"].toArray();
        return QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble());
    }
    bool has(const QString& text) const {
        for (const auto& t : texts)
            if (t.toObject()["text"].toString().contains(text)) return true;
        return false;
    }
    std::optional<QRectF> rectOf(const QString& objectName) const {
        for (const auto& t : texts)
            if (t.toObject()["objectName"].toString() == objectName) return rectIn(t.toObject());
        return std::nullopt;
    }
    QString textOf(const QString& objectName) const {
        for (const auto& t : texts)
            if (t.toObject()["objectName"].toString() == objectName && t.toObject().contains("text"))
                return t.toObject()["text"].toString();
        return {};
    }
    /// Every visible item's text whose objectName begins with `prefix`, in the window's order.
    QStringList textsOf(const QString& prefix) const {
        QStringList out;
        for (const auto& t : texts)
            if (t.toObject()["objectName"].toString().startsWith(prefix) && t.toObject().contains("text"))
                out << t.toObject()["text"].toString();
        return out;
    }
    /// How far the first item of this objectName has faded in (1 once settled, 0 when not shown).
    double opacityOf(const QString& objectName) const {
        for (const auto& t : texts)
            if (t.toObject()["objectName"].toString() == objectName) return t.toObject()["opacity"].toDouble(1);
        return 0;
    }
    /// Whether a visible item has this objectName.
    bool shows(const QString& objectName) const { return rectOf(objectName).has_value(); }
    /// The first visible item whose text is `text` (or begins with it followed by a tab).
    std::optional<QRectF> rectOfText(const QString& text) const {
        for (const auto& t : texts) {
            const QString s = t.toObject()["text"].toString();
            if (s == text || s.startsWith(text + "\t")) return rectIn(t.toObject());
        }
        return std::nullopt;
    }
    std::string dump() const { return QJsonDocument(texts).toJson().toStdString(); }
};

/// Whether an item has come to rest: its rectangle the same in this probe as in the one before. A
/// page that slides in, or grows as its checks answer, moves what a click aims at.
class Settled {
public:
    bool operator()(const Probe& probe, const QString& objectName) { return still(probe.rectOf(objectName)); }
    /// The same for the first item whose text is `text` (a button known by its words).
    bool byText(const Probe& probe, const QString& text) { return still(probe.rectOfText(text)); }

private:
    bool still(const std::optional<QRectF>& rect) {
        const bool same = rect && last_ == rect;
        last_ = rect;
        return same;
    }
    std::optional<QRectF> last_;
};

/// A probe's uncompressed picture ("PEVRA-RAW <width> <height> <format>\n", then the rows): the
/// pixels its PNG would give back; a null picture when the bytes are not one.
inline QImage rawPicture(const std::string& bytes) {
    const size_t end = bytes.find('\n');
    std::istringstream head(bytes.substr(0, end == std::string::npos ? 0 : end));
    std::string magic;
    int w = 0, h = 0, format = 0;
    if (!(head >> magic >> w >> h >> format) || magic != "PEVRA-RAW" || w <= 0 || h <= 0 ||
        (format != QImage::Format_ARGB32 && format != QImage::Format_RGB32) ||
        bytes.size() - end - 1 != size_t(w) * size_t(h) * 4)
        return {};
    QImage image(w, h, QImage::Format(format));
    const char* row = bytes.data() + end + 1;
    for (int y = 0; y < h; ++y, row += size_t(w) * 4) std::memcpy(image.scanLine(y), row, size_t(w) * 4);
    return image;
}

/// Asks the running app for probes through its --probe-dir folder.
class Prober {
public:
    explicit Prober(std::string dir) : dir_(std::move(dir)) { Files::createDirectories(dir_); }
    const std::string& dir() const { return dir_; }
    /// Probes from now on go to `dir`, counted from 1 again (a new start of the app).
    void startOver(std::string dir) {
        dir_ = std::move(dir);
        Files::createDirectories(dir_);
        n_ = 0;
    }
    /// The number of the last probe asked for (its files are <dir>/<n>.raw, .json, .items.json).
    int count() const { return n_; }
    /// A probe, or nothing when the app wrote none within `limit`. Its picture comes uncompressed:
    /// the same pixels, without a PNG's coding in the app and decoding here.
    std::optional<Probe> take(double limit = testkit::waitSeconds(30)) {
        const std::string json = dir_ + "/" + std::to_string(++n_) + ".json";
        Files::handOver(dir_ + "/request", "raw");
        if (!testkit::eventually([&] { return Files::exists(json); }, limit)) return std::nullopt;
        Probe p;
        // Read once, then gone: a long test takes thousands of probes of a few MB each.
        const std::string picture = dir_ + "/" + std::to_string(n_) + ".raw";
        p.image = rawPicture(Files::read(picture).value_or(""));
        Files::removeAll(picture);
        p.texts = QJsonDocument::fromJson(QByteArray::fromStdString(Files::read(json).value_or(""))).array();
        return p;
    }
    /// Probes until `condition` holds (bounded); the last probe.
    std::optional<Probe> until(const std::function<bool(const Probe&)>& condition, double limit) {
        bool held = false;
        return seek(condition, limit, held);
    }
    /// As `until`, as a check: whether `condition` came to hold, else the last probe's texts
    /// (`until` answers with a probe whether or not it held).
    ::testing::AssertionResult reaches(const std::function<bool(const Probe&)>& condition, double limit) {
        bool held = false;
        auto last = seek(condition, limit, held);
        if (held) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the window never showed it: " << (last ? last->dump() : "no probe");
    }
    /// The last probe's full list (DIR/<n>.items.json): every visible text and clickable item.
    QJsonObject items() const {
        const std::string file = dir_ + "/" + std::to_string(n_) + ".items.json";
        return QJsonDocument::fromJson(QByteArray::fromStdString(Files::read(file).value_or(""))).object();
    }
    /// The rectangle (`field`) of the first item of the last probe's full list named `objectName`
    /// (fields have no text); an empty name: the phone's screen, under `field` "screen".
    std::optional<QRectF> itemRect(const QString& objectName, const char* field = "rect") const {
        for (const auto& v : items()["items"].toArray()) {
            const QJsonObject o = v.toObject();
            if ((objectName.isEmpty() ? o.contains("screen") : o["objectName"].toString() == objectName) && o.contains(field)) {
                auto r = o[field].toArray();
                return QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble());
            }
        }
        return std::nullopt;
    }
    /// Names the pictures `until(step, …)` keeps: "<prefix><n>-<step>", n counting them from 1.
    void keepAs(std::string prefix) { keepPrefix_ = std::move(prefix); }
    /// As `until`, and the last probe's picture is kept for people to look at.
    std::optional<Probe> until(const std::string& step, const std::function<bool(const Probe&)>& condition,
                               double limit) {
        auto last = until(condition, limit);
        if (last) keep(last->image, QString::fromStdString(keepPrefix_ + std::to_string(++kept_) + "-" + step));
        return last;
    }

private:
    std::optional<Probe> seek(const std::function<bool(const Probe&)>& condition, double limit, bool& held) {
        std::optional<Probe> last;
        testkit::eventually(
            [&] {
                auto p = take();
                if (p) last = std::move(p);
                return held = last && condition(*last);
            },
            limit);
        return last;
    }

    std::string dir_;
    int n_ = 0;
    std::string keepPrefix_ = "probe-";
    int kept_ = 0;
};

/// Real X input into the app's window on the test's display (the largest mapped window named Pevra).
class XInput {
public:
    explicit XInput(std::string display) : display_(std::move(display)) {}
    std::string xdotool(const std::vector<std::string>& args, int* status = nullptr) const {
        std::vector<std::string> all = {"/usr/bin/env", "DISPLAY=" + display_, "/usr/bin/xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        std::string out;
        const int s = runProgram(all[0], {all.begin() + 1, all.end()}, std::nullopt, &out);
        if (status) *status = s;
        return out;
    }
    /// Finds the app's window (bounded); whether there is one. The main window is named "Pevra";
    /// else the largest named window. (The root window is visible and larger, but has no name: keys
    /// sent there reach no one, though clicks at its positions land in the app.) Given the app's
    /// process, only its own windows count: another program's window (the Simulator app an earlier
    /// start opened) is there before the app's own maps, and keys sent there reach no one in the app.
    bool findWindow(double limit, std::optional<long> pid = std::nullopt) {
        std::vector<std::string> search = {"search", "--onlyvisible", "--all"};
        if (pid) search.insert(search.end(), {"--pid", std::to_string(*pid)});
        auto named = [&](const char* pattern) {
            auto args = search;
            args.insert(args.end(), {"--name", pattern});
            return xdotool(args);
        };
        return testkit::eventually(
            [&] {
                int area = 0;
                window_.clear();  // a window of an earlier start is gone
                std::istringstream main(named("^Pevra$"));
                if (main >> window_) return true;
                std::istringstream list(named("."));
                for (std::string id; list >> id;) {
                    int w = 0, h = 0;
                    std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}));
                    for (std::string line; std::getline(lines, line);) {
                        if (line.rfind("WIDTH=", 0) == 0) w = std::stoi(line.substr(6));
                        if (line.rfind("HEIGHT=", 0) == 0) h = std::stoi(line.substr(7));
                    }
                    if (w * h > area) {
                        area = w * h;
                        window_ = id;
                    }
                }
                return !window_.empty();
            },
            limit);
    }
    /// Finds the visible window whose name matches `name` (bounded); whether there is one. The
    /// largest window may be another client's, such as a full-screen helper of the X server.
    bool findWindowNamed(const std::string& name, double limit) {
        return testkit::eventually(
            [&] {
                std::istringstream list(xdotool({"search", "--onlyvisible", "--name", name}));
                window_.clear();
                list >> window_;
                return !window_.empty();
            },
            limit);
    }
    const std::string& window() const { return window_; }
    // Each action tells whether xdotool took it.
    bool click(QPointF at, int button = 1) const {
        return took({"mousemove", "--window", window_, std::to_string(int(at.x())), std::to_string(int(at.y())), "click",
                     std::to_string(button)});
    }
    // Keys go to the focused window: another one mapped meanwhile (a stand-in Simulator window)
    // may have taken the focus, so the app's window takes it back first.
    bool type(const std::string& text) const {
        focus();
        return took({"type", "--window", window_, "--delay", "20", text});
    }
    bool key(const std::string& keys) const {
        focus();
        const bool taken = took({"key", "--window", window_, keys});
        releaseHeld(keys);
        return taken;
    }
    /// Keys pressed on the keyboard itself, into the window that has the focus (the app's, given
    /// it first), as a person types a shortcut; `key` sends them to the window instead.
    bool press(const std::string& keys) const {
        focus();
        const bool taken = took({"key", keys});
        releaseHeld(keys);
        return taken;
    }
    bool focus() const { return took({"windowfocus", "--sync", window_}); }
    /// How many windows of the display are in view and named (what `xdotool search --onlyvisible
    /// --name .` lists), asked of the server itself: a test counting them at each click starts no
    /// program for it. -1 when the display does not answer.
    int namedWindowsInView() const {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        int count = -1;
        if (!xcb_connection_has_error(c)) {
            count = 0;
            auto atomCookie = xcb_intern_atom(c, 0, 12, "_NET_WM_NAME");
            xcb_atom_t netName = XCB_ATOM_NONE;
            if (auto* a = xcb_intern_atom_reply(c, atomCookie, nullptr)) {
                netName = a->atom;
                free(a);
            }
            std::vector<xcb_window_t> level;
            for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) level.push_back(it.data->root);
            // A level of the tree at a time, its questions sent together: one round trip per depth.
            while (!level.empty()) {
                std::vector<xcb_query_tree_cookie_t> trees;
                for (auto w : level) trees.push_back(xcb_query_tree(c, w));
                std::vector<xcb_window_t> children;
                for (auto cookie : trees)
                    if (auto* tree = xcb_query_tree_reply(c, cookie, nullptr)) {
                        const xcb_window_t* kids = xcb_query_tree_children(tree);
                        children.insert(children.end(), kids, kids + xcb_query_tree_children_length(tree));
                        free(tree);
                    }
                struct Asked {
                    xcb_get_window_attributes_cookie_t attributes;
                    xcb_get_property_cookie_t netName, name;
                };
                std::vector<Asked> asked;
                for (auto w : children)
                    asked.push_back({xcb_get_window_attributes(c, w),
                                     xcb_get_property(c, 0, w, netName, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                                     xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1)});
                auto filled = [&](xcb_get_property_cookie_t cookie) {
                    auto* p = xcb_get_property_reply(c, cookie, nullptr);
                    const bool some = p && (xcb_get_property_value_length(p) > 0 || p->bytes_after > 0);
                    free(p);
                    return some;
                };
                for (const auto& a : asked) {
                    auto* attributes = xcb_get_window_attributes_reply(c, a.attributes, nullptr);
                    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                    free(attributes);
                    const bool hasNetName = filled(a.netName), hasName = filled(a.name);
                    if (viewable && (hasNetName || hasName)) ++count;
                }
                level = std::move(children);
            }
        }
        xcb_disconnect(c);
        return count;
    }
    /// The pointer moved onto a point of the window, nothing pressed.
    bool move(QPointF to) const {
        return took({"mousemove", "--window", window_, std::to_string(int(to.x())), std::to_string(int(to.y()))});
    }
    /// A field filled in as a person does: a click into it, the words (none: nothing typed), Return.
    bool enter(QRectF field, const std::string& text) const {
        const bool clicked = click(field.center());
        const bool typed = text.empty() || type(text);
        return clicked && typed && key("Return");
    }

private:
    /// Keys that end the window they go to (Ctrl+Q) leave xdotool without a window to send their
    /// release to, so the server holds them down and repeats them into the next app on the display.
    void releaseHeld(const std::string& keys) const {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        bool held = false;
        if (!xcb_connection_has_error(c)) {
            if (auto* map = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
                for (uint8_t byte : map->keys) held = held || byte != 0;
                free(map);
            }
        }
        xcb_disconnect(c);
        if (held) took({"keyup", keys});
    }
    bool took(const std::vector<std::string>& args) const {
        int status = -1;
        xdotool(args, &status);
        return status == 0;
    }
    std::string display_;
    std::string window_;
};

/// How many sampled pixels differ between two pictures inside `area`.
inline int changedPixels(const QImage& a, const QImage& b, QRect area) {
    int changed = 0;
    area = area.intersected(a.rect()).intersected(b.rect());
    PixelPair pair(a, b);
    for (int y = area.top(); y < area.bottom(); y += 3) {
        pair.row(y);
        for (int x = area.left(); x < area.right(); x += 3)
            if (pair.differ(x, y)) ++changed;
    }
    return changed;
}

}  // namespace pevra::apptest
