#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace pevra {

class AppTimer;
class RunActivity;

/// The tray's short confirmations for a task card: a rebuild the card waited for that finished,
/// held changes that went in. It watches the run and acts on changes only, not on what the run
/// shows when the card opens; a confirmation goes again after a few seconds. GUI thread.
class TrayFlashVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString trayDone READ trayDone NOTIFY trayDoneChanged)
    Q_PROPERTY(bool rebuildWaited READ rebuildWaited NOTIFY rebuildWaitedChanged)

public:
    /// `run` (the activity of the task's project run) none: nothing to watch, only `flashDone`.
    explicit TrayFlashVM(RunActivity* run, QObject* parent = nullptr);
    ~TrayFlashVM() override;

    const QString& trayDone() const { return trayDone_; }
    bool rebuildWaited() const { return rebuildWaited_; }
    /// The tray's short confirmation; it goes again after a few seconds.
    void flashDone(const QString& words);

signals:
    void trayDoneChanged();
    void rebuildWaitedChanged();

private:
    void pendingRebuildChanged();
    void historyChanged();
    void heldChanged();
    void setRebuildWaited(bool on);

    QPointer<RunActivity> run_;
    QString trayDone_;
    bool rebuildWaited_ = false;
    // What the watchers saw last.
    bool hadPendingRebuild_ = false;
    std::optional<int64_t> lastRecord_;
    std::optional<size_t> heldFiles_;
    std::shared_ptr<AppTimer> flashTimer_;
};

}  // namespace pevra
