#pragma once
#include "AppTimer.h"

#include <QObject>

namespace pevra {

/// Whether the unpinned sidebar floats over the content. The pointer entering the edge strip or
/// the pill opens it; leaving the sidebar closes it after a delay that re-entry cancels.
class SidebarPeek : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool peek READ peek NOTIFY peekChanged)
public:
    static constexpr double hideDelay = 0.4;
    explicit SidebarPeek(QObject* parent = nullptr) : QObject(parent) {}

    bool peek() const { return peek_; }
    Q_INVOKABLE void open();
    Q_INVOKABLE void enterSidebar();
    Q_INVOKABLE void leaveSidebar();

signals:
    void peekChanged();

private:
    void cancelHide();
    void setPeek(bool value);

    bool peek_ = false;
    AppTimer::Handle hideTimer_;
};

}  // namespace pevra
