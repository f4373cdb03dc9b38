#pragma once
#include "PaneLayout.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace pevra {

class AppDefaults;
class AppModel;
class AppTimer;
class CommandReceiver;
class ComposerVM;
class ConversationModel;
class DeckCard;
class Draft;
class ProjectStore;
class ProjectVM;
class FileBrowserVM;
class FileViewerVM;
class TaskVM;

/// The state of one task card that its pieces share: the header's words, the column widths, the
/// scroll-to-end requests, the done flash and its watchers on the task's run, and the window
/// commands, acted on only while the card is at the front. GUI thread.
class TaskPaneVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* task READ taskObject CONSTANT)
    Q_PROPERTY(QObject* run READ runObject CONSTANT)
    Q_PROPERTY(QObject* chat READ chatObject CONSTANT)
    Q_PROPERTY(QObject* card READ cardObject CONSTANT)
    Q_PROPERTY(QObject* conversation READ conversationObject CONSTANT)
    Q_PROPERTY(QObject* composer READ composerObject CONSTANT)
    Q_PROPERTY(QObject* draft READ draftObject CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY headerChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY headerChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY headerChanged)
    Q_PROPERTY(QString status READ statusName NOTIFY headerChanged)
    Q_PROPERTY(QString stateChip READ stateChip NOTIFY headerChanged)
    Q_PROPERTY(QString progress READ progress NOTIFY headerChanged)
    Q_PROPERTY(QString branch READ branch NOTIFY headerChanged)
    Q_PROPERTY(QString created READ created NOTIFY headerChanged)
    Q_PROPERTY(bool live READ live NOTIFY headerChanged)
    Q_PROPERTY(bool done READ done NOTIFY headerChanged)
    Q_PROPERTY(bool mergedMark READ mergedMark NOTIFY headerChanged)
    Q_PROPERTY(bool mergedFresh READ mergedFresh NOTIFY headerChanged)
    Q_PROPERTY(QString doneSentence READ doneSentenceText NOTIFY headerChanged)
    Q_PROPERTY(QString trayDone READ trayDone NOTIFY trayDoneChanged)
    Q_PROPERTY(bool rebuildWaited READ rebuildWaited NOTIFY rebuildWaitedChanged)
    Q_PROPERTY(bool showFiles READ showFiles WRITE setShowFiles NOTIFY layoutChanged)
    Q_PROPERTY(bool awayFromLatest READ awayFromLatest WRITE setAwayFromLatest NOTIFY awayFromLatestChanged)
    Q_PROPERTY(int jumpToLatest READ jumpToLatest NOTIFY jumpToLatestChanged)
    Q_PROPERTY(bool front READ front NOTIFY frontChanged)
    /// The file tree of the task's folder (made when first shown) and the docked file viewer.
    Q_PROPERTY(QObject* files READ filesObject NOTIFY filesChanged)
    Q_PROPERTY(QObject* viewer READ viewerObject NOTIFY viewerChanged)

public:
    /// `card` none: outside a deck, which counts as at the front. `defaults` none: the app's.
    TaskPaneVM(TaskVM& task, ProjectStore* project, DeckCard* card = nullptr, AppModel* app = nullptr,
               QObject* parent = nullptr, AppDefaults* defaults = nullptr);
    ~TaskPaneVM() override;

    TaskVM* task() const;
    ComposerVM& composer() const { return *composer_; }
    ConversationModel& conversation() const { return *conversation_; }
    Draft& draft() const;

    QString title() const;
    bool canRename() const;
    QString statusLine() const;
    QString statusName() const;
    QString stateChip() const;
    QString progress() const;
    QString branch() const;
    QString created() const;
    bool live() const;
    bool done() const;
    bool mergedMark() const;
    bool mergedFresh() const;
    QString doneSentenceText() const;
    const QString& trayDone() const { return trayDone_; }
    bool rebuildWaited() const { return rebuildWaited_; }
    bool front() const;

    /// The columns for a pane of this width, from the shared stored widths.
    PaneLayout layoutFor(double width) const;
    Q_INVOKABLE QVariantMap layout(double width) const;
    Q_INVOKABLE void dragPhone(double width, double dx);
    Q_INVOKABLE void dragFiles(double width, double dx);
    bool showFiles() const;
    void setShowFiles(bool on);

    bool awayFromLatest() const { return awayFromLatest_; }
    void setAwayFromLatest(bool away);
    int jumpToLatest() const { return jumpToLatest_; }
    Q_INVOKABLE void jump();
    Q_INVOKABLE void rename(const QString& name);
    /// The tray's short confirmation; it goes again after a few seconds.
    void flashDone(const QString& words);

    /// A window command ("files", "composer"); ignored unless at the front.
    Q_INVOKABLE void command(const QString& raw);
    /// A transcript request ("latest"); ignored unless at the front.
    Q_INVOKABLE void transcriptScroll(const QString& what);

signals:
    void headerChanged();
    void trayDoneChanged();
    void rebuildWaitedChanged();
    void layoutChanged();
    void awayFromLatestChanged();
    void jumpToLatestChanged();
    void frontChanged();
    void filesChanged();
    void viewerChanged();

private:
    void wire();
    void pendingRebuildChanged();
    void historyChanged();
    void heldChanged();
    void setRebuildWaited(bool on);
    QObject* taskObject() const;
    QObject* runObject() const;
    QObject* chatObject() const;
    QObject* cardObject() const;
    QObject* conversationObject() const;
    QObject* composerObject() const;
    QObject* draftObject() const;
    QObject* filesObject();
    QObject* viewerObject() const;
    void followViewingFile();

    QPointer<TaskVM> task_;
    QPointer<ProjectStore> project_;
    QPointer<DeckCard> card_;
    QPointer<AppModel> app_;
    QPointer<ProjectVM> run_;
    AppDefaults* defaults_;
    ConversationModel* conversation_;
    ComposerVM* composer_;
    CommandReceiver* receiver_ = nullptr;
    QString trayDone_;
    bool rebuildWaited_ = false;
    bool awayFromLatest_ = false;
    int jumpToLatest_ = 0;
    // What the watchers saw last: they act on changes only.
    bool hadPendingRebuild_ = false;
    std::optional<int64_t> lastRecord_;
    std::optional<size_t> heldFiles_;
    std::shared_ptr<AppTimer> flashTimer_;
    // The relative words last shown: a tick of the clock changes the header only when they move.
    std::pair<QString, bool> timeWords_;
    FileBrowserVM* files_ = nullptr;
    FileViewerVM* viewer_ = nullptr;
};

}  // namespace pevra
