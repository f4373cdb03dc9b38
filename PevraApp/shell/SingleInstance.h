#pragma once
#include <QLocalServer>
#include <QObject>
#include <QString>

namespace pevra {

/// One `Pevra` per state (the home whose support folder it keeps): the first holds a lock in the
/// private folder, named for that state, and listens on a local socket beside it; a later launch
/// over the same state asks the first to raise a window and then exits, so two models and control
/// servers never run over the same state. Every wait is bounded: an
/// unreachable first instance costs the later launch at most `limitMs`.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// `state` names what the instances must not share (the home folder); files are named for it.
    SingleInstance(QString folder, const QString& state, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        first,       // this process runs the app
        handedOver,  // another one does; it was asked to show a window (or could not be reached)
        absent,      // the folder is unusable: the app runs without the handover
    };
    Claim claim(int limitMs = 3000);

signals:
    /// A later launch asked for a window.
    void raiseRequested();

private:
    bool askFirst(int limitMs);

    QString folder_;
    QString base_;  // the private folder and the state's file-name stem
    int lock_ = -1;
    QLocalServer server_;
};

}  // namespace pevra
