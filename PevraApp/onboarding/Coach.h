#pragma once
#include "shell/AppTimer.h"
#include "onboarding/CoachGeometry.h"

#include <QObject>
#include <QRectF>
#include <QVariantMap>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;

/// One coach mark: the anchor id of its place, its words and the side its bubble stands on.
struct CoachStep {
    std::string id;
    std::string title;
    std::string text;
    CoachEdge edge = CoachEdge::trailing;
    bool operator==(const CoachStep&) const = default;
};

/// The guided tour over the main window: its steps, the current position among the steps whose
/// places are on screen, and those places' window frames as the anchors report them. Which steps
/// were shown ("tourSeen") and whether the tour is over ("tourDone") live in the user defaults,
/// so an interrupted tour resumes with what was not seen. GUI thread; equal assignments are silent.
class Coach : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY stepsChanged)
    Q_PROPERTY(int index READ index NOTIFY indexChanged)
    /// What the overlay shows: whether a step is anchored, and that step's words and place.
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
    Q_PROPERTY(QString currentId READ currentId NOTIFY currentChanged)
    Q_PROPERTY(QString title READ title NOTIFY currentChanged)
    Q_PROPERTY(QString text READ text NOTIFY currentChanged)
    Q_PROPERTY(QString edge READ edgeText NOTIFY currentChanged)
    Q_PROPERTY(int number READ number NOTIFY currentChanged)
    Q_PROPERTY(int count READ count NOTIFY currentChanged)
    Q_PROPERTY(QRectF frame READ currentFrame NOTIFY currentChanged)
    // The corner radius of the cut-out and ring around the current place.
    Q_PROPERTY(qreal cutoutRadius READ cutoutRadius NOTIFY currentChanged)

public:
    /// The tour's four steps, in order.
    static const std::vector<CoachStep>& tourSteps();
    static constexpr double autoStartDelay = 1.6;

    static Coach& shared();
    explicit Coach(AppDefaults& defaults, QObject* parent = nullptr);

    bool running() const { return !steps_.empty(); }
    const std::vector<CoachStep>& steps() const { return steps_; }
    int index() const { return int(index_); }
    const std::map<std::string, QRectF>& frames() const { return frames_; }

    /// The steps whose places are on screen, in list order.
    std::vector<CoachStep> anchored() const;
    /// The shown step among the anchored ones and its 1-based number; none when nothing shows.
    std::optional<CoachStep> current() const;
    bool showing() const { return current().has_value(); }
    QString currentId() const;
    QString title() const;
    QString text() const;
    QString edgeText() const;
    int number() const;
    int count() const { return int(anchored().size()); }
    QRectF currentFrame() const;
    qreal cutoutRadius() const;

    /// Starts or restarts a tour with the given steps, leaving out those already seen (all of
    /// them when every one was).
    void start(const std::vector<CoachStep>& steps);
    Q_INVOKABLE void startTour() { start(tourSteps()); }
    /// Next: the following anchored step, or the end (finished) after the last of `count`.
    Q_INVOKABLE void advance(int count);
    Q_INVOKABLE void next() { advance(count()); }
    Q_INVOKABLE void skip() { end(true); }
    /// A step's bubble came on screen.
    Q_INVOKABLE void shown(const QString& id);
    /// An anchor's report: its frame in window coordinates (and the place's own corner radius),
    /// or its leaving.
    Q_INVOKABLE void setFrame(const QString& id, const QRectF& frame, qreal cornerRadius = 0);
    Q_INVOKABLE void removeFrame(const QString& id);

    /// The main window's current project changed: 1.6 s later a tour starts when `tourDone` is
    /// still false, the guard holds (no onboarding, the project still open) and none runs.
    Q_INVOKABLE void projectBecameCurrent(const QString& folder);
    void setAutoStartGuard(std::function<bool()> guard) { guard_ = std::move(guard); }

    // The overlay's geometry (pure, see CoachGeometry), for QML.
    Q_INVOKABLE QRectF cutout(const QRectF& frame, const QPointF& overlayOrigin) const;
    Q_INVOKABLE QPointF bubbleCenter(const QRectF& target, const QString& edge, const QSizeF& size,
                                     const QSizeF& bounds) const;
    Q_INVOKABLE QString bubblePath(const QSizeF& size, const QString& edge) const;
    Q_INVOKABLE QString dimmingPath(const QSizeF& bounds, const QRectF& cutout, qreal radius) const;

signals:
    void stepsChanged();
    void indexChanged();
    void framesChanged();
    void currentChanged();

private:
    void end(bool skipped);
    std::vector<std::string> seen() const;
    void setIndex(long long index);

    AppDefaults& defaults_;
    std::vector<CoachStep> steps_;
    long long index_ = 0;
    std::map<std::string, QRectF> frames_;
    std::map<std::string, qreal> radii_;
    std::set<std::string> all_;
    std::function<bool()> guard_;
    std::vector<AppTimer::Handle> pending_;
};

}  // namespace pevra
