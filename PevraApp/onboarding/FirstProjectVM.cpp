/*
 * Holds the folder of the first project, taken either from a picked URL or from installing the
 * sample. Blocking engine calls go to lookUp() as a first function that works on a copy of the
 * engine; the second one receives the result and updates the fields, and changed() tells the
 * bindings.
 */
#include "onboarding/FirstProjectVM.h"

#include "onboarding/OnboardingWork.h"
#include "shell/SetIfChanged.h"

#include <QFileInfo>

namespace pevra {

FirstProjectVM::FirstProjectVM(OnboardingEngine engine, std::function<void(Toast)> toast, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), toast_(std::move(toast)), post_(GuiPost::of(this)) {}

void FirstProjectVM::lookForSample() {
    auto engine = engine_;
    lookUp<bool>(*post_, [engine] { return engine.sampleAvailable(); }, [this](bool on) {
        setIfChanged(sampleAvailable_, on, this, &FirstProjectVM::changed);
    });
}

void FirstProjectVM::useSample(std::function<void()> then) {
    // A call during an installation is dropped, and its `then` is not run.
    if (installingSample_) return;
    installingSample_ = true;
    emit changed();
    auto engine = engine_;
    using Outcome = std::pair<std::optional<std::string>, std::string>;
    lookUp<Outcome>(
        *post_,
        [engine] {
            // The exception becomes part of the result: a folder on success, otherwise no folder
            // and the message for the toast.
            try {
                return Outcome(engine.installSample(), {});
            } catch (const std::exception& e) {
                return Outcome(std::nullopt, e.what());
            }
        },
        [this, then](Outcome o) {
            installingSample_ = false;
            // A failed installation keeps the folder chosen earlier; `then` runs after either
            // outcome.
            if (o.first) chosenFolder_ = o.first;
            emit changed();
            if (!o.first && toast_) {
                Toast t;
                t.title = "Couldn't set up the sample app";
                t.subtitle = QString::fromStdString(o.second);
                t.icon = "exclamationmark";
                t.tint = "review";
                t.duration = 5;
                toast_(std::move(t));
            }
            if (then) then();
        });
}

void FirstProjectVM::choose(const QUrl& url) {
    if (url.isEmpty()) return;
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    while (path.endsWith('/') && path.size() > 1) path.chop(1);
    if (path.isEmpty()) return;
    const QString suffix = QFileInfo(path).suffix();
    const bool project = suffix == "xcodeproj" || suffix == "xcworkspace";
    std::optional<std::string> folder((project ? QFileInfo(path).path() : path).toStdString());
    setIfChanged(chosenFolder_, std::move(folder), this, &FirstProjectVM::changed);
}

}  // namespace pevra
