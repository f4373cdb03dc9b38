#pragma once
#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace pevra {

class ModalState;

/// Lets a modal panel's content veto closing (the file viewer, while it has unsaved edits), and
/// carries the app-wide "pevra.dismissModal" request. A hold-open mark belongs to the panel
/// whose content set it: it never keeps another panel open.
class ModalGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr const char* dismissNotification = "pevra.dismissModal";

    static ModalGuard& shared();
    static ModalGuard* create(QQmlEngine*, QJSEngine*);

    /// `owner`, when given, is the only one whose `releaseHoldOpen` takes the mark away again.
    void setHoldOpen(ModalState* panel, std::function<bool()> holdOpen, const QObject* owner = nullptr);
    void clearHoldOpen(ModalState* panel);
    /// Clears the panel's mark only while `owner` set it: a newer content's mark stays.
    void releaseHoldOpen(ModalState* panel, const QObject* owner);
    bool hasHoldOpen(ModalState* panel) const;
    /// Asks the panel's mark, once; false when it has none.
    bool holdsOpen(ModalState* panel);

    /// Every modal panel shown now tries to close.
    Q_INVOKABLE void postDismiss();

signals:
    void dismissRequested();

private:
    friend class ModalState;
    using QObject::QObject;
    /// `panel` shown or gone; each shown panel's `stacked` follows.
    void showing(ModalState* panel, bool on);
    /// The panels shown now, in the order they came.
    std::vector<ModalState*> shown_;
    struct Hold {
        std::function<bool()> holdOpen;
        const QObject* owner = nullptr;
    };
    QHash<ModalState*, Hold> holds_;
};

/// One modal panel's state: whether it is shown, and the one way it closes, which asks the
/// panel's hold-open mark first. Setting `isPresented` directly bypasses the mark.
class ModalState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY isPresentedChanged)
    /// Shown over another panel of its window that came before it: the window under both is
    /// dimmed once, so its backdrop adds none.
    Q_PROPERTY(bool stacked READ stacked NOTIFY stackedChanged)
public:
    explicit ModalState(QObject* parent = nullptr);
    ~ModalState() override;

    bool isPresented() const { return presented_; }
    bool stacked() const { return stacked_; }
    void setPresented(bool on);
    /// Backdrop click, Escape, the content's dismiss and the app-wide request all come here.
    /// Answers whether the panel closed.
    Q_INVOKABLE bool close();
    Q_INVOKABLE void setHoldOpen(const QJSValue& callback);
    Q_INVOKABLE void clearHoldOpen();

signals:
    void isPresentedChanged();
    void stackedChanged();

private:
    friend class ModalGuard;
    bool presented_ = false;
    bool stacked_ = false;
};

/// Attached to any item inside a modal panel: `Modal.dismiss()` closes that panel through its
/// guard, `Modal.setHoldOpen(fn)` marks it. Outside any panel both do nothing.
class ModalAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit ModalAttached(QObject* target);
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void setHoldOpen(const QJSValue& callback);
    Q_INVOKABLE void clearHoldOpen();
    ModalState* panel() const;

private:
    QObject* target_;
};

class Modal : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Modal is only attached")
    QML_ATTACHED(ModalAttached)
public:
    static ModalAttached* qmlAttachedProperties(QObject* object) { return new ModalAttached(object); }
};

}  // namespace pevra
