#pragma once
#include "shell/AppTimer.h"

#include <QObject>

namespace pevra {

/// Whether the unpinned sidebar floats over the content. The pointer entering the edge strip or
/// the pill opens it; leaving the sidebar, or leaving the strip without entering the sidebar,
/// closes it after a delay that re-entry cancels.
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
    Q_INVOKABLE void leaveEdge();

signals:
    void peekChanged();

private:
    void cancelHide();
    void hideLater();
    void setPeek(bool value);

    bool peek_ = false;
    bool inSidebar_ = false;
    AppTimer::Handle hideTimer_;
};

}  // namespace pevra
