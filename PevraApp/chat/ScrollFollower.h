#pragma once
#include <QObject>

namespace pevra {

/// Whether a transcript keeps its newest message in sight. It follows the end until the person
/// scrolls 100 px or more away from it, and again once they come back closer or the owner asks
/// for the end (`jump`). Moves the view makes itself never change it. A change of `follows` is
/// told through `awayChanged` in a later turn of the event loop, never from inside the scroll
/// that caused it. Pure state: the view measures and moves, this decides.
class ScrollFollower : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool follows READ follows NOTIFY followsChanged)
    Q_PROPERTY(bool userScrolling READ userScrolling NOTIFY userScrollingChanged)
    Q_PROPERTY(bool programmatic READ programmatic WRITE setProgrammatic NOTIFY programmaticChanged)
    Q_PROPERTY(int jump READ jump WRITE setJump NOTIFY jumpChanged)
    Q_PROPERTY(double awayDistance READ awayDistance CONSTANT)
    Q_PROPERTY(double glideSeconds READ glideSeconds CONSTANT)
    Q_PROPERTY(double pageStep READ pageStep CONSTANT)
    Q_PROPERTY(double pageSeconds READ pageSeconds CONSTANT)

public:
    explicit ScrollFollower(QObject* parent = nullptr) : QObject(parent) {}

    bool follows() const { return follows_; }
    bool userScrolling() const { return userScrolling_; }
    bool programmatic() const { return programmatic_; }
    void setProgrammatic(bool v);
    int jump() const { return jump_; }
    /// A new value asks for a glide to the end (`glide`); an equal one does nothing.
    void setJump(int v);
    static double awayDistance() { return 100; }
    static double glideSeconds() { return 0.32; }
    static double pageStep() { return 420; }
    static double pageSeconds() { return 0.45; }

    /// Where the view rests at the end: content height less view height, never below 0.
    Q_INVOKABLE static double bottomTarget(double contentHeight, double viewHeight);
    /// Where "up" goes from `y`: 420 px higher, never above the top.
    Q_INVOKABLE static double pageUpTarget(double y) { return y - pageStep() < 0 ? 0 : y - pageStep(); }
    /// Whether growth of the content (or a resize) should move the view to the end now.
    Q_INVOKABLE bool sticks() const { return follows_ && !userScrolling_; }
    /// Whether the view at `y` is far enough from `target` to move (over 0.5 px).
    Q_INVOKABLE static bool needsMove(double y, double target) { return y - target > 0.5 || target - y > 0.5; }

    /// The person started or ended a live scroll (a drag, a flick, a wheel run); `distance` is
    /// the distance from the end at its end.
    Q_INVOKABLE void liveScrollStarted();
    Q_INVOKABLE void liveScrollEnded(double distance);
    /// The view scrolled; `distance` from the end. Ignored while the view moves itself.
    Q_INVOKABLE void scrolled(double distance);
    /// The view or its content changed size: an end now within reach is followed again. Never
    /// lets go (growing content moves the view to the end only later); ignored while the person
    /// or the view scrolls.
    Q_INVOKABLE void remeasured(double distance);
    /// A page-up runs: it counts as the person's scroll; at its end `distance` decides.
    Q_INVOKABLE void pageUpStarted() { setUserScrolling(true); }
    Q_INVOKABLE void pageUpEnded(double distance);
    /// The owner's glide is under way (follows at once; its moves are the view's own).
    Q_INVOKABLE void glideStarted();
    Q_INVOKABLE void glideEnded() { setProgrammatic(false); }

signals:
    void followsChanged();
    void userScrollingChanged();
    void programmaticChanged();
    void jumpChanged();
    /// The view stopped (true) or resumed (false) following the end.
    void awayChanged(bool away);
    /// The owner asked for the end: glide there.
    void glide();

private:
    void setFollows(bool v);
    void setUserScrolling(bool v);

    bool follows_ = true;
    bool userScrolling_ = false;
    bool programmatic_ = false;
    int jump_ = 0;
};

}  // namespace pevra
