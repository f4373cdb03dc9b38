#pragma once
#include "project/AppPreviews.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

namespace pevra {

class TaskVM;

/// The #Preview picker's list: the running app's previews narrowed by the search, those of files
/// the task changed first under their own heading.
class PreviewsFilterModel : public QObject {
    Q_OBJECT
    /// The run's previews part whose list this narrows.
    Q_PROPERTY(QObject* previews READ previewsObject WRITE setPreviewsObject NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QStringList changedFiles READ changedFiles WRITE setChangedFiles NOTIFY changed)
    /// The task whose changed files come first (follows them as they change).
    Q_PROPERTY(QObject* task READ taskObject WRITE setTaskObject NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sectionsList NOTIFY changed)

public:
    struct Section {
        QString title;
        std::vector<AppPreviews::PreviewItem> items;
    };

    explicit PreviewsFilterModel(QObject* parent = nullptr);
    void setPreviews(AppPreviews* previews);
    const QString& query() const { return query_; }
    void setQuery(const QString& q);
    /// Paths of the task's changed files; only their last components count.
    const QStringList& changedFiles() const { return changed_; }
    void setChangedFiles(const QStringList& paths);
    void setTask(TaskVM* task);

    QString placeholder() const;
    /// "Finding previews…", the no-previews sentence, or empty when there is a list.
    QString emptyText() const;
    std::vector<Section> sections() const;
    static std::vector<Section> group(const std::vector<AppPreviews::PreviewItem>& all, const QString& query,
                                      const QStringList& changedPaths);

    /// Shows the entry full screen in the app, then closes the picker.
    Q_INVOKABLE void choose(const QString& fileID, int index);

signals:
    void changed();

private:
    QObject* previewsObject() const { return previews_.data(); }
    void setPreviewsObject(QObject* o) { setPreviews(qobject_cast<AppPreviews*>(o)); }
    QVariantList sectionsList() const;
    QObject* taskObject() const;
    void setTaskObject(QObject* o);
    void readTaskFiles();

    QPointer<AppPreviews> previews_;
    QString query_;
    QStringList changed_;
    std::vector<QMetaObject::Connection> wires_;
    QPointer<TaskVM> task_;
    QMetaObject::Connection taskWire_;
};

}  // namespace pevra
