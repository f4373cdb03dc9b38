#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>
#include <string>

namespace pevra {

class GuiPost;
class ProjectStore;
class TaskRunner;

/// The Project tab's "Project" card and its confirmations: the name typed here (stored on
/// commit), the settings file's presence, the delete message.
class ProjectPageVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    /// The longest name the field takes: a line of text is laid out whole at each key, so a name
    /// of thousands of characters made typing crawl; a sidebar shows a few dozen at most.
    Q_PROPERTY(int nameLimit READ nameLimit CONSTANT)
    Q_PROPERTY(QString folderText READ folderText CONSTANT)
    Q_PROPERTY(bool settingsFileExists READ settingsFileExists NOTIFY settingsFileChanged)
    Q_PROPERTY(bool rebuildAutomatically READ rebuildAutomatically WRITE setRebuildAutomatically NOTIFY storeChanged)
    Q_PROPERTY(QString schemeDetail READ schemeDetail NOTIFY storeChanged)
    Q_PROPERTY(QString closeTitle READ closeTitle NOTIFY storeChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY storeChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY storeChanged)
    Q_PROPERTY(QStringList schemes READ schemes NOTIFY schemesChanged)
    Q_PROPERTY(QString scheme READ scheme NOTIFY schemesChanged)
    Q_PROPERTY(QString schemeText READ schemeText NOTIFY schemesChanged)
public:
    /// What the confirmations hand to the app; each may be left empty in tests.
    struct Hooks {
        std::function<void()> closePage;                 // leaves the settings screen
        std::function<void(ProjectStore&)> remove;       // closes the project
        std::function<void(ProjectStore&)> deleteAllData;
        std::function<void(const std::string& key)> markPicked;  // none: the store's app defaults
    };

    explicit ProjectPageVM(ProjectStore* store, QObject* parent = nullptr, Hooks hooks = {});
    ~ProjectPageVM() override;

    /// What `commit` stores for a typed name: trimmed of spaces and tabs, empty when it is the
    /// folder's own name.
    static std::string storedTitle(const std::string& typed, const std::string& folder);
    /// The delete confirmation's message for a project with `tasks` tasks besides the base one.
    static QString deleteMessageFor(int tasks);
    /// The folder's path with "~" for the home folder.
    static QString tildePath(const std::string& path, const std::string& home);

    static constexpr int nameLength = 255;
    int nameLimit() const { return nameLength; }
    QString title() const { return title_; }
    void setTitle(const QString& title);
    QString placeholder() const;
    QString folderText() const;
    bool settingsFileExists() const { return settingsFileExists_; }
    bool rebuildAutomatically() const;
    void setRebuildAutomatically(bool on);
    QString schemeDetail() const;
    QString closeTitle() const;
    QString deleteTitle() const;
    QString deleteMessage() const;
    QStringList schemes() const;
    QString scheme() const;
    /// The scheme row's text while no scheme names were read.
    QString schemeText() const;

    /// The page came on screen: the field takes the project's name and the file is looked at.
    Q_INVOKABLE void shown();
    /// Stores the typed name (Return, leaving the page, each confirm action).
    Q_INVOKABLE void commit();
    /// Looks again, on the pool, whether ".pevra.json" exists.
    Q_INVOKABLE void refreshFile();
    /// Shows the project folder in the file manager ("settings" or "folder": Linux cannot select a file).
    Q_INVOKABLE void reveal(const QString& what);
    /// Opens the project's workspace or project, looked for on the pool; nothing when there is none.
    Q_INVOKABLE void openInXcode();
    /// The picker: stores the scheme, marks it chosen by hand, and restarts a run that is going
    /// or has failed so it builds the new one.
    Q_INVOKABLE void pickScheme(const QString& name);
    /// The confirmations' destructive buttons.
    Q_INVOKABLE void closeProject();
    Q_INVOKABLE void deleteData();

signals:
    void schemesChanged();
    void titleChanged();
    void settingsFileChanged();
    void storeChanged();

private:
    TaskRunner* baseRunner() const;

    QPointer<ProjectStore> store_;
    Hooks hooks_;
    std::shared_ptr<GuiPost> post_;
    QString title_;
    bool settingsFileExists_ = false;
};

}  // namespace pevra
