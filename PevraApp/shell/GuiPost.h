#pragma once
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace pevra {

/// A way back to one QObject's thread from any thread that stops working, without a race, once
/// the object is gone: work posted after that is dropped, and work already posted is discarded by
/// Qt with the object.
class GuiPost {
public:
    static std::shared_ptr<GuiPost> of(QObject* context) {
        auto post = std::shared_ptr<GuiPost>(new GuiPost(context));
        std::weak_ptr<GuiPost> weak = post;
        post->connection_ = QObject::connect(context, &QObject::destroyed, [weak] {
            if (auto p = weak.lock()) p->clear();
        });
        return post;
    }
    ~GuiPost() { QObject::disconnect(connection_); }

    /// Queues `fn` onto the context's thread; false when the context is gone.
    bool post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (!context_) return false;
        return QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
    }
    /// Called by the owner as its destruction begins, so nothing new is queued meanwhile.
    void clear() {
        std::lock_guard lock(mutex_);
        context_ = nullptr;
    }
    bool alive() const {
        std::lock_guard lock(mutex_);
        return context_ != nullptr;
    }

private:
    explicit GuiPost(QObject* context) : context_(context) {}
    mutable std::mutex mutex_;
    QObject* context_;
    QMetaObject::Connection connection_;
};

}  // namespace pevra
