/*
 * Keeps a folder tree, a search index and a watcher in step with the disk. Listings and file
 * actions go through onQueue: the work builds fresh nodes away from the shown tree, and its apply
 * step puts them in on the GUI thread, rebuilds the rows and signals. Walks run apart from that
 * queue and carry a generation number, so a late one cannot overwrite a newer index. Until open()
 * has run, rootNode_ is null and path lookups find nothing. Relisting replaces nodes, so code that
 * comes back later looks its node up again by path.
 */
#include "files/FileBrowserVM.h"

#include "files/FileActions.h"
#include "files/FileIcon.h"
#include "files/FileIndex.h"
#include "shell/GuiPost.h"
#include "platform/FileWatcher.h"
#include "shell/SetIfChanged.h"
#include "support/SerialQueue.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <map>
#include <set>

namespace pevra {

FileBrowserVM::FileBrowserVM(QString root, AppDefaults& defaults, QObject* parent)
    : FileBrowserVM(std::move(root), defaults, Options{}, parent) {}

FileBrowserVM::FileBrowserVM(QString root, AppDefaults& defaults, Options options, QObject* parent)
    : QObject(parent), root_(std::move(root)), defaults_(defaults), options_(options), post_(GuiPost::of(this)),
      queue_(SerialQueue::create("pevra.files")),
      prompts_({[this](const QString& path) {
                    // The root itself answers null here, as rename() and trash() refuse it too:
                    // the browser's own folder is not an entry to act on.
                    auto node = rootNode_ ? rootNode_->loadedNode(path) : nullptr;
                    return node == rootNode_ ? nullptr : node;
                },
                [this](const QString& path, const QString& name, bool fresh) { rename(path, name, fresh); },
                [this](const QString& path) { trash(path); }},
               this) {
    memory_ = FileTreeMemory::of(root_, defaults_);
    // Hooked up before open() hands the tree its root, so the tree can ask for folders from its
    // first rebuild on.
    tree_.wantsListing = [this](const FileNode::Ptr& folder) { requestListing(folder); };
    report = FileActions::appToasts();
    if (!options_.walk) options_.walk = [](const QString& r, std::size_t cap) { return FileIndex::walk(r, cap); };
}

FileBrowserVM::~FileBrowserVM() {
    post_->clear();
    if (watcher_) watcher_->stop();
    // A listing may hang on a slow disk: the queue lets go of itself once its work is skipped,
    // so closing a browser never waits for it here.
    auto queue = std::move(queue_);
    queue->async([queue]() mutable { queue.reset(); });
}

void FileBrowserVM::setQuery(const QString& query) {
    // Setting the same query again leaves the selection where it is; a new one starts at the first
    // hit, since the old row number means nothing in another result list.
    if (!setIfChanged(query_, query, this, &FileBrowserVM::queryChanged)) return;
    selected_ = 0;
    emit selectedChanged();
    emit resultsChanged();
}

void FileBrowserVM::setSelected(int selected) {
    setIfChanged(selected_, selected, this, &FileBrowserVM::selectedChanged);
}

std::vector<QString> FileBrowserVM::results() const { return FileIndex::results(query_, index_); }

QStringList FileBrowserVM::resultList() const {
    QStringList list;
    for (auto& path : results()) list << path;
    return list;
}

template <class Work, class Apply>
void FileBrowserVM::onQueue(Work work, Apply apply) {
    std::weak_ptr<GuiPost> post = post_;
    queue_->async([post, work = std::move(work), apply = std::move(apply)]() mutable {
        if (auto p = post.lock(); !p || !p->alive()) return;  // the browser is gone: nothing to read
        auto result = work();
        if (auto p = post.lock()) {
            p->post([apply = std::move(apply), result = std::move(result)]() mutable { apply(std::move(result)); });
        }
    });
}

void FileBrowserVM::requestListing(const FileNode::Ptr& folder) {
    // The set lets one listing per path wait at a time: a second request for the same folder is
    // dropped until the first has come back and erased its path.
    if (!folder || !folder->isDirectory() || !listing_.insert(folder->path()).second) return;
    std::weak_ptr<FileNode> weak = folder;
    onQueue([path = folder->path()] { return FileNode::list(path); },
            [this, weak, path = folder->path()](std::vector<FileNode::Ptr> entries) {
                listing_.erase(path);
                auto node = weak.lock();
                // A folder replaced meanwhile (relisted parent, refresh) asks again when shown.
                if (!node || !rootNode_ || rootNode_->loadedNode(path) != node) return;
                // Children set while this listing was under way, by a watcher batch or a file
                // action, are kept rather than overwritten.
                if (!node->children()) node->setChildren(std::move(entries));
                tree_.rebuild();
                emit listed();
            });
}

// Expects parents before the folders inside them: a folder that is new in this batch can only be
// found by loadedNode() once its parent's entries are in. Folders no longer in the tree are
// skipped, and the result tells callers whether a rebuild is worth it.
bool FileBrowserVM::applyListings(const std::vector<Listing>& listings) {
    bool any = false;
    for (const auto& l : listings) {
        auto node = rootNode_ ? rootNode_->loadedNode(l.folder) : nullptr;
        if (!node || !node->isDirectory()) continue;
        // Subfolders still there keep what they listed: open folders below never blink empty.
        std::map<QString, FileNode::Ptr> before;
        if (node->children()) {
            for (const auto& child : *node->children()) {
                // Only subfolders that were listed are remembered; the others have nothing to
                // carry over and stay unlisted.
                if (child->isDirectory() && child->children()) before[child->name()] = child;
            }
        }
        auto entries = l.entries;
        for (auto& entry : entries) {
            auto kept = before.find(entry->name());
            // Matched by name and kind: a folder "src" that is still a folder takes over its old
            // child list, while a file now called "src" gets none.
            if (entry->isDirectory() && kept != before.end()) entry->setChildren(*kept->second->children());
        }
        node->setChildren(std::move(entries));
        any = true;
    }
    return any;
}

void FileBrowserVM::open() {
    rootNode_ = std::make_shared<FileNode>(root_, true);
    // Forgets requests made for an earlier root node, else the new root's listing would be taken
    // for one already waiting. The earlier answer is dropped when it arrives, as its node is no
    // longer the loaded one.
    listing_.clear();
    tree_.setRoot(rootNode_, memory_);
    requestListing(rootNode_);
    reindex();
    watch();
}

void FileBrowserVM::appear() {
    if (!rootNode_) return open();
    watch();
    // What is listed now, checked against the disk on the queue.
    std::vector<std::pair<QString, std::set<QString>>> shown;
    std::vector<FileNode::Ptr> stack{rootNode_};
    while (!stack.empty()) {
        auto node = stack.back();
        stack.pop_back();
        if (!node->children()) continue;
        std::set<QString> names;
        for (const auto& child : *node->children()) {
            names.insert(child->name());
            if (child->isDirectory()) stack.push_back(child);
        }
        shown.emplace_back(node->path(), std::move(names));
    }
    std::sort(shown.begin(), shown.end());  // parents before the folders inside them
    onQueue(
        [shown = std::move(shown)] {
            std::vector<Listing> changed;
            for (const auto& [folder, names] : shown) {
                // Comparing names first means only folders that gained, lost or renamed an entry
                // are listed anew; if none did, neither the tree nor the index is touched.
                if (FileNode::namesOnDisk(folder) != names) changed.push_back({folder, FileNode::list(folder)});
            }
            return changed;
        },
        [this](std::vector<Listing> changed) {
            if (!applyListings(changed)) return;
            tree_.rebuild();
            reindex();
            emit listed();
        });
}

void FileBrowserVM::disappear() {
    if (watcher_) watcher_->stop();
    watcher_.reset();
}

void FileBrowserVM::refresh() {
    rootNode_.reset();
    index_.clear();
    // Must come before open(), whose walk takes the next number. With walks_ at 5, applied_
    // becomes 5: walks up to 5 are dropped on arrival and the new walk, number 6, is accepted.
    applied_ = walks_;  // walks already running no longer count
    emit resultsChanged();
    open();
}

void FileBrowserVM::reindex() {
    const auto generation = ++walks_;
    std::weak_ptr<GuiPost> post = post_;
    // The root, cap and walk function are copied into the closure, so the walk itself reads
    // nothing from the browser; `this` is used only in the step posted back.
    post_->run([this, post, generation, root = root_, cap = options_.cap, walk = options_.walk] {
        auto found = walk(root, cap);
        if (auto p = post.lock()) {
            p->post([this, generation, found = std::move(found)]() mutable {
                // If walk 2 ends before walk 1, applied_ is 2 and walk 1 is dropped. If walk 1
                // ends first, its index shows until walk 2 replaces it.
                if (generation <= applied_) return;  // a newer walk already answered
                applied_ = generation;
                index_ = std::move(found);
                emit resultsChanged();
                emit indexed();
            });
        }
    });
}

// Tests each piece of the path, so a change deep inside a skipped folder is rejected as well: with
// "build" skipped, "/p/build/a/x.o" does not pass.
bool FileBrowserVM::passes(const std::string& path) {
    const auto pieces = QString::fromStdString(path).split('/', Qt::SkipEmptyParts);
    return std::none_of(pieces.begin(), pieces.end(), [](const QString& p) { return FileNode::skipped().count(p) > 0; });
}

void FileBrowserVM::watch() {
    // Called by both open() and appear(), so a watcher may already be running; it is stopped
    // before its replacement is made.
    if (watcher_) watcher_->stop();
    std::weak_ptr<GuiPost> post = post_;
    watcher_ = FileWatcher::create(
        {root_.toStdString()}, options_.debounce,
        [this, post](const std::vector<std::string>& paths) {
            if (auto p = post.lock()) p->post([this, paths] { applyChanges(paths); });
        },
        &FileBrowserVM::passes);
    // Folders the browser never shows cost no watches either ("build", "Pods", ...).
    std::vector<std::string> names;
    for (const auto& name : FileNode::skipped()) names.push_back(name.toStdString());
    watcher_->neverDescend(std::move(names));
    watcher_->start();
}

// For a change at "/p/src/a.cpp" with "/p/src" listed, both paths become candidates. The queue
// then drops the file, as it is no folder, and lists "/p/src". Were "/p/src/new" a new folder,
// both would be listed.
void FileBrowserVM::applyChanges(const std::vector<std::string>& paths) {
    if (!rootNode_) return;
    std::set<QString> candidates;  // ordered, so a folder comes before the folders inside them
    for (const auto& raw : paths) {
        const auto path = QString::fromStdString(raw);
        const auto slash = path.lastIndexOf('/');
        // Only folders the tree listed, or new ones inside them, are worth reading.
        const auto parent = slash > 0 ? path.left(slash) : QString();
        if (!parent.isEmpty() && rootNode_->loadedNode(parent)) {
            candidates.insert(parent);
            candidates.insert(path);
        }
    }
    onQueue(
        [candidates = std::move(candidates)] {
            std::vector<Listing> listings;
            for (const auto& folder : candidates) {
                if (QFileInfo(folder).isDir()) listings.push_back({folder, FileNode::list(folder)});
            }
            return listings;
        },
        [this](std::vector<Listing> listings) {
            // The result is ignored on purpose: a change in a folder the tree never listed leaves
            // the rows alone but can still alter the search index, so the walk starts either way.
            applyListings(listings);
            tree_.rebuild();
            reindex();
            emit listed();
        });
}

void FileBrowserVM::relist(const FileNode::Ptr& folder) {
    if (folder && folder->isDirectory()) {
        // Clearing comes first, because the listing's apply step fills only a folder without
        // children.
        folder->clearChildren();
        requestListing(folder);
    }
    tree_.rebuild();
    reindex();
}

void FileBrowserVM::activate(const QString& path) {
    auto node = rootNode_ ? rootNode_->loadedNode(path) : nullptr;
    if (!node) return;
    if (!node->isDirectory()) return openFile(path);
    // The open state lives in memory_ under the path, not in the node, so it outlasts nodes
    // replaced by a relisting or refresh.
    memory_->set(path, !memory_->isOpen(path));
    tree_.rebuild();  // an open folder not listed yet is read on the queue
}

void FileBrowserVM::openFile(const QString& path) {
    if (mayReplaceViewer && !mayReplaceViewer(path)) return;
    emit viewFile(path);
}

// Only the sign of delta counts; each call moves one row and stops at the ends. With 3 hits and
// row 2 selected, Down gives min(3, 2) = 2. With no hits, the upper bound is held at 0 rather than
// -1.
void FileBrowserVM::moveSelection(int delta) {
    const int count = int(results().size());
    if (delta > 0) setSelected(std::min(selected_ + 1, std::max(count - 1, 0)));
    else if (delta < 0) setSelected(std::max(selected_ - 1, 0));
}

void FileBrowserVM::openSelected() {
    const auto hits = results();
    // setSelected() takes any number and the index may have shrunk since, so the range is checked
    // here.
    if (selected_ >= 0 && selected_ < int(hits.size())) openFile(hits[selected_]);
}

}  // namespace pevra

namespace pevra {
QString FileBrowserVM::icon(const QString& path, bool folder) const { return FileIcon::of(path, folder); }
}  // namespace pevra

namespace pevra {

namespace {
// "/p/a/b.txt" gives "/p/a". Without a slash, lastIndexOf is -1 and left(-1) returns the whole
// path.
QString parentPath(const QString& path) { return path.left(path.lastIndexOf('/')); }
}  // namespace

// The folder a new entry goes into: the path itself when it is a loaded folder, else its parent.
// Null when neither is in the tree, and create() then does nothing.
static FileNode::Ptr targetFolder(const FileNode::Ptr& rootNode, const QString& path) {
    if (!rootNode) return nullptr;
    auto node = rootNode->loadedNode(path);
    if (node && node->isDirectory()) return node;
    return rootNode->loadedNode(parentPath(path));
}

// Toasts are reported even when the action failed. Callers pass no listings in that case, so the
// tree and index stay as they are.
void FileBrowserVM::afterAction(const std::vector<Listing>& listings, const std::vector<Toast>& toasts) {
    for (const auto& t : toasts) {
        if (report) report(t);
    }
    if (applyListings(listings)) {
        tree_.rebuild();
        reindex();
        emit listed();
    }
}

namespace {
/// What one file action did on the queue: the folder it relisted, the toasts for the GUI.
struct ActionResult {
    // Set by create() alone, and empty when nothing was made; rename() and trash() report through
    // `done` instead.
    std::optional<QString> path;
    bool done = false;
    std::optional<QString> open;
    std::vector<FileNode::Ptr> entries;
    std::vector<Toast> toasts;
};
}  // namespace

void FileBrowserVM::create(bool isFolder, const QString& path) {
    auto folder = targetFolder(rootNode_, path);
    if (!folder) return;
    const bool inside = folder != rootNode_;
    onQueue(
        [isFolder, folderPath = folder->path()] {
            // The action works on a node of its own: the shown tree belongs to the GUI thread.
            auto copy = std::make_shared<FileNode>(folderPath, true);
            ActionResult r;
            auto collect = [&r](Toast t) { r.toasts.push_back(std::move(t)); };
            r.path = isFolder ? FileActions::createFolder("New Folder", copy, collect)
                              : FileActions::createFile("Untitled.swift", copy, collect);
            if (copy->children()) r.entries = *copy->children();
            return r;
        },
        [this, inside, folderPath = folder->path()](ActionResult r) {
            // Has to precede afterAction(), whose rebuild reads the open state; otherwise the new
            // entry would sit in a closed folder. The root needs no such mark.
            if (r.path && inside) memory_->set(folderPath, true);
            afterAction(r.path ? std::vector<Listing>{{folderPath, r.entries}} : std::vector<Listing>{}, r.toasts);
            if (!r.path) return;
            // The new entry shows in the tree flagged for naming: the alert opens for it.
            if (auto node = rootNode_ ? rootNode_->loadedNode(*r.path) : nullptr; node && node->wantsRename) {
                // Cleared before the prompt, so one new entry is asked about once. The lookup
                // works only after afterAction() has put the entry into the tree.
                node->wantsRename = false;
                prompts_.nameNew(*r.path);
            }
            emit created(*r.path);
        });
}

void FileBrowserVM::newFile(const QString& path) { create(false, path); }
void FileBrowserVM::newFolder(const QString& path) { create(true, path); }

void FileBrowserVM::rename(const QString& path, const QString& newName, bool fresh) {
    auto node = rootNode_ ? rootNode_->loadedNode(path) : nullptr;
    // A path that is not loaded, or the root, is answered at once with a failure signal, so a
    // caller waiting for `renamed` still hears back.
    if (!node || node == rootNode_) return emit renamed(path, false);
    const auto parent = parentPath(path);
    onQueue(
        [entry = std::make_shared<FileNode>(path, node->isDirectory()), parent, newName, fresh] {
            auto copy = std::make_shared<FileNode>(parent, true);
            ActionResult r;
            auto collect = [&r](Toast t) { r.toasts.push_back(std::move(t)); };
            const auto done = FileActions::rename(entry, copy, newName, fresh, collect);
            r.done = done.moved;
            r.open = done.open;
            if (copy->children()) r.entries = *copy->children();
            return r;
        },
        [this, path, parent](ActionResult r) {
            afterAction(r.done ? std::vector<Listing>{{parent, r.entries}} : std::vector<Listing>{}, r.toasts);
            // Goes through openFile(), so mayReplaceViewer can still refuse to show the renamed
            // file.
            if (r.open) openFile(*r.open);
            emit renamed(path, r.done);
        });
}

void FileBrowserVM::trash(const QString& path) {
    auto node = rootNode_ ? rootNode_->loadedNode(path) : nullptr;
    if (!node || node == rootNode_) return emit trashed(path, false);
    const auto parent = parentPath(path);
    onQueue(
        [entry = std::make_shared<FileNode>(path, node->isDirectory()), parent] {
            auto copy = std::make_shared<FileNode>(parent, true);
            ActionResult r;
            auto collect = [&r](Toast t) { r.toasts.push_back(std::move(t)); };
            r.done = FileActions::trash(entry, copy, collect);
            if (copy->children()) r.entries = *copy->children();
            return r;
        },
        [this, path, parent](ActionResult r) {
            // Only a completed move to the Trash hands over the parent's new entries; after a
            // failure the row stays.
            afterAction(r.done ? std::vector<Listing>{{parent, r.entries}} : std::vector<Listing>{}, r.toasts);
            emit trashed(path, r.done);
        });
}

void FileBrowserVM::copyPath(const QString& path) { FileActions::copyPath(path); }
void FileBrowserVM::reveal(const QString& path) { FileActions::reveal(path); }

}  // namespace pevra
