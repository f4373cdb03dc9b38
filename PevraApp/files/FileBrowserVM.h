#pragma once
#include "files/FileNode.h"
#include "files/FilePrompts.h"
#include "files/FileTreeMemory.h"
#include "files/FileTreeModel.h"
#include "Theme/Toast.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;
class FileWatcher;
class GuiPost;
class SerialQueue;

/// The project file browser of one folder: the lazily listed tree, the search index kept by
/// walks on the pool, and a watcher that relists changed folders. GUI thread; listings and file
/// actions run on the browser's own serial queue and come back in the order they were asked.
class FileBrowserVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString root READ root CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QStringList results READ resultList NOTIFY resultsChanged)
    Q_PROPERTY(int indexCount READ indexCount NOTIFY resultsChanged)
    Q_PROPERTY(FileTreeModel* tree READ tree CONSTANT)
    /// The naming alert and the Trash confirmation.
    Q_PROPERTY(QObject* prompts READ prompts CONSTANT)
public:
    struct Options {
        std::size_t cap = 20001;     // files the index holds at most
        double debounce = 0.15;      // seconds a burst of changes is folded over
        /// The walk behind the index (runs on the pool).
        std::function<std::vector<QString>(const QString& root, std::size_t cap)> walk;
    };

    FileBrowserVM(QString root, AppDefaults& defaults, QObject* parent = nullptr);
    FileBrowserVM(QString root, AppDefaults& defaults, Options options, QObject* parent = nullptr);
    ~FileBrowserVM() override;

    const QString& root() const { return root_; }
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    int selected() const { return selected_; }
    void setSelected(int selected);
    /// Computed afresh from the query and the index each time.
    std::vector<QString> results() const;
    QStringList resultList() const;
    int indexCount() const { return int(index_.size()); }
    const std::vector<QString>& index() const { return index_; }
    FileTreeModel* tree() { return &tree_; }
    const FileNode::Ptr& rootNode() const { return rootNode_; }
    FileTreeMemory& memory() { return *memory_; }

    /// Lists the root (on the queue), starts a walk and the watcher.
    Q_INVOKABLE void open();
    /// Back on screen: checks listed folders against the disk (or opens when never opened).
    Q_INVOKABLE void appear();
    /// Off screen: the watcher stops.
    Q_INVOKABLE void disappear();
    /// Rebuilds everything from a new root node; the index is empty until the walk ends.
    Q_INVOKABLE void refresh();
    /// Starts a walk; a walk that ends after a newer one already applied is dropped.
    Q_INVOKABLE void reindex();
    /// A row's click: toggles a folder, opens a file.
    Q_INVOKABLE void activate(const QString& path);
    /// Opens a file when the viewer lets go of what it shows.
    Q_INVOKABLE void openFile(const QString& path);
    /// Search keys: Down/Up move the selection within the results, Return opens it.
    Q_INVOKABLE void moveSelection(int delta);
    Q_INVOKABLE void openSelected();
    /// The rows' file actions, done on the queue. New entries go into `path` when it is a folder,
    /// else beside it; the folder opens and the new entry is flagged for naming (`created`).
    Q_INVOKABLE void newFile(const QString& path);
    Q_INVOKABLE void newFolder(const QString& path);
    /// Renames; opens a fresh file once named (`renamed`).
    Q_INVOKABLE void rename(const QString& path, const QString& newName, bool fresh);
    Q_INVOKABLE void trash(const QString& path);
    Q_INVOKABLE void copyPath(const QString& path);

    FilePrompts* prompts() { return &prompts_; }
    Q_INVOKABLE void reveal(const QString& path);
    /// Where the actions report (the app's toasts unless set).
    std::function<void(Toast)> report;
    /// The symbol of an entry, for the views.
    Q_INVOKABLE QString icon(const QString& path, bool folder) const;
    /// A batch of changed paths, as the watcher hands it over (on the GUI thread).
    void applyChanges(const std::vector<std::string>& paths);
    /// Whether the watcher passes a changed path.
    static bool passes(const std::string& path);
    /// Relists a folder and the tree after a file action in it.
    void relist(const FileNode::Ptr& folder);

    /// Asked before a file is shown; true when no hook is set.
    std::function<bool(const QString&)> mayReplaceViewer;

signals:
    void queryChanged();
    void selectedChanged();
    void resultsChanged();
    void viewFile(const QString& path);
    /// A walk's index was applied (tests and the bench wait on it).
    void indexed();
    /// A listing from the queue was applied to the tree.
    void listed();
    /// The file actions' outcomes: the new entry's path; `moved`/`done` false after a failure.
    void created(const QString& path);
    void renamed(const QString& path, bool moved);
    void trashed(const QString& path, bool done);

private:
    struct Listing {
        QString folder;
        std::vector<FileNode::Ptr> entries;
    };
    void watch();
    /// Runs `work` on the queue and `apply` with its result on the GUI thread, in order; dropped
    /// once the browser is gone.
    template <class Work, class Apply>
    void onQueue(Work work, Apply apply);
    void requestListing(const FileNode::Ptr& folder);
    /// Puts listings into the tree where their folders are still shown; false when none was.
    bool applyListings(const std::vector<Listing>& listings);
    void afterAction(const std::vector<Listing>& listings, const std::vector<Toast>& toasts);
    void create(bool folder, const QString& path);

    QString root_;
    AppDefaults& defaults_;
    Options options_;
    QString query_;
    int selected_ = 0;
    std::vector<QString> index_;
    FileNode::Ptr rootNode_;
    std::shared_ptr<FileTreeMemory> memory_;
    FileTreeModel tree_;
    std::shared_ptr<FileWatcher> watcher_;
    std::shared_ptr<GuiPost> post_;
    std::shared_ptr<SerialQueue> queue_;
    std::set<QString> listing_;  // folders whose listing is on the queue
    unsigned long long walks_ = 0;    // generation of the latest walk started
    unsigned long long applied_ = 0;  // generation of the walk whose index shows
    FilePrompts prompts_;
};

}  // namespace pevra
