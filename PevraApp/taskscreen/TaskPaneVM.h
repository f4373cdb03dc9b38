#pragma once
#include "taskscreen/PaneLayout.h"
#include "taskscreen/TaskHeaderVM.h"
#include "taskscreen/TrayFlashVM.h"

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

/// The state of one task card that its pieces share: the column widths, the scroll-to-end
/// requests, the file tree and viewer, and the window commands, acted on only while the card is at
/// the front. The header's words and the tray's confirmations are parts of their own. GUI thread.
class TaskPaneVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* task READ taskObject CONSTANT)
    Q_PROPERTY(QObject* run READ runObject CONSTANT)
    Q_PROPERTY(QObject* chat READ chatObject CONSTANT)
    Q_PROPERTY(QObject* card READ cardObject CONSTANT)
    Q_PROPERTY(QObject* conversation READ conversationObject CONSTANT)
    Q_PROPERTY(QObject* composer READ composerObject CONSTANT)
    Q_PROPERTY(QObject* draft READ draftObject CONSTANT)
    Q_PROPERTY(QObject* header READ header CONSTANT)
    Q_PROPERTY(QObject* tray READ tray CONSTANT)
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

    TaskVM* task() const;
    ComposerVM& composer() const { return *composer_; }
    ConversationModel& conversation() const { return *conversation_; }
    Draft& draft() const;

    TaskHeaderVM* header() { return &header_; }
    TrayFlashVM* tray() { return &tray_; }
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

    /// A window command ("files", "composer"); ignored unless at the front.
    Q_INVOKABLE void command(const QString& raw);
    /// A transcript request ("latest"); ignored unless at the front.
    Q_INVOKABLE void transcriptScroll(const QString& what);

signals:
    void layoutChanged();
    void awayFromLatestChanged();
    void jumpToLatestChanged();
    void frontChanged();
    void filesChanged();
    void viewerChanged();

private:
    void wire();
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
    bool awayFromLatest_ = false;
    int jumpToLatest_ = 0;
    TaskHeaderVM header_;
    TrayFlashVM tray_;
    FileBrowserVM* files_ = nullptr;
    FileViewerVM* viewer_ = nullptr;
};

}  // namespace pevra
