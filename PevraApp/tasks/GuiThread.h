#pragma once
#include <QCoreApplication>
#include <QPointer>

#include <functional>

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

}  // namespace pevra
