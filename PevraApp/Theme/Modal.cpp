#include "Theme/Modal.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QWindow>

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

namespace {

/// The item holding `o` as the scene has it (an item's "parent" is its visual parent), else its
/// owner. Read by name: the kit's state knows no Qt Quick types.
QObject* containerOf(QObject* o) {
    return o->inherits("QQuickItem") ? o->property("parent").value<QObject*>() : o->parent();
}

/// The topmost item above `o`, itself when it is one without a visual parent; none for a non-item.
QObject* sceneRoot(QObject* o) {
    QObject* root = nullptr;
    for (; o && o->inherits("QQuickItem"); o = containerOf(o)) root = o;
    return root;
}

/// The window a panel's view lies in: the one whose content shares its scene; none before it has one.
const QObject* windowOf(const ModalState* panel) {
    QObject* root = sceneRoot(panel->parent());
    if (!root) return nullptr;
    for (QWindow* window : QGuiApplication::allWindows())
        if (sceneRoot(window->property("contentItem").value<QObject*>()) == root) return window;
    return nullptr;
}

}  // namespace

void ModalGuard::showing(ModalState* panel, bool on) {
    std::erase(shown_, panel);
    if (on) shown_.push_back(panel);
    std::vector<ModalState*> changed;
    // A panel is stacked while one of its window came before it and still shows.
    for (size_t i = 0; i < shown_.size(); ++i) {
        bool below = false;
        for (size_t j = 0; j < i && !below; ++j) below = windowOf(shown_[j]) == windowOf(shown_[i]);
        if (shown_[i]->stacked_ != below) {
            shown_[i]->stacked_ = below;
            changed.push_back(shown_[i]);
        }
    }
    if (!on && panel->stacked_) {
        panel->stacked_ = false;
        changed.push_back(panel);
    }
    for (ModalState* p : changed) emit p->stackedChanged();
}

ModalState::ModalState(QObject* parent) : QObject(parent) {
    connect(&ModalGuard::shared(), &ModalGuard::dismissRequested, this, [this] {
        if (presented_) close();
    });
}

ModalState::~ModalState() {
    ModalGuard::shared().clearHoldOpen(this);
    // Gone while shown: a panel over it stands on its own again.
    stacked_ = false;
    ModalGuard::shared().showing(this, false);
}

void ModalState::setPresented(bool on) {
    if (on == presented_) return;
    presented_ = on;
    ModalGuard::shared().showing(this, on);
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
        o = containerOf(o);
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
