#pragma once
#include "project/RowLists.h"
#include "project/SessionPort.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace pevra {

class GuiPost;
struct ConsoleInbox;

/// The person's app's console as the console pane shows it: its lines, arriving in batches from
/// the session's threads, and the count of errors among them not yet seen.
class RunConsole : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* lines READ linesModel CONSTANT)
    Q_PROPERTY(int unreadErrors READ unreadErrors WRITE setUnreadErrors NOTIFY unreadErrorsChanged)

public:
    /// `session` is the project's current session: lines of any other are dropped.
    RunConsole(const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui, QObject* parent);

    ConsoleList& lines() { return *lines_; }
    int unreadErrors() const { return unreadErrors_; }
    void setUnreadErrors(int count);

    /// What takes one console line of `port` on the session's threads: lines wait in a bounded
    /// inbox and reach the list in batches on the GUI thread.
    std::function<void(const std::string&)> sinkFor(const std::shared_ptr<SessionPort>& port);

    /// Console lines longer than this many bytes are shown cut, ending in "…".
    static constexpr size_t lineLimit = 16 * 1024;
    /// Console lines wait this long so they reach the window in batches.
    static constexpr double flushDelay = 0.08;

signals:
    void unreadErrorsChanged();

private:
    void flush(const std::shared_ptr<SessionPort>& port, const std::shared_ptr<ConsoleInbox>& inbox);
    QObject* linesModel() const { return lines_; }

    const std::shared_ptr<SessionPort>& session_;
    const std::shared_ptr<GuiPost> gui_;
    ConsoleList* lines_;
    int unreadErrors_ = 0;
};

}  // namespace pevra
