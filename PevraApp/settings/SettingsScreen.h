#pragma once
#include "settings/SettingsRail.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace pevra {

/// The settings screen's state for its view: the page on show, the rail for the selected project
/// and what the content column holds. Writes nothing but the page, through `setPage`. Main thread.
class SettingsScreen : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString page READ pageName NOTIFY pageChanged)
    /// [{title, isProject, items: [{page, title, icon, selected}]}]
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY pageChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY pageChanged)
    /// "application", "project" or "noProject".
    Q_PROPERTY(QString bodyKind READ bodyKind NOTIFY changed)
    /// The body's identity: it is built afresh whenever this changes (page, or project).
    Q_PROPERTY(QString bodyKey READ bodyKey NOTIFY changed)
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY changed)
    Q_PROPERTY(QString projectId READ projectId NOTIFY changed)

public:
    /// `setPage`: the app model's settings page (none closes the screen).
    SettingsScreen(SettingsPage page, std::function<void(std::optional<SettingsPage>)> setPage,
                   QObject* parent = nullptr);

    void setPage(SettingsPage page);
    void setProject(std::optional<RailProject> project);

    QString pageName() const { return pevra::pageName(page_); }
    QVariantList groups() const;
    QString title() const { return pageTitle(page_); }
    QString subtitle() const { return pageSubtitle(page_); }
    QString bodyKind() const;
    QString bodyKey() const;
    QString bodyText() const { return pageBody(page_, project_).text; }
    QString projectId() const { return project_ ? project_->id : QString(); }

    /// A rail row: its page, even when it is the page on show.
    Q_INVOKABLE void open(const QString& page);
    /// The back control and Escape.
    Q_INVOKABLE void close();

signals:
    void pageChanged();
    void changed();

private:
    SettingsPage page_;
    std::optional<RailProject> project_;
    std::function<void(std::optional<SettingsPage>)> setPage_;
};

}  // namespace pevra
