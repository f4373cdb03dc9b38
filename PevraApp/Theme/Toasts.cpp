/*
 * Shows short reports one at a time and queues the rest. show() presents at once when nothing is
 * up. present() starts a tick that adds up shown time; when that reaches the toast's duration,
 * dismiss() clears it, moves the head of the queue to waiting_ and starts a gap, after which
 * endGap() presents that toast. Scheduled callbacks are not cancelled; generation counters make
 * stale ones do nothing. The state belongs to the object's thread: show() and withdraw() hop
 * there, while dismiss(), activate() and setPaused() act directly and must be called on it.
 */
#include "Theme/Toasts.h"

#include "support/Clock.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QThread>
#include <mutex>

namespace pevra {

// Lets timer callbacks and other threads reach the queue only while it exists.
struct Toasts::Life {
    // Guards self. Callbacks share ownership of this struct, so the mutex outlives the queue, and
    // the destructor waits for a callback that is just posting to it.
    std::mutex mutex;
    Toasts* self = nullptr;
};

Toasts::Toasts(QObject* parent) : QObject(parent), life_(std::make_shared<Life>()) { life_->self = this; }

Toasts::~Toasts() {
    std::lock_guard lock(life_->mutex);
    life_->self = nullptr;
}

Toasts& Toasts::shared() {
    static Toasts* toasts = [] {
        auto* t = new Toasts(nullptr);
        // The first caller may be on another thread, while onMain() and after() take the object's
        // own thread as the one to run on. Moving works because the object has no parent.
        if (auto* app = QCoreApplication::instance(); app && t->thread() != app->thread())
            t->moveToThread(app->thread());
        return t;
    }();
    return *toasts;
}

Toasts* Toasts::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

void Toasts::onMain(std::function<void()> fn) {
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    std::lock_guard lock(life_->mutex);
    if (life_->self) QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void Toasts::after(double seconds, std::function<void()> fn) {
    auto& clock = Clock::current();
    clock.schedule(clock.now() + Clock::seconds(seconds), [life = life_, fn = std::move(fn)] {
        std::unique_lock lock(life->mutex);
        Toasts* self = life->self;
        if (!self) return;
        if (QThread::currentThread() == self->thread()) {
            // Released before the call: std::mutex is not recursive, and fn may set off code that
            // locks it again.
            lock.unlock();
            fn();
            return;
        }
        QMetaObject::invokeMethod(self, fn, Qt::QueuedConnection);
    });
}

void Toasts::showThrough(const std::function<void(Toast)>& hook, Toast toast) {
    if (hook)
        hook(std::move(toast));
    else
        shared().show(std::move(toast));
}

void Toasts::show(Toast toast) {
    onMain([this, toast = std::move(toast)]() mutable {
        if (!current_) {
            if (waiting_) {
                // Say B waits and the queue is [C] when D arrives: D shows now, with return index
                // 1. If E then joins, the queue is [C, E], and when the gap ends D goes back
                // between them, [C, D, E], while B is presented.
                shownInGap_ = true;
                gapReturnIndex_ = queue_.size();
            }
            present(std::move(toast));
        } else {
            queue_.push_back(std::move(toast));
        }
    });
}

void Toasts::show(const QJSValue& value) {
    Toast toast;
    toast.title = value.property("title").toString();
    const QJSValue subtitle = value.property("subtitle");
    if (!subtitle.isUndefined() && !subtitle.isNull()) toast.subtitle = subtitle.toString();
    if (value.hasProperty("icon")) toast.icon = value.property("icon").toString();
    if (value.hasProperty("tint")) toast.tint = value.property("tint").toString();
    if (value.hasProperty("duration")) toast.duration = value.property("duration").toNumber();
    const QJSValue action = value.property("action");
    if (action.isCallable()) toast.action = [action]() mutable { action.call(); };
    // The key is not read from the script value, so withdraw() cannot reach a toast shown this
    // way.
    show(std::move(toast));
}

QString Toasts::announcement(const Toast& toast) {
    if (!toast.subtitle) return toast.title;
    return toast.title + ". " + *toast.subtitle;
}

QVariant Toasts::currentValue() const {
    if (!current_) return {};
    const Toast& t = *current_;
    QVariantMap m;
    m["id"] = t.id.toString(QUuid::WithoutBraces);
    m["title"] = t.title;
    m["subtitle"] = t.subtitle.value_or(QString());
    m["hasSubtitle"] = t.subtitle && !t.subtitle->isEmpty();
    m["icon"] = t.icon;
    m["tint"] = t.tint;
    m["duration"] = t.duration;
    m["hasAction"] = bool(t.action);
    m["announcement"] = announcement(t);
    return m;
}

void Toasts::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    emit pausedChanged();
}

void Toasts::setCurrent(std::optional<Toast> toast) {
    const bool same = current_.has_value() == toast.has_value() && (!toast || current_->id == toast->id);
    current_ = std::move(toast);
    if (!same) emit currentChanged();
}

void Toasts::present(Toast toast) {
    elapsed_ = 0;
    const QString text = announcement(toast);
    setCurrent(std::move(toast));
    emit announced(text);
    // Outdates a tick still pending from the previous toast. It also clears ticking_, so it must
    // come before the next line.
    stopTimer();
    ticking_ = true;
    nextTick_ = Clock::current().now();
    scheduleTick();
}

void Toasts::scheduleTick() {
    // Ticks keep a nominal 0.25 s rhythm: each deadline is the previous one plus the interval.
    nextTick_ += Clock::seconds(tick);
    const unsigned generation = tickGeneration_;
    auto& clock = Clock::current();
    const double wait = std::chrono::duration<double>(nextTick_ - clock.now()).count();
    after(std::max(0.0, wait), [this, generation] { onTick(generation); });
}

void Toasts::onTick(unsigned generation) {
    if (generation != tickGeneration_ || !ticking_) return;
    if (current_ && !paused_) {
        // With 0.25 s ticks a 2.6 s toast is still up at 2.5 and goes at 2.75. While paused the
        // ticks go on but add nothing.
        elapsed_ += tick;
        if (elapsed_ >= current_->duration) {
            dismiss();
            return;
        }
    }
    scheduleTick();
}

void Toasts::stopTimer() {
    ++tickGeneration_;
    ticking_ = false;
}

void Toasts::dismiss() {
    if (!current_ && !ticking_ && queue_.empty()) return;
    stopTimer();
    setCurrent(std::nullopt);
    // One toast waits out a gap at a time; a gap already running keeps its toast.
    if (!queue_.empty() && !waiting_) {
        waiting_ = std::move(queue_.front());
        queue_.pop_front();
        shownInGap_ = false;
        const unsigned generation = ++gapGeneration_;
        after(gap, [this, generation] { endGap(generation); });
    }
}

void Toasts::withdraw(const QString& key) {
    // Toasts have an empty key by default, so an empty argument would take down unrelated ones.
    if (key.isEmpty()) return;
    onMain([this, key] {
        // Purged first, so that neither the refill of waiting_ nor dismiss() can pick another
        // toast with this key.
        std::erase_if(queue_, [&](const Toast& t) { return t.key == key; });
        if (waiting_ && waiting_->key == key) {
            // The gap goes on, for the next toast in line if there is one.
            waiting_.reset();
            if (!queue_.empty()) {
                waiting_ = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (current_ && current_->key == key) dismiss();
    });
}

void Toasts::endGap(unsigned generation) {
    if (generation != gapGeneration_ || !waiting_) return;
    Toast next = std::move(*waiting_);
    waiting_.reset();
    if (current_ && shownInGap_) {
        // The toast shown during the gap gives way and waits again in its arrival place.
        const size_t at = std::min(gapReturnIndex_, queue_.size());
        // The index is clamped because withdraw() can have shortened the queue since it was taken.
        queue_.insert(queue_.begin() + long(at), *current_);
    }
    shownInGap_ = false;
    present(std::move(next));
}

void Toasts::activate() {
    // Copied before dismiss() empties current_, and run after it, so an action that shows a new
    // toast finds the place free.
    std::function<void()> action = current_ ? current_->action : nullptr;
    dismiss();
    if (action) action();
}

}  // namespace pevra
