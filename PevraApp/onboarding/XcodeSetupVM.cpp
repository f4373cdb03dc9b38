/*
 * Keeps the list of Xcodes, the selection and the check rows in step with each other. loadXcodes()
 * looks the Xcodes up off the GUI thread, and xcodesLoaded() stores them, settles the selection
 * and starts a check run; pickXcode() ends in a check run as well. Each run does its work on the
 * serial queue and posts its rows back to the GUI thread, where checkGeneration_ decides whether
 * they still count. The members are read and written on the GUI thread only, so the queued work
 * gets copies.
 */
#include "onboarding/XcodeSetupVM.h"

#include "onboarding/OnboardingWork.h"
#include "shell/SetIfChanged.h"
#include "support/SerialQueue.h"

#include <QVariantMap>

namespace pevra {

namespace {

// Compares position by position, so the same Xcodes in another order count as a new list.
bool sameXcodes(const std::vector<DevEnvironment::Xcode>& a, const std::vector<DevEnvironment::Xcode>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].version != b[i].version || a[i].build != b[i].build) return false;
    return true;
}

}  // namespace

XcodeSetupVM::XcodeSetupVM(OnboardingEngine engine, std::optional<std::string> runtimeDylib,
                           std::function<bool()> onSetupStep, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), runtimeDylib_(std::move(runtimeDylib)),
      onSetupStep_(std::move(onSetupStep)), post_(GuiPost::of(this)),
      checkQueue_(SerialQueue::create("pevra.onboarding.checks")) {}

QVariantList XcodeSetupVM::xcodes() const {
    QVariantList list;
    for (const auto& x : xcodes_)
        list.push_back(QVariantMap{{"path", QString::fromStdString(x.path)},
                                   {"title", QString::fromStdString(x.name() + " " + x.version + " (" + x.build + ")")}});
    return list;
}

QVariantList XcodeSetupVM::checks() const {
    QVariantList list;
    for (const auto& c : checks_)
        list.push_back(QVariantMap{{"id", QString::fromStdString(c.id)},
                                   {"title", QString::fromStdString(c.title)},
                                   {"ok", c.ok},
                                   {"detail", QString::fromStdString(c.detail)},
                                   {"fix", c.fix ? QVariant(QString::fromStdString(*c.fix)) : QVariant()}});
    return list;
}

// Only a failed "xcode" or "xcodebuild" row holds the flow back; other failed rows are just
// listed. Without rows the answer is false.
bool XcodeSetupVM::required() const {
    for (const auto& c : checks_)
        if (!c.ok && (c.id == "xcode" || c.id == "xcodebuild")) return true;
    return false;
}

void XcodeSetupVM::loadXcodes() {
    // Copied so that the work off the GUI thread never reaches into this object.
    auto engine = engine_;
    using Found = std::pair<std::vector<DevEnvironment::Xcode>, std::optional<DevEnvironment::Xcode>>;
    lookUp<Found>(*post_, [engine] { return Found(engine.installedXcodes(), engine.activeXcode()); },
                  [this](Found found) { xcodesLoaded(std::move(found.first), std::move(found.second)); });
}

void XcodeSetupVM::xcodesLoaded(std::vector<DevEnvironment::Xcode> list, std::optional<DevEnvironment::Xcode> active) {
    if (!sameXcodes(xcodes_, list)) {
        xcodes_ = std::move(list);
        emit changed();
    }
    // The active Xcode wins even if the list lacks it, then the first one listed; with neither,
    // the selection is empty.
    QString selected;
    if (active) selected = QString::fromStdString(active->path);
    else if (!xcodes_.empty()) selected = QString::fromStdString(xcodes_.front().path);
    // On the setup step the picker sees the new selection as a pick of its own.
    if (selected != selectedXcode_ && onSetupStep_ && onSetupStep_()) {
        // This starts a run of its own. The run at the end of this function gets a higher
        // generation, so only the later one's rows are shown.
        pickXcode(selected);
    } else if (selected != selectedXcode_) {
        selectedXcode_ = selected;
        emit changed();
    }
    // Left empty when the list lacks the selection: the checks then run without touching the
    // developer folder.
    std::optional<DeveloperDirChange> change;
    for (const auto& x : xcodes_)
        if (x.path == selectedXcode_.toStdString()) {
            change = DeveloperDirChange{x.developerDir()};
            break;
        }
    runChecks(change);
}

int XcodeSetupVM::selectedXcodeIndex() const {
    for (size_t i = 0; i < xcodes_.size(); ++i)
        if (QString::fromStdString(xcodes_[i].path) == selectedXcode_) return int(i);
    return -1;
}

void XcodeSetupVM::pickXcode(const QString& path) {
    if (!setIfChanged(selectedXcode_, path, this, &XcodeSetupVM::changed)) return;
    // Unlike in xcodesLoaded(), a change is passed on even for a path the list lacks, with no
    // folder in it.
    DeveloperDirChange change;
    for (const auto& x : xcodes_)
        if (x.path == path.toStdString()) {
            change.folder = x.developerDir();
            break;
        }
    runChecks(change);
}

void XcodeSetupVM::runChecks(std::optional<DeveloperDirChange> change) {
    if (!checking_) {
        checking_ = true;
        emit changed();
    }
    // Say one pick starts run 4 and the next run 5: when 4 answers, the counter is at 5, so its
    // rows are dropped and checking_ stays true until 5 answers.
    const unsigned generation = ++checkGeneration_;
    auto engine = engine_;
    auto dylib = runtimeDylib_;
    QPointer<XcodeSetupVM> self(this);
    checkQueue_->async([self, engine, dylib, change, generation] {
        auto rows = std::make_shared<std::vector<DevEnvironment::Check>>();
        try {
            // Done in the same queue item as the checks, so they see this run's folder and no
            // other run's change can slip in between.
            if (change) engine.setDeveloperDir(change->folder);
            *rows = engine.runChecks(dylib);
        } catch (const std::exception&) {
            // A run that could not finish shows no rows, as a run that found nothing would.
        }
        GuiPost::toGui(self, [self, rows, generation] {
            // An older run's answer is for an Xcode no longer picked.
            if (generation != self->checkGeneration_) return;
            self->checking_ = false;
            self->checks_ = std::move(*rows);
            emit self->changed();
        });
    });
}

}  // namespace pevra
