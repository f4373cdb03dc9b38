#pragma once
#include "Theme/Toast.h"

#include <QJSValue>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace pevra {

/// The app's one channel for short reports: shows one toast at a time, keeps later ones in
/// arrival order, times each out on a 0.25 s tick (stopped while `paused`), and leaves 0.35 s
/// between one toast and the next. Timers run on `Clock::current()`, so tests drive them with a
/// ManualClock. `show` may be called from any thread; everything else is main-thread only.
///
/// A toast shown during the 0.35 s gap is presented at once; when the gap ends the waiting toast
/// takes the screen and the one shown in the gap goes back into the queue at the place its arrival
/// gives it, so no toast is lost.
class Toasts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /// The toast on screen as a map (id, title, subtitle, hasSubtitle, icon, tint, duration,
    /// hasAction, announcement), or null.
    Q_PROPERTY(QVariant current READ currentValue NOTIFY currentChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)

public:
    static constexpr double tick = 0.25;
    static constexpr double gap = 0.35;

    // Not default-constructible, so that QML takes `shared` through `create`.
    explicit Toasts(QObject* parent);
    ~Toasts() override;
    static Toasts& shared();
    static Toasts* create(QQmlEngine*, QJSEngine*);

    void show(Toast toast);
    /// Shows through `hook` when one was given (tests record toasts so), else on the shared channel.
    static void showThrough(const std::function<void(Toast)>& hook, Toast toast);
    /// From QML: an object with title, subtitle, icon, tint, duration and an optional action.
    Q_INVOKABLE void show(const QJSValue& toast);
    /// Ends the current toast now; the next queued toast follows after the gap.
    Q_INVOKABLE void dismiss();
    /// Takes down every toast of `key`, on screen or waiting, at once: what it told no longer
    /// holds (a refusal after a retry went through). Any thread.
    void withdraw(const QString& key);
    /// A click on the pill: dismiss, then run the toast's action, if any.
    Q_INVOKABLE void activate();

    const std::optional<Toast>& current() const { return current_; }
    QVariant currentValue() const;
    bool paused() const { return paused_; }
    void setPaused(bool paused);
    double elapsed() const { return elapsed_; }
    size_t queued() const { return queue_.size(); }
    bool ticking() const { return ticking_; }

    /// What is announced for a toast: the title, then ". " and the subtitle when there is one.
    static QString announcement(const Toast& toast);

signals:
    void currentChanged();
    void pausedChanged();
    /// Each presented toast's announcement. The pill is an alert for assistive technologies with
    /// this text as its name (Qt 6.4 has no announcement request of its own).
    void announced(const QString& text);

private:
    struct Life;
    void onMain(std::function<void()> fn);
    void after(double seconds, std::function<void()> fn);
    void present(Toast toast);
    void setCurrent(std::optional<Toast> toast);
    void scheduleTick();
    void onTick(unsigned generation);
    void stopTimer();
    void endGap(unsigned generation);

    std::optional<Toast> current_;
    bool paused_ = false;
    std::deque<Toast> queue_;
    double elapsed_ = 0;
    bool ticking_ = false;
    unsigned tickGeneration_ = 0;
    std::chrono::steady_clock::time_point nextTick_;
    // The gap: the toast taken off the queue, and where a toast shown meanwhile goes back.
    std::optional<Toast> waiting_;
    unsigned gapGeneration_ = 0;
    bool shownInGap_ = false;
    size_t gapReturnIndex_ = 0;
    std::shared_ptr<Life> life_;
};

}  // namespace pevra
