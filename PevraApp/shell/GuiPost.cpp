/*
 * Carries closures between a QObject's thread and work off it. `of` ties a GuiPost to its
 * context's destroyed signal, which clears the stored pointer; `post` checks that pointer and
 * queues under the same mutex. Steps go to the injected runner or else the pool, and detached ones
 * are wrapped so that what they throw ends in the log.
 */
#include "shell/GuiPost.h"

#include "support/SerialQueue.h"

#include <QtGlobal>

namespace pevra {

std::shared_ptr<GuiPost> GuiPost::of(QObject* context, OffGui offGui) {
    auto post = std::shared_ptr<GuiPost>(new GuiPost(context, std::move(offGui)));
    // Weak, because the connection can last as long as the context: a shared pointer here would
    // keep the GuiPost alive until the context is destroyed.
    std::weak_ptr<GuiPost> weak = post;
    post->connection_ = QObject::connect(context, &QObject::destroyed, [weak] {
        if (auto p = weak.lock()) p->clear();
    });
    return post;
}

GuiPost::~GuiPost() { QObject::disconnect(connection_); }

bool GuiPost::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (!context_) return false;
    // Queued with the lock still held: clear() has to wait for it, so the context cannot finish
    // its destruction between the check and this call.
    return QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void GuiPost::clear() {
    std::lock_guard lock(mutex_);
    context_ = nullptr;
}

bool GuiPost::alive() const {
    std::lock_guard lock(mutex_);
    return context_ != nullptr;
}

void GuiPost::queue(QObject* target, std::function<void()> fn) {
    QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

void GuiPost::start(std::function<void()> step) {
    if (offGui_) {
        offGui_(std::move(step));
    } else {
        GlobalPool::async(std::move(step));
    }
}

std::function<void()> GuiPost::logged(std::function<void()> work) {
    return [work = std::move(work)] {
        try {
            work();
        } catch (...) {
            logFailure(describe(std::current_exception()));
        }
    };
}

void GuiPost::detach(std::function<void()> work) { GlobalPool::async(logged(std::move(work))); }

void GuiPost::detachAfter(double seconds, std::function<void()> work) {
    GlobalPool::asyncAfter(seconds, logged(std::move(work)));
}

void GuiPost::logFailure(const std::string& message) { qWarning("background step failed: %s", message.c_str()); }

std::string GuiPost::describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace pevra
