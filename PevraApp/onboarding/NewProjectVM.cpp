/*
 * Turns the fields of the new-project sheet into a project on disk. Name, interface and error live
 * in the object, while organization and parent folder are read from and written to the host's
 * defaults; stateChanged() serves as the one signal for the properties. create() hands copies of
 * the input to a worker, and the outcome returns to the GUI thread, where the host's functions
 * open the project, show a toast and close the sheet.
 */
#include "onboarding/NewProjectVM.h"

#include "shell/AppDefaults.h"
#include "model/AppModel.h"
#include "shell/GuiPost.h"
#include "onboarding/OpenProject.h"
#include "onboarding/IconPreview.h"
#include "Theme/Toasts.h"
#include "shell/SetIfChanged.h"
#include "support/SerialQueue.h"

#include <QDir>
#include <filesystem>
#include <system_error>

namespace pevra {

NewProjectVM::Host NewProjectVM::appHost(AppModel& model) {
    Host h;
    h.defaults = &AppDefaults::shared();
    // The functions can outlive the model; through the QPointer they then do nothing.
    QPointer<AppModel> m(&model);
    h.open = [m](const std::string& folder) {
        if (m) openWithCheckout(m->projects(), folder);
    };
    h.toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    h.dismiss = [m] {
        if (m) m->setShowNewProject(false);
    };
    h.home = QDir::homePath();
    return h;
}

NewProjectVM::NewProjectVM(Host host, QObject* parent) : QObject(parent), host_(std::move(host)) {
    // org() and parentFolder() read these keys afresh on each call, so a change made elsewhere
    // only needs the signal.
    if (host_.defaults)
        connect(host_.defaults, &AppDefaults::changed, this, [this](const QString& key) {
            if (key == "organizationID" || key == "newProjectParent") emit stateChanged();
        });
}

// Without an app model the host has no defaults and no functions: org() returns the example,
// parentFolder() lies under the home folder, and their setters do nothing.
NewProjectVM::NewProjectVM(QObject* parent)
    : NewProjectVM(AppModel::shared() ? appHost(*AppModel::shared()) : Host{nullptr, {}, {}, {}, QDir::homePath()},
                   parent) {}

NewProjectVM::~NewProjectVM() = default;

QString NewProjectVM::trimmed(const QString& text) {
    // A tab is a control character, not a Separator_Space, so it is tested by itself; the category
    // also covers the no-break space.
    auto horizontal = [](QChar c) { return c == '\t' || c.category() == QChar::Separator_Space; };
    qsizetype from = 0, to = text.size();
    while (from < to && horizontal(text[from])) ++from;
    while (to > from && horizontal(text[to - 1])) --to;
    return text.mid(from, to - from);
}

bool NewProjectVM::isReverseDNS(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QString& piece : text.split('.')) {
        // split() keeps empty pieces, so "com..example" and "com.example." are both refused here.
        if (piece.isEmpty()) return false;
        // isLetterOrNumber() accepts letters of every script; the test for values below 128
        // narrows it to ASCII.
        for (QChar c : piece)
            if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == '-'))) return false;
    }
    return true;
}

void NewProjectVM::setName(const QString& v) {
    setIfChanged(name_, v, this, &NewProjectVM::stateChanged);
}

QString NewProjectVM::org() const {
    if (!host_.defaults) return exampleOrganization;
    return QString::fromStdString(host_.defaults->string("organizationID", exampleOrganization));
}

void NewProjectVM::setOrg(const QString& v) {
    // Compares with the effective value, so entering the fallback while nothing is stored writes
    // nothing.
    if (v == org() || !host_.defaults) return;
    host_.defaults->set("organizationID", v.toStdString());
    emit stateChanged();
}

QString NewProjectVM::parentFolder() const {
    const QString fallback = host_.home + "/Developer";
    if (!host_.defaults) return fallback;
    return QString::fromStdString(host_.defaults->string("newProjectParent", fallback.toStdString()));
}

void NewProjectVM::setParentFolder(const QString& v) {
    if (v == parentFolder() || !host_.defaults) return;
    host_.defaults->set("newProjectParent", v.toStdString());
    emit stateChanged();
}

void NewProjectVM::setInterfaceChoice(const QString& v) {
    auto choice = ProjectTemplate::interfaceFromRaw(v.toStdString());
    // An unknown string leaves the current choice as it is.
    if (!choice || *choice == interface_) return;
    interface_ = *choice;
    emit stateChanged();
}

// Checks the trimmed values, the same ones create() passes on: " com.example " counts as ready.
bool NewProjectVM::ready() const { return !creating_ && !trimmed(name_).isEmpty() && isReverseDNS(trimmed(org())); }

QString NewProjectVM::abbreviated(const QString& path) const {
    // The added slash keeps siblings apart: with home "/home/user", "/home/user/dev" becomes
    // "~/dev" but "/home/user2/dev" stays whole.
    if (!host_.home.isEmpty() && (path == host_.home || path.startsWith(host_.home + "/")))
        return "~" + path.mid(host_.home.size());
    return path;
}

QString NewProjectVM::bundleLine() const {
    if (name_.isEmpty()) return "Bundle identifier follows: " + org() + ".YourApp";
    return "Bundle identifier: " + org() + "." + QString::fromStdString(ProjectTemplate::identifier(name_.toStdString()));
}

QString NewProjectVM::summary() const {
    return "Creates " + parentDisplay() + "/" + QString::fromStdString(ProjectTemplate::identifier(name_.toStdString())) +
           ", with a git repo and a first commit.";
}

void NewProjectVM::create() {
    // Also refuses a second start, since ready() is false while creating_ is set.
    if (!ready()) return;
    creating_ = true;
    error_.reset();
    emit stateChanged();

    const QString name = trimmed(name_);
    ProjectTemplate::Options options(name.toStdString(), trimmed(org()).toStdString(), interface_);
    // Without an icon the creation still goes ahead.
    if (auto icon = IconPreview::png(name)) options.iconPNG = icon->toStdString();
    // Read here, on the GUI thread, because the worker must not touch this object, which may be
    // gone by then.
    const std::string parent = parentFolder().toStdString();
    // The outcome opens the project whatever happened to the sheet; only the sheet that asked
    // is closed or shows the error.
    QPointer<NewProjectVM> self(this);
    auto open = host_.open;
    auto toast = host_.toast;
    GuiPost::of(this)->run([self, options, parent, open, toast, name] {
        std::string folder, failure;
        try {
            std::filesystem::create_directories(parent);
            folder = ProjectTemplate::create(options, parent);
        } catch (const std::filesystem::filesystem_error& e) {
            // filesystem_error derives from std::exception, so its handler has to come first; it
            // reports the bare reason and the path.
            failure = e.code().message() + ": " + e.path1().string();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // An empty failure means success from here on, so an exception with an empty message needs
        // a text of its own.
        if (failure.empty() && folder.empty()) failure = "Couldn't create the project.";
        // Queued on the application object rather than on this one, which may not outlive the
        // worker.
        GuiPost::queue(QCoreApplication::instance(),
            [self, folder, failure, open, toast, name] {
                if (self) {
                    self->creating_ = false;
                    if (!failure.empty()) self->error_ = failure;
                    emit self->stateChanged();
                }
                if (!failure.empty()) return;
                if (open) open(folder);
                if (toast) {
                    Toast t;
                    t.title = name + " created";
                    t.subtitle = QStringLiteral("Building on the simulator");
                    t.icon = "sparkles";
                    t.tint = "working";
                    t.duration = 2.6;
                    toast(std::move(t));
                }
                // self is tested again because open() and toast() have run since the first test
                // and may have led to the sheet's removal.
                if (self && self->host_.dismiss) self->host_.dismiss();
            });
    });
}

void NewProjectVM::choose(const QUrl& url) {
    if (url.isEmpty()) return;
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (!path.isEmpty()) setParentFolder(path);
}

void NewProjectVM::close() {
    if (host_.dismiss) host_.dismiss();
}

}  // namespace pevra
