/*
 * Runs the guided tour as a list of steps, an index, and the frames that on-screen anchors report.
 * The shown step is never stored: it is worked out from those three on each read, so a change to
 * any of them is announced as a change of the current step. start() fills the list, setFrame()
 * adds places, advance() moves on, and end() clears list and places. Seen steps and the finished
 * mark are kept in the defaults, which decide what a later tour contains.
 */
#include "onboarding/Coach.h"

#include "shell/AppDefaults.h"
#include "model/AppModel.h"
#include "shell/SetIfChanged.h"

#include <QCoreApplication>
#include <algorithm>

namespace pevra {

// The ids must match those the anchors pass to setFrame(), and they are also what "tourSeen"
// stores. A renamed step therefore counts as unseen again.
const std::vector<CoachStep>& Coach::tourSteps() {
    static const std::vector<CoachStep> steps{
        {"main", "Start here", "Your checkout, running on a simulator. Edit anything and it's live in about half a second.",
         CoachEdge::trailing},
        {"phone", "Your app, live", "Click, scroll and type on it like a phone. Its state survives every reload.",
         CoachEdge::leading},
        {"newTask", "When you want a change made",
         "Describe it. Pevra branches it, builds it on its own simulator and comes back with evidence.", CoachEdge::trailing},
        {"git", "Ship from here", "Commit, merge a task into main, or open a pull request once GitHub is connected.",
         CoachEdge::trailing},
    };
    return steps;
}

Coach& Coach::shared() {
    static Coach* coach = [] {
        auto* c = new Coach(AppDefaults::shared(), QCoreApplication::instance());
        // Asked when the delay has run out, not when the project changed, so it judges the state
        // at that moment.
        c->setAutoStartGuard([] {
            AppModel* m = AppModel::shared();
            return m && !m->onboardingShown() && m->projects().selectedProject() != nullptr;
        });
        return c;
    }();
    return *coach;
}

Coach::Coach(AppDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    // Whatever moves the steps, the position or the places may move the shown step.
    for (auto sig : {&Coach::stepsChanged, &Coach::indexChanged, &Coach::framesChanged})
        connect(this, sig, this, &Coach::currentChanged);
}

// A missing setting, one that is not an array, or entries that are not strings are passed over, so
// a malformed value reads as steps not yet seen.
std::vector<std::string> Coach::seen() const {
    std::vector<std::string> ids;
    if (auto v = defaults_.value("tourSeen"); v && v->is_array())
        for (const auto& e : *v)
            if (e.is_string()) ids.push_back(e.get<std::string>());
    return ids;
}

std::vector<CoachStep> Coach::anchored() const {
    std::vector<CoachStep> out;
    for (const auto& s : steps_)
        if (frames_.count(s.id)) out.push_back(s);
    return out;
}

std::optional<CoachStep> Coach::current() const {
    auto list = anchored();
    if (list.empty()) return std::nullopt;
    // The index is clamped only for reading: with index 3 and two anchored steps this gives the
    // second. index_ itself stays, so the intended step shows once its place is reported.
    return list[size_t(std::min<long long>(std::max<long long>(index_, 0), (long long)list.size() - 1))];
}

int Coach::number() const {
    auto list = anchored();
    if (list.empty()) return 0;
    // Clamped as in current() so that number and step agree: index 3 with two anchored steps gives
    // 2.
    return int(std::min<long long>(std::max<long long>(index_, 0), (long long)list.size() - 1)) + 1;
}

QString Coach::currentId() const { return current() ? QString::fromStdString(current()->id) : QString(); }
QString Coach::title() const { return current() ? QString::fromStdString(current()->title) : QString(); }
QString Coach::text() const { return current() ? QString::fromStdString(current()->text) : QString(); }
QString Coach::edgeText() const { return current() ? QString::fromStdString(rawValue(current()->edge)) : QString(); }
QRectF Coach::currentFrame() const {
    auto c = current();
    // The lookup cannot miss, because current() returns only steps whose id is in frames_.
    return c ? frames_.at(c->id) : QRectF();
}

qreal Coach::cutoutRadius() const {
    auto c = current();
    auto it = c ? radii_.find(c->id) : radii_.end();
    return CoachGeometry::cutoutRadiusFor(it != radii_.end() ? it->second : 0);
}

void Coach::setIndex(long long index) {
    setIfChanged(index_, index, this, &Coach::indexChanged);
}

void Coach::start(const std::vector<CoachStep>& steps) {
    // Holds every step asked for, including those left out below as seen; end() needs the full set
    // to tell whether the tour is complete.
    all_.clear();
    for (const auto& s : steps) all_.insert(s.id);
    const auto already = seen();
    std::vector<CoachStep> fresh;
    for (const auto& s : steps)
        if (std::find(already.begin(), already.end(), s.id) == already.end()) fresh.push_back(s);
    // With "main" and "phone" seen, the four-step tour starts at "newTask". When nothing is left
    // it runs in full, so a restart by hand always has something to show.
    if (fresh.empty()) fresh = steps;
    setIfChanged(steps_, std::move(fresh), this, &Coach::stepsChanged);
    setIndex(0);
}

void Coach::advance(int count) {
    if (steps_.empty()) return;
    // The count is of anchored steps. With three of them, index 1 moves to 2, and from index 2 the
    // test 3 < 3 fails and the tour ends.
    if (index_ + 1 < count) setIndex(index_ + 1);
    else end(false);
}

void Coach::end(bool skipped) {
    if (skipped) {
        defaults_.set("tourDone", true);
    } else {
        // Reaching the end marks the tour done only if every requested step was seen. Steps whose
        // places never came on screen remain for a later tour, whereas skipping closes it for
        // good.
        const auto already = seen();
        const bool all = std::all_of(all_.begin(), all_.end(), [&](const std::string& id) {
            return std::find(already.begin(), already.end(), id) != already.end();
        });
        if (all) defaults_.set("tourDone", true);
    }
    // The steps go first: from then on setFrame() ignores reports, so an anchor reacting to the
    // signal cannot refill the places.
    if (!steps_.empty()) {
        steps_.clear();
        emit stepsChanged();
    }
    radii_.clear();
    if (!frames_.empty()) {
        frames_.clear();
        emit framesChanged();
    }
}

void Coach::shown(const QString& id) {
    auto ids = seen();
    // Each id is stored once, however often its bubble reappears.
    if (std::find(ids.begin(), ids.end(), id.toStdString()) != ids.end()) return;
    ids.push_back(id.toStdString());
    defaults_.set("tourSeen", JSONValue(ids));
}

void Coach::setFrame(const QString& id, const QRectF& frame, qreal cornerRadius) {
    // Anchors track nothing outside a tour; a late report from one changes nothing.
    if (steps_.empty()) return;
    const std::string key = id.toStdString();
    // Indexing creates a radius of 0 for a new id, so a first report with radius 0 does not count
    // as a change here; it is still announced below because its frame is new.
    const bool roundedAnew = radii_[key] != cornerRadius;
    radii_[key] = cornerRadius;
    auto [it, added] = frames_.try_emplace(key, frame);
    if (!added) {
        // An anchor may repeat the same frame and radius; staying silent spares the overlay a
        // needless update.
        if (it->second == frame && !roundedAnew) return;
        it->second = frame;
    }
    emit framesChanged();
}

void Coach::removeFrame(const QString& id) {
    if (frames_.erase(id.toStdString())) emit framesChanged();
}

void Coach::projectBecameCurrent(const QString& folder) {
    if (folder.isEmpty() || defaults_.boolean("tourDone")) return;
    auto handle = AppTimer::after(autoStartDelay, this, [this] {
        // Checked again because things may change during the delay: when two project changes leave
        // two timers waiting, the first to fire starts the tour and the second finds it running.
        if (defaults_.boolean("tourDone") || !steps_.empty()) return;
        if (guard_ && !guard_()) return;
        start(tourSteps());
    });
    // Timers that have fired are dropped on each call, so the list does not grow with every
    // project change.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [](const AppTimer::Handle& h) { return !h->isActive(); }),
                   pending_.end());
    pending_.push_back(handle);
}

QRectF Coach::cutout(const QRectF& frame, const QPointF& origin) const { return CoachGeometry::cutout(frame, origin); }

QPointF Coach::bubbleCenter(const QRectF& target, const QString& edge, const QSizeF& size, const QSizeF& bounds) const {
    // An unknown edge name falls back to trailing, here and in bubblePath(), so the bubble's
    // position and its outline agree.
    return CoachGeometry::bubbleCenter(target, coachEdgeFromRaw(edge.toStdString()).value_or(CoachEdge::trailing), size, bounds);
}

QString Coach::bubblePath(const QSizeF& size, const QString& edge) const {
    return CoachGeometry::bubblePath(size, coachEdgeFromRaw(edge.toStdString()).value_or(CoachEdge::trailing));
}

QString Coach::dimmingPath(const QSizeF& bounds, const QRectF& cutout, qreal radius) const {
    // A null rectangle, with width and height both 0, stands for no cut-out and is passed on as an
    // empty optional.
    return CoachGeometry::dimmingPath(bounds, cutout.isNull() ? std::nullopt : std::optional<QRectF>(cutout), radius);
}

}  // namespace pevra
