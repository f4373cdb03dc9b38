#pragma once
#include "support/Clock.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

namespace pevra {

/// Runs `fn` on the GUI thread later, unless `context` is gone by then. Any thread.
template <class T>
void onGui(QPointer<T> context, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, fn = std::move(fn)] {
            if (context) fn();
        },
        Qt::QueuedConnection);
}

/// A one-shot or repeating timer on `Clock::current()` whose ticks run on the GUI thread while
/// `context` lives. Ticks keep their schedule: the next is due one interval after the last due.
/// A one-shot needs no owner; a repeating timer runs until `stop()` or until its owner drops it.
class Ticker : public std::enable_shared_from_this<Ticker> {
public:
    static std::shared_ptr<Ticker> start(double interval, bool repeats, QObject* context, std::function<void()> fn) {
        auto t = std::shared_ptr<Ticker>(new Ticker(interval, repeats, context, std::move(fn)));
        t->arm(Clock::current().now() + Clock::seconds(interval));
        return t;
    }
    void stop() { stopped_->store(true); }

private:
    Ticker(double interval, bool repeats, QObject* context, std::function<void()> fn)
        : interval_(interval), repeats_(repeats), context_(context),
          fn_(std::make_shared<std::function<void()>>(std::move(fn))) {}

    void arm(Clock::TimePoint due) {
        auto stopped = stopped_;
        auto fn = fn_;
        QPointer<QObject> context = context_;
        std::weak_ptr<Ticker> self = weak_from_this();
        // (a repeating timer re-arms only while its owner holds it)
        // The timer thread only posts; the tick itself runs on the GUI thread.
        Clock::current().schedule(due, [=] {
            if (stopped->load()) return;
            onGui(context, [=] {
                if (stopped->load()) return;
                (*fn)();
                auto t = self.lock();
                if (t && t->repeats_ && !stopped->load()) t->arm(due + Clock::seconds(t->interval_));
            });
        });
    }

    double interval_;
    bool repeats_;
    QPointer<QObject> context_;
    std::shared_ptr<std::function<void()>> fn_;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace pevra
