/*
 * Builds the device menu afresh as a tree of entries on each read, so titles, checkmarks and
 * enabled states follow the runner's current state and the model's own toggle flags. Choosing
 * works by path: `trigger` rebuilds the tree, finds the entry by its titles and runs the closure
 * stored in it. Control requests go out through `send`, which looks at no reply, or `toggle`,
 * which flips a flag at once and takes it back on a failed reply. `setRunner` wires the runner's
 * signals to `entriesChanged`, which tells views to read the tree again.
 */
#include "simscreen/phone/DeviceMenuModel.h"
#include "control/ControlWire.h"

#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "simscreen/phone/PhoneOpen.h"
#include "project/ProjectVM.h"
#include "simscreen/phone/SpeedUp.h"
#include "tasks/TaskVM.h"
#include "simulator/Simulator.h"
#include "support/SerialQueue.h"

namespace pevra {

namespace {
using Entry = DeviceMenuModel::Entry;
using Kind = Entry::Kind;
// Joins titles into paths and splits them again in `trigger`, so no title may contain it.
// DeviceMenuRows.cpp has its own copy, which must stay the same or its rows inside submenus find
// nothing.
const QString sep = QString::fromUtf8(" \u203A ");

// These helpers fill Entry by position (kind, title, shortcut, enabled, checked, children,
// action), so a change to the struct's fields must be matched here. Sections and submenus get an
// empty action, which is why `trigger` refuses them.
Entry section(QString title, std::vector<Entry> children) { return {Kind::section, std::move(title), {}, true, false, std::move(children), {}}; }
Entry submenu(QString title, std::vector<Entry> children) { return {Kind::submenu, std::move(title), {}, true, false, std::move(children), {}}; }
Entry button(QString title, std::function<void()> action, bool enabled = true, QString shortcut = {}) {
    return {Kind::button, std::move(title), std::move(shortcut), enabled, false, {}, std::move(action)};
}
Entry toggleEntry(QString title, bool on, std::function<void()> action, QString shortcut = {}) {
    return {Kind::toggle, std::move(title), std::move(shortcut), true, on, {}, std::move(action)};
}
Entry divider() { return {Kind::divider, {}, {}, true, false, {}, {}}; }

struct Preset {
    const char* label;
    double latitude, longitude;
};
const Preset presets[] = {{"Apple Park", 37.3349, -122.009}, {"London", 51.5074, -0.1278},
                          {"San Francisco", 37.7749, -122.4194}, {"Tokyo", 35.6762, 139.6503}};

// `at` is the index of the title sought at this level and stays below parts.size(), since the
// search goes deeper only when a further part is left. For "Text size › Small", the Features
// section is searched and missed, then Appearance yields the submenu at 0 and its child "Small" at
// 1.
const Entry* find(const std::vector<Entry>& list, const QStringList& parts, int at) {
    for (const auto& e : list) {
        if (e.kind == Kind::section) {
            if (auto* hit = find(e.children, parts, at)) return hit;
            continue;
        }
        if (e.kind == Kind::divider || e.title != parts[at]) continue;
        if (at + 1 == parts.size()) return &e;
        // A matching submenu settles the search: a miss inside it returns null without trying
        // later siblings, so titles within a level need to be distinct.
        if (e.kind == Kind::submenu) return find(e.children, parts, at + 1);
    }
    return nullptr;
}

/// Visits every entry that can be chosen with its path, in menu order.
void walk(const std::vector<Entry>& list, const QString& prefix, const std::function<void(const Entry&, const QString&)>& visit) {
    for (const auto& e : list) {
        if (e.kind == Kind::section) walk(e.children, prefix, visit);
        else if (e.kind == Kind::submenu) walk(e.children, prefix + e.title + sep, visit);
        else if (e.kind != Kind::divider) visit(e, prefix + e.title);
    }
}

QVariantList variants(const std::vector<Entry>& list, const QString& prefix) {
    // Indexed by the numeric value of Entry::Kind, so the order must follow the enum's.
    static const char* kinds[] = {"section", "submenu", "toggle", "button", "divider"};
    QVariantList out;
    for (const auto& e : list) {
        const QString path = e.kind == Kind::section ? prefix : prefix.isEmpty() ? e.title : prefix + sep + e.title;
        out << QVariantMap{{"kind", kinds[int(e.kind)]}, {"title", e.title},     {"shortcut", e.shortcut},
                           {"enabled", e.enabled},       {"checked", e.checked}, {"path", path},
                           {"children", variants(e.children, path)}};
    }
    return out;
}
}  // namespace

DeviceMenuModel::DeviceMenuModel(QObject* parent) : QObject(parent) {
    openSimulatorWindow = [] { PhoneOpen::simulatorWindow(); };
    openInXcode = [](const std::string& folder) { PhoneOpen::inXcode(folder); };
    speedUp = [this] {
        if (task_) pevra::speedUp(*task_);
    };
    startTask = [this] {
        if (task_) task_->start();
        else if (runner_) runner_->startWhenPrepared();
    };
    // Whether the developer folder has the simulator's app decides one label; asked off the GUI thread.
    GuiPost::of(this)->run([gui = GuiPost::of(this), this] {
        const bool found = PhoneOpen::simulatorApp().has_value();
        // The answer is posted back so that the member is written and the signal sent on the GUI
        // thread. Until then the flag holds its initial true and the label reads "Open Simulator
        // app".
        gui->post([this, found] {
            setIfChanged(simulatorAppFound_, found, this, &DeviceMenuModel::entriesChanged);
        });
    });
}

QObject* DeviceMenuModel::runnerObject() const { return runner_.data(); }
void DeviceMenuModel::setRunnerObject(QObject* o) { setRunner(qobject_cast<ProjectVM*>(o)); }
QObject* DeviceMenuModel::taskObject() const { return task_.data(); }
void DeviceMenuModel::setTaskObject(QObject* o) { setTask(qobject_cast<TaskVM*>(o)); }
void DeviceMenuModel::setTask(TaskVM* task) {
    setIfChanged(task_, task, this, &DeviceMenuModel::runnerChanged);
}

void DeviceMenuModel::setRunner(ProjectVM* runner) {
    if (!assignIfChanged(runner_, runner)) return;
    // The old runner may live on, so its connections are cut by handle; otherwise its changes
    // would still refresh this menu and call `readyEdge`.
    for (auto& c : wires_) disconnect(c);
    wires_.clear();
    // Forgetting the old runner's readiness lets a new one that is already ready count as a fresh
    // edge in the `readyEdge` call below, which is needed because a state reached earlier sends no
    // signal now.
    wasReady_ = false;
    if (runner) {
        const auto changed = [this] { emit entriesChanged(); };
        wires_.push_back(connect(runner->status(), &RunStatus::runChanged, this, changed));
        wires_.push_back(connect(runner->setup(), &ProjectSetup::returnToScreenChanged, this, changed));
        for (auto sig : {&AccessibilityAudit::auditRunningChanged, &AccessibilityAudit::accessibilityChanged})
            wires_.push_back(connect(runner->accessibility(), sig, this, changed));
        wires_.push_back(connect(runner->status(), &RunStatus::stateChanged, this, [this] {
            emit entriesChanged();
            readyEdge();
        }));
        readyEdge();
    }
    emit runnerChanged();
    emit entriesChanged();
}

void DeviceMenuModel::readyEdge() {
    // The settings are read again each time the app becomes ready, not on every state change.
    const bool ready = runner_ && runner_->status()->state() == Session::State::ready;
    if (ready && !wasReady_) runner_->accessibility()->refreshAccessibility();
    wasReady_ = ready;
}

void DeviceMenuModel::send(JSONValue request) {
    if (runner_) runner_->commands()->forward(std::move(request), false);
}

// `state` points to the flag to flip, so one routine serves the five flags kept in this model.
// `make` is given the new value, not the old one.
void DeviceMenuModel::toggle(bool DeviceMenuModel::*state, std::function<JSONValue(bool)> make) {
    const bool on = !(this->*state);
    this->*state = on;
    emit entriesChanged();
    const auto back = [this, state, on] {
        // Undone only if the flag still has the value this call gave it: if it was switched on and
        // then off again before the refusal came, it is already off and stays so.
        if (this->*state != on) return;
        this->*state = !on;
        emit entriesChanged();
    };
    // An app that is not live takes nothing, so nothing was switched.
    if (!runner_ || !runner_->commands()->appLive()) return back();
    // `back` holds a bare `this`, so the reply must check `self` before calling it, as the model
    // may be gone by then. The runner is captured as a QPointer, so a refusal is logged to the one
    // that was asked even if another has been set since, and to none if it was destroyed.
    runner_->commands()->request(make(on), [this, self = QPointer<DeviceMenuModel>(this), runner = runner_, back](JSONValue reply) {
        if (!self) return;
        const auto status = ControlWire::Status::fromJSON(reply);
        if (status.ok) return;
        back();
        if (!runner) return;
        runner->activity()->append(LogEntry::Kind::warning, QString::fromStdString(status.error.value_or("action failed")));
    });
}

void DeviceMenuModel::rebuild(std::optional<bool> returnToScreen) {
    if (runner_ && runner_->session()) runner_->session()->rebuildAndRelaunch(returnToScreen);
}

const std::vector<QString>& DeviceMenuModel::textSizes() {
    static const std::vector<QString> all = {"extra-small", "small", "medium", "large", "extra-large",
                                             "extra-extra-large", "accessibility-medium", "accessibility-extra-large"};
    return all;
}

// Turns "extra-extra-large" into "Extra Extra Large". Empty parts are skipped because w[0] needs a
// character. The label becomes part of the entry's path, while the request carries the raw size.
QString DeviceMenuModel::textSizeLabel(const QString& size) {
    QStringList words = QString(size).replace('-', ' ').split(' ', Qt::SkipEmptyParts);
    for (auto& w : words) w[0] = w[0].toUpper();
    return words.join(' ');
}

const std::vector<QString>& DeviceMenuModel::services() {
    static const std::vector<QString> all = {"location", "camera",   "microphone", "photos", "notifications",
                                             "contacts", "calendar", "reminders",  "motion"};
    return all;
}

std::vector<DeviceMenuModel::Entry> DeviceMenuModel::entries() const {
    // The method is const but its entries act on the model, hence the cast. The closures hold this
    // bare pointer, so an entry must not be run after the model is destroyed.
    auto* self = const_cast<DeviceMenuModel*>(this);
    const auto sends = [self](JSONValue r) { return [self, r] { self->send(r); }; };
    // The helper captures by reference and is used only during this call, but the closures it
    // stores take `self`, `state` and `kind` by value. The two match entries are enabled only
    // while the enrolled flag is set.
    const auto bio = [&](const char* title, const char* kind, bool DeviceMenuModel::*state, const char* noun) {
        const bool on = this->*state;
        return submenu(title, {toggleEntry("Enrolled", on,
                                      [self, state, kind] {
                                          self->toggle(state, [kind](bool v) {
                                              return JSONValue{{"op", ControlWire::verb::biometrics}, {"kind", kind}, {"action", v ? "enroll" : "unenroll"}};
                                          });
                                      }),
                               divider(),
                               button(QString("Matching ") + noun, sends({{"op", ControlWire::verb::biometrics}, {"kind", kind}, {"action", "match"}}), on),
                               button(QString("Non-matching ") + noun, sends({{"op", ControlWire::verb::biometrics}, {"kind", kind}, {"action", "nomatch"}}), on)});
    };
    const auto rotate = [&](const char* title, const char* value, QString shortcut = {}) {
        return button(title, sends({{"op", ControlWire::verb::rotate}, {"orientation", value}}), true, std::move(shortcut));
    };

    std::vector<Entry> features = {
        bio("Face ID", "face", &DeviceMenuModel::faceEnrolled_, "Face"),
        bio("Touch ID", "touch", &DeviceMenuModel::touchEnrolled_, "Touch"),
        toggleEntry("Slow Animations", slow_,
               [self] { self->toggle(&DeviceMenuModel::slow_, [](bool v) { return JSONValue{{"op", ControlWire::verb::slowAnimations}, {"on", v}}; }); },
               "Ctrl+T"),
        button("Shake", sends({{"op", ControlWire::verb::shake}}), true, "Ctrl+Alt+Z"),
        submenu("Rotate", {rotate("Portrait", "portrait"), rotate("Landscape Left", "landscapeLeft", "Ctrl+Alt+["),
                           rotate("Landscape Right", "landscapeRight", "Ctrl+Alt+]"), rotate("Upside Down", "portraitUpsideDown")}),
        toggleEntry("Clean status bar (9:41)", cleanStatusBar_,
               [self] {
                   self->toggle(&DeviceMenuModel::cleanStatusBar_, [](bool v) {
                       return v ? JSONValue{{"op", ControlWire::verb::statusBar}} : JSONValue{{"op", ControlWire::verb::statusBar}, {"clear", true}};
                   });
               }),
        button("Send test push notification", sends({{"op", ControlWire::verb::push}, {"payload", "Hello from Pevra"}})),
    };

    std::vector<Entry> sizes;
    for (const auto& s : textSizes()) sizes.push_back(button(textSizeLabel(s), sends({{"op", ControlWire::verb::contentSize}, {"size", s.toStdString()}})));
    std::vector<Entry> appearance = {
        button("Dark mode", sends({{"op", ControlWire::verb::appearance}, {"mode", "dark"}})),
        button("Light mode", sends({{"op", ControlWire::verb::appearance}, {"mode", "light"}})),
        submenu("Text size", std::move(sizes)),
        toggleEntry("Increase contrast", contrast_,
               [self] { self->toggle(&DeviceMenuModel::contrast_, [](bool v) { return JSONValue{{"op", ControlWire::verb::contrast}, {"on", v}}; }); }),
    };

    const bool auditing = runner_ && runner_->accessibility()->auditRunning();
    std::vector<Entry> settings;
    for (const auto& [key, title] : AccessibilityAudit::accessibilitySettings()) {
        bool on = false;
        // Unlike the toggles above, these take their checkmark from the runner's own map, and a
        // key not in it reads as off. The closure sets the opposite of the value read here;
        // `trigger` rebuilds the tree first, so that value is current.
        if (runner_)
            if (auto it = runner_->accessibility()->accessibility().find(key); it != runner_->accessibility()->accessibility().end()) on = it->second;
        settings.push_back(toggleEntry(title, on, [self, key = key, on] {
            if (self->runner_) self->runner_->accessibility()->setAccessibility(key, !on);
        }));
    }
    std::vector<Entry> accessibility = {
        button(auditing ? QString::fromUtf8("Auditing\u2026") : "Audit This Screen",
               [self] {
                   if (self->runner_) self->runner_->accessibility()->runAudit(false, nullptr);
               },
               !auditing),
        button("Audit at the Largest Text Size",
               [self] {
                   if (self->runner_) self->runner_->accessibility()->runAudit(true, nullptr);
               },
               !auditing),
        submenu("Settings", std::move(settings)),
    };

    std::vector<Entry> previews = {button(QString::fromUtf8("Show a #Preview\u2026"), [self] {
        if (!self->runner_) return;
        self->runner_->previews()->loadPreviews();
        self->runner_->previews()->setPreviewsPickerShown(true);
    })};

    std::vector<Entry> places;
    for (const auto& p : presets)
        places.push_back(button(p.label, sends({{"op", ControlWire::verb::location}, {"latitude", p.latitude}, {"longitude", p.longitude}})));
    places.push_back(divider());
    places.push_back(button("None", sends({{"op", ControlWire::verb::location}, {"clear", true}})));
    std::vector<Entry> permissions;
    for (const auto& s : services()) {
        std::vector<Entry> acts;
        for (const char* a : {"grant", "revoke", "reset"}) {
            QString t = a;
            t[0] = t[0].toUpper();
            acts.push_back(button(t, sends({{"op", ControlWire::verb::permission}, {"action", a}, {"service", s.toStdString()}})));
        }
        QString t = s;
        t[0] = t[0].toUpper();
        permissions.push_back(submenu(t, std::move(acts)));
    }
    std::vector<Entry> environment = {submenu("Location", std::move(places)), submenu("Permissions", std::move(permissions))};

    const bool back = runner_ && runner_->setup()->returnToScreen();
    const bool running = runner_ && runner_->status()->isRunning();
    return {
        section("Features", std::move(features)),
        section("Appearance", std::move(appearance)),
        section("Accessibility", std::move(accessibility)),
        section("Previews", std::move(previews)),
        section("Environment", std::move(environment)),
        divider(),
        button("Rebuild", [self] { self->rebuild(std::nullopt); }),
        button(back ? "Rebuild on the First Screen" : "Rebuild and Return to This Screen", [self, back] { self->rebuild(!back); }),
        divider(),
        button(QString::fromUtf8("Speed Up Rebuilds\u2026"), [self] {
            if (self->speedUp) self->speedUp();
        }),
        divider(),
        button("Open in Xcode", [self] {
            if (self->runner_ && self->openInXcode) self->openInXcode(self->runner_->folder());
        }),
        button(simulatorAppFound_ ? "Open Simulator app" : "Open Device Hub", [self] {
            if (self->openSimulatorWindow) self->openSimulatorWindow();
        }),
        button(running ? "Stop session" : "Start session", [self, running] {
            if (running) {
                if (self->runner_) self->runner_->stop(false);
            } else if (self->startTask) {
                self->startTask();
            }
        }),
    };
}

bool DeviceMenuModel::trigger(const QString& path) {
    const auto all = entries();
    // `e` points into `all`, which must stay alive until the action returns, even if that action
    // changes the menu. Splitting yields at least one part even for an empty path, so `find` may
    // read parts[0].
    const Entry* e = find(all, path.split(sep), 0);
    if (!e || !e->enabled || !e->action) return false;
    e->action();
    return true;
}

// The walk does not look at `enabled`, so "Face ID › Matching Face" is listed even while nothing
// is enrolled and `trigger` would refuse it.
QStringList DeviceMenuModel::paths() const {
    QStringList out;
    walk(entries(), {}, [&](const Entry&, const QString& path) { out << path; });
    return out;
}

// The property is declared CONSTANT, so bindings are not told of changes. That holds because the
// four entries with a shortcut have fixed titles and are present in every build of the tree; a new
// shortcut should go on such an entry too.
QVariantList DeviceMenuModel::shortcuts() const {
    QVariantList out;
    walk(entries(), {}, [&](const Entry& e, const QString& path) {
        if (!e.shortcut.isEmpty()) out << QVariantMap{{"key", e.shortcut}, {"path", path}};
    });
    return out;
}

QVariantList DeviceMenuModel::entriesList() const { return variants(entries(), {}); }

}  // namespace pevra
