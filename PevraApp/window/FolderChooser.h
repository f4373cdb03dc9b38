#pragma once
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// The Open panel's choice of a project folder. It shows one folder at a time: its subfolders,
/// the Xcode projects and workspaces among them, read off the GUI thread. Open opens exactly what
/// the person chose: the highlighted row, else the folder shown. A choice that holds no Xcode
/// project or workspace, or cannot be read, is not opened, and `message` says why.
class FolderChooser : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    /// The rows: maps of name, path and kind ("folder", "project", "workspace").
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    /// The highlighted row, -1 for none.
    Q_PROPERTY(int highlighted READ highlighted WRITE setHighlighted NOTIFY highlightedChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    /// A listing or a check of the choice is under way.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    struct Entry {
        std::string name;
        bool isFolder = false;
    };
    /// What the chooser reads of the disk, and where it reads it; empty members take the real ones.
    struct Services {
        /// The entries of a folder; nothing when it cannot be listed (blocking).
        std::function<std::optional<std::vector<Entry>>(const std::string& folder)> list;
        /// Whether a folder holds an Xcode project or workspace (blocking).
        std::function<bool(const std::string& folder)> holdsProject;
        /// Runs blocking work off the GUI thread (empty: the pool); its answer comes back on the GUI thread.
        std::function<void(std::function<void()>)> worker;
    };

    explicit FolderChooser(QObject* parent = nullptr);
    FolderChooser(Services services, QObject* parent = nullptr);

    QString folder() const { return QString::fromStdString(folder_); }
    QVariantList entries() const;
    int highlighted() const { return highlighted_; }
    void setHighlighted(int row);
    QString message() const { return message_; }
    bool busy() const { return listing_ || checking_; }

    /// Shows the folder shown last, else `start`, else the home folder.
    Q_INVOKABLE void show(const QString& start = {});
    /// A typed path ("~" for the home, relative to the folder shown): a folder is shown, a project
    /// or workspace opens its folder.
    Q_INVOKABLE void goTo(const QString& path);
    Q_INVOKABLE void up();
    /// Moves the highlight by `by` rows (arrow keys); from none, down starts at the first row.
    Q_INVOKABLE void move(int by);
    /// A row taken (double click): a folder is shown, a project or workspace opens its folder.
    Q_INVOKABLE void activate(int row);
    /// Opens the highlighted row, else the folder shown.
    Q_INVOKABLE void open();

    /// The words for a folder that holds no Xcode project or workspace.
    static std::string notAProject(const std::string& name);

signals:
    void folderChanged();
    void entriesChanged();
    void highlightedChanged();
    void messageChanged();
    void busyChanged();
    /// The project folder to open.
    void chosen(const QUrl& folder);

private:
    void list(const std::string& folder);
    void check(const std::string& folder);
    void setMessage(const QString& text);
    void setBusy(bool listing, bool checking);
    std::string resolved(const QString& typed) const;

    Services services_;
    std::string folder_;
    std::vector<Entry> entries_;
    int highlighted_ = -1;
    QString message_;
    bool listing_ = false, checking_ = false;
    int generation_ = 0;  // the listing that counts; an older one arriving late is dropped
};

}  // namespace pevra
