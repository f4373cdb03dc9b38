#include "Modal.h"

#include <QQmlEngine>
#include <QQuickItem>

namespace pevra {

ModalGuard& ModalGuard::shared() {
    static ModalGuard* g = new ModalGuard;
    return *g;
}

ModalGuard* ModalGuard::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

void ModalGuard::setHoldOpen(ModalState* panel, std::function<bool()> holdOpen, const QObject* owner) {
    if (panel) holds_[panel] = {std::move(holdOpen), owner};
}

void ModalGuard::clearHoldOpen(ModalState* panel) { holds_.remove(panel); }

void ModalGuard::releaseHoldOpen(ModalState* panel, const QObject* owner) {
    auto it = holds_.find(panel);
    if (it != holds_.end() && it->owner == owner) holds_.erase(it);
}

bool ModalGuard::hasHoldOpen(ModalState* panel) const { return holds_.contains(panel); }

bool ModalGuard::holdsOpen(ModalState* panel) {
    auto it = holds_.find(panel);
    if (it == holds_.end() || !it->holdOpen) return false;
    auto hold = it->holdOpen;  // the callback may clear its own mark
    return hold();
}

void ModalGuard::postDismiss() { emit dismissRequested(); }

ModalState::ModalState(QObject* parent) : QObject(parent) {
    connect(&ModalGuard::shared(), &ModalGuard::dismissRequested, this, [this] {
        if (presented_) close();
    });
}

ModalState::~ModalState() { ModalGuard::shared().clearHoldOpen(this); }

void ModalState::setPresented(bool on) {
    if (on == presented_) return;
    presented_ = on;
    emit isPresentedChanged();
}

bool ModalState::close() {
    if (ModalGuard::shared().holdsOpen(this)) return false;
    setPresented(false);
    return true;
}

void ModalState::setHoldOpen(const QJSValue& callback) {
    if (!callback.isCallable()) {
        clearHoldOpen();
        return;
    }
    ModalGuard::shared().setHoldOpen(this, [callback]() mutable { return callback.call().toBool(); });
}

void ModalState::clearHoldOpen() { ModalGuard::shared().clearHoldOpen(this); }

ModalAttached::ModalAttached(QObject* target) : QObject(target), target_(target) {}

ModalState* ModalAttached::panel() const {
    // The panel's container item carries its state as the property "modalState".
    for (QObject* o = target_; o;) {
        if (auto* state = o->property("modalState").value<ModalState*>()) return state;
        auto* item = qobject_cast<QQuickItem*>(o);
        o = item ? static_cast<QObject*>(item->parentItem()) : o->parent();
    }
    return nullptr;
}

void ModalAttached::dismiss() {
    if (auto* p = panel()) p->close();
}

void ModalAttached::setHoldOpen(const QJSValue& callback) {
    if (auto* p = panel()) p->setHoldOpen(callback);
}

void ModalAttached::clearHoldOpen() {
    if (auto* p = panel()) p->clearHoldOpen();
}

}  // namespace pevra
