/*
 * Gives the kit's C++ types their QML names through small wrapper structs, which hold no state.
 * The singleton wrappers with a `create` lead the engine to an instance C++ code shares; the other
 * singletons leave that to the type itself. The modal types at the end are not singletons, since
 * their state belongs to a panel or an item.
 */
#pragma once
#include "Theme/AppearLedger.h"
#include "Theme/Appearance.h"
#include "Theme/Modal.h"
#include "Theme/Motion.h"
#include "Theme/PlatformText.h"
#include "Theme/StatusDots.h"
#include "Theme/Symbols.h"
#include "Theme/Theme.h"
#include "Theme/Toasts.h"

#include <QJSEngine>
#include <QObject>
#include <QtQml/qqml.h>

// The kit's state (PevraKit) as the views name it in QML. The singletons hand the engine the one
// shared instance the view models use too.
struct ThemeForeign {
    Q_GADGET
    QML_FOREIGN(pevra::Theme)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
public:
    // The engine calls this factory on the wrapper to get the singleton, in place of constructing
    // a `Theme` of its own.
    static pevra::Theme* create(QQmlEngine*, QJSEngine*) {
        // The one shared instance: the engine must not delete it.
        QJSEngine::setObjectOwnership(&pevra::Theme::shared(), QJSEngine::CppOwnership);
        return &pevra::Theme::shared();
    }
};

struct SymbolsForeign {
    Q_GADGET
    QML_FOREIGN(pevra::Symbols)
    QML_NAMED_ELEMENT(Symbols)
    QML_SINGLETON
public:
    // Passes straight on to the type's own factory, as the wrappers below with a `create` do.
    static pevra::Symbols* create(QQmlEngine* e, QJSEngine* j) { return pevra::Symbols::create(e, j); }
};

struct AppearanceForeign {
    Q_GADGET
    QML_FOREIGN(pevra::Appearance)
    QML_NAMED_ELEMENT(Appearance)
    QML_SINGLETON
public:
    // The factory marks the object as owned by C++, so it outlives any engine that used it.
    static pevra::Appearance* create(QQmlEngine* e, QJSEngine* j) { return pevra::Appearance::create(e, j); }
};

struct MotionForeign {
    Q_GADGET
    QML_FOREIGN(pevra::Motion)
    QML_NAMED_ELEMENT(Motion)
    QML_SINGLETON
public:
    static pevra::Motion* create(QQmlEngine* e, QJSEngine* j) { return pevra::Motion::create(e, j); }
};

struct ToastsForeign {
    Q_GADGET
    QML_FOREIGN(pevra::Toasts)
    QML_NAMED_ELEMENT(Toasts)
    QML_SINGLETON
public:
    static pevra::Toasts* create(QQmlEngine* e, QJSEngine* j) { return pevra::Toasts::create(e, j); }
};

struct AppearLedgerForeign {
    Q_GADGET
    QML_FOREIGN(pevra::AppearLedger)
    QML_NAMED_ELEMENT(AppearLedger)
    QML_SINGLETON
public:
    static pevra::AppearLedger* create(QQmlEngine* e, QJSEngine* j) { return pevra::AppearLedger::create(e, j); }
};

// The same guard that each `ModalState` connects to, so a dismiss request posted from QML reaches
// panels made in C++ as well.
struct ModalGuardForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ModalGuard)
    QML_NAMED_ELEMENT(ModalGuard)
    QML_SINGLETON
public:
    static pevra::ModalGuard* create(QQmlEngine* e, QJSEngine* j) { return pevra::ModalGuard::create(e, j); }
};

// QML knows this one as `Platform`, not by its C++ name.
struct PlatformTextForeign {
    Q_GADGET
    QML_FOREIGN(pevra::PlatformText)
    QML_NAMED_ELEMENT(Platform)
    QML_SINGLETON
};

struct StatusDotsForeign {
    Q_GADGET
    QML_FOREIGN(pevra::StatusDots)
    QML_NAMED_ELEMENT(StatusDots)
    QML_SINGLETON
};

// An ordinary creatable element: each panel needs a state of its own.
struct ModalStateForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ModalState)
    QML_NAMED_ELEMENT(ModalState)
};

// Has no name in QML, but the engine must know the type to reach the methods of the object that
// `Modal` attaches.
struct ModalAttachedForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ModalAttached)
    QML_ANONYMOUS
};

struct ModalForeign {
    Q_GADGET
    QML_FOREIGN(pevra::Modal)
    QML_NAMED_ELEMENT(Modal)
    QML_UNCREATABLE("Modal is only attached")
};
