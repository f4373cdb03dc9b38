#include "FileBrowserVM.h"

#include "FileActions.h"
#include "FileIcon.h"
#include "FileIndex.h"
#include "GuiPost.h"
#include "platform/FileWatcher.h"
#include "support/SerialQueue.h"

#include <QFileInfo>

#include <algorithm>
#include <set>

namespace pevra {

FileBrowserVM::FileBrowserVM(QString root, AppDefaults& defaults, QObject* parent)
    : FileBrowserVM(std::move(root), defaults, Options{}, parent) {}

FileBrowserVM::FileBrowserVM(QString root, AppDefaults& defaults, Options options, QObject* parent)
    : QObject(parent), root_(std::move(root)), defaults_(defaults), options_(options), post_(GuiPost::of(this)) {
    memory_ = FileTreeMemory::of(root_, defaults_);
    report = FileActions::appToasts();
    if (!options_.walk) options_.walk = [](const QString& r, std::size_t cap) { return FileIndex::walk(r, cap); };
}

FileBrowserVM::~FileBrowserVM() {
    post_->clear();
    if (watcher_) watcher_->stop();
}

void FileBrowserVM::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    emit queryChanged();
    selected_ = 0;
    emit selectedChanged();
    emit resultsChanged();
}

void FileBrowserVM::setSelected(int selected) {
    if (selected == selected_) return;
    selected_ = selected;
    emit selectedChanged();
}

std::vector<QString> FileBrowserVM::results() const { return FileIndex::results(query_, index_); }

QStringList FileBrowserVM::resultList() const {
    QStringList list;
    for (auto& path : results()) list << path;
    return list;
}

void FileBrowserVM::open() {
    rootNode_ = std::make_shared<FileNode>(root_, true);
    rootNode_->load();
    tree_.setRoot(rootNode_, memory_);
    reindex();
    watch();
}

void FileBrowserVM::appear() {
    if (!rootNode_) return open();
    watch();
    if (rootNode_->refreshChanged()) {
        tree_.rebuild();
        reindex();
    }
}

void FileBrowserVM::disappear() {
    if (watcher_) watcher_->stop();
    watcher_.reset();
}

void FileBrowserVM::refresh() {
    rootNode_.reset();
    index_.clear();
    applied_ = walks_;  // walks already running no longer count
    emit resultsChanged();
    open();
}

void FileBrowserVM::reindex() {
    const auto generation = ++walks_;
    std::weak_ptr<GuiPost> post = post_;
    GlobalPool::async([this, post, generation, root = root_, cap = options_.cap, walk = options_.walk] {
        auto found = walk(root, cap);
        if (auto p = post.lock()) {
            p->post([this, generation, found = std::move(found)]() mutable {
                if (generation <= applied_) return;  // a newer walk already answered
                applied_ = generation;
                index_ = std::move(found);
                emit resultsChanged();
                emit indexed();
            });
        }
    });
}

bool FileBrowserVM::passes(const std::string& path) {
    const auto pieces = QString::fromStdString(path).split('/', Qt::SkipEmptyParts);
    return std::none_of(pieces.begin(), pieces.end(), [](const QString& p) { return FileNode::skipped().count(p) > 0; });
}

void FileBrowserVM::watch() {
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

void FileBrowserVM::applyChanges(const std::vector<std::string>& paths) {
    if (!rootNode_) return;
    std::set<QString> folders;  // ordered, so a folder comes before the folders inside it
    for (const auto& raw : paths) {
        const auto path = QString::fromStdString(raw);
        const auto slash = path.lastIndexOf('/');
        if (slash > 0) folders.insert(path.left(slash));
        if (QFileInfo(path).isDir()) folders.insert(path);
    }
    for (const auto& folder : folders) {
        auto node = rootNode_->loadedNode(folder);
        if (node && node->isDirectory()) {
            node->clearChildren();
            node->load();
        }
    }
    tree_.rebuild();
    reindex();
}

void FileBrowserVM::relist(const FileNode::Ptr& folder) {
    if (folder && folder->isDirectory()) {
        folder->clearChildren();
        folder->load();
    }
    tree_.rebuild();
    reindex();
}

void FileBrowserVM::activate(const QString& path) {
    auto node = rootNode_ ? rootNode_->loadedNode(path) : nullptr;
    if (!node) return;
    if (!node->isDirectory()) return openFile(path);
    const bool wasOpen = memory_->isOpen(path);
    memory_->set(path, !wasOpen);
    if (!wasOpen) node->load();
    tree_.rebuild();
}

void FileBrowserVM::openFile(const QString& path) {
    if (mayReplaceViewer && !mayReplaceViewer(path)) return;
    emit viewFile(path);
}

void FileBrowserVM::moveSelection(int delta) {
    const int count = int(results().size());
    if (delta > 0) setSelected(std::min(selected_ + 1, std::max(count - 1, 0)));
    else if (delta < 0) setSelected(std::max(selected_ - 1, 0));
}

void FileBrowserVM::openSelected() {
    const auto hits = results();
    if (selected_ >= 0 && selected_ < int(hits.size())) openFile(hits[selected_]);
}

}  // namespace pevra

namespace pevra {
QString FileBrowserVM::icon(const QString& path, bool folder) const { return FileIcon::of(path, folder); }
}  // namespace pevra

namespace pevra {

namespace {
QString parentPath(const QString& path) { return path.left(path.lastIndexOf('/')); }
}  // namespace

static FileNode::Ptr targetFolder(const FileNode::Ptr& rootNode, const QString& path) {
    if (!rootNode) return nullptr;
    auto node = rootNode->loadedNode(path);
    if (node && node->isDirectory()) return node;
    return rootNode->loadedNode(parentPath(path));
}

QString FileBrowserVM::newFile(const QString& path) {
    auto folder = targetFolder(rootNode_, path);
    if (!folder) return {};
    auto made = FileActions::createFile("Untitled.swift", folder, report);
    if (!made) return {};
    if (folder != rootNode_) memory_->set(folder->path(), true);
    tree_.rebuild();
    reindex();
    return *made;
}

QString FileBrowserVM::newFolder(const QString& path) {
    auto folder = targetFolder(rootNode_, path);
    if (!folder) return {};
    auto made = FileActions::createFolder("New Folder", folder, report);
    if (!made) return {};
    if (folder != rootNode_) memory_->set(folder->path(), true);
    tree_.rebuild();
    reindex();
    return *made;
}

bool FileBrowserVM::rename(const QString& path, const QString& newName, bool fresh) {
    auto node = rootNode_ ? rootNode_->loadedNode(path) : nullptr;
    if (!node || node == rootNode_) return false;
    auto done = FileActions::rename(node, rootNode_->loadedNode(parentPath(path)), newName, fresh, report);
    if (done.moved) {
        tree_.rebuild();
        reindex();
    }
    if (done.open) openFile(*done.open);
    return done.moved;
}

bool FileBrowserVM::trash(const QString& path) {
    auto node = rootNode_ ? rootNode_->loadedNode(path) : nullptr;
    if (!node || node == rootNode_) return false;
    if (!FileActions::trash(node, rootNode_->loadedNode(parentPath(path)), report)) return false;
    tree_.rebuild();
    reindex();
    return true;
}

void FileBrowserVM::copyPath(const QString& path) { FileActions::copyPath(path); }
void FileBrowserVM::reveal(const QString& path) { FileActions::reveal(path); }

}  // namespace pevra
