#pragma once
#include "files/FileNode.h"

#include <QObject>
#include <QString>

#include <functional>
#include <set>

namespace pevra {

/// The file tree's two questions: the naming alert ("Rename…", and the first name of an entry
/// created here) and the Trash confirmation. It asks; the browser does the file actions. GUI thread.
class FilePrompts : public QObject {
    Q_OBJECT
    /// The naming alert: shown while `naming`, for the entry at `namingPath`.
    Q_PROPERTY(bool naming READ naming NOTIFY namingChanged)
    Q_PROPERTY(QString namingPath READ namingPath NOTIFY namingChanged)
    Q_PROPERTY(QString namingTitle READ namingTitle NOTIFY namingChanged)
    Q_PROPERTY(QString namingMessage READ namingMessage NOTIFY namingChanged)
    Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY newNameChanged)
    /// The Trash confirmation: shown while `trashing`, for the entry at `trashPath`.
    Q_PROPERTY(bool trashing READ trashing NOTIFY trashingChanged)
    Q_PROPERTY(QString trashPath READ trashPath NOTIFY trashingChanged)
    Q_PROPERTY(QString trashTitle READ trashTitle NOTIFY trashingChanged)
    Q_PROPERTY(QString trashMessage READ trashMessage NOTIFY trashingChanged)

public:
    /// What the questions need of the browser.
    struct Browser {
        /// A shown entry other than the root; none when there is no such entry.
        std::function<FileNode::Ptr(const QString& path)> entry;
        std::function<void(const QString& path, const QString& newName, bool fresh)> rename;
        std::function<void(const QString& path)> trash;
    };

    explicit FilePrompts(Browser browser, QObject* parent = nullptr)
        : QObject(parent), browser_(std::move(browser)) {}

    /// An entry just created here: flagged fresh and named at once.
    void nameNew(const QString& path);
    /// Whether the entry was created here and not named yet.
    bool fresh(const QString& path) const { return fresh_.count(path) > 0; }

    /// "Rename…": the naming alert for the entry, its field holding the entry's name. A freshly
    /// created entry not yet named is named ("Name the file") and, a file, opened once named.
    Q_INVOKABLE void startRename(const QString& path);
    /// The alert's "Rename": the browser's rename with the field's text; the alert closes.
    Q_INVOKABLE void confirmRename();
    /// The alert's "Cancel": closes it; a fresh entry stays fresh.
    Q_INVOKABLE void cancelRename();
    /// "Move to Trash…": asks first.
    Q_INVOKABLE void askTrash(const QString& path);
    Q_INVOKABLE void confirmTrash();
    Q_INVOKABLE void cancelTrash();
    bool naming() const { return !namingPath_.isEmpty(); }
    const QString& namingPath() const { return namingPath_; }
    QString namingTitle() const;
    QString namingMessage() const;
    const QString& newName() const { return newName_; }
    void setNewName(const QString& name);
    bool trashing() const { return !trashPath_.isEmpty(); }
    const QString& trashPath() const { return trashPath_; }
    QString trashTitle() const;
    QString trashMessage() const;

signals:
    void namingChanged();
    void newNameChanged();
    void trashingChanged();

private:
    Browser browser_;
    QString namingPath_;
    bool namingFolder_ = false;
    QString newName_;
    QString trashPath_;
    bool trashFolder_ = false;
    std::set<QString> fresh_;  // created here, not named yet
};

}  // namespace pevra
