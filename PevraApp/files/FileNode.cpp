/*
 * Builds a tree of folder entries from the disk, one folder at a time, and keeps it current. The
 * children of a node come from list: load stores them once, and refreshChanged replaces them when
 * the names on disk differ from those held. list and namesOnDisk touch no existing node, while
 * load and refreshChanged change the tree in place.
 */
#include "files/FileNode.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <mutex>

namespace pevra {

namespace {

QString lastComponent(const QString& path) {
    const auto slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// A leading dot starts no extension: ".env" and "notes." both give an empty string, while
// "a.tar.gz" gives "gz".
QString extensionOf(const QString& name) {
    const auto dot = name.lastIndexOf('.');
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Stays locked while list calls the hook, so a hook must not call list or setListingHook itself:
// the mutex is not recursive.
std::mutex hookMutex;
std::function<void(const QString&)>& listingHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

}  // namespace

void FileNode::setListingHook(std::function<void(const QString&)> hook) {
    std::lock_guard lock(hookMutex);
    listingHook() = std::move(hook);
}

// Trailing slashes are cut because name and loadedNode work on the text of the path; a lone "/"
// stays.
FileNode::FileNode(QString path, bool isDirectory) : path_(std::move(path)), isDirectory_(isDirectory) {
    while (path_.size() > 1 && path_.endsWith('/')) path_.chop(1);
}

QString FileNode::name() const { return lastComponent(path_); }

const std::set<QString>& FileNode::skipped() {
    static const std::set<QString> names = {".git",         ".pevra", ".build", "DerivedData", "build",
                                            "node_modules", "Pods",   ".DS_Store", "xcuserdata", ".swiftpm"};
    return names;
}

bool FileNode::isPackageLike(const QString& name) {
    static const std::set<QString> exts = {"xcodeproj", "xcworkspace", "xcassets", "appiconset", "app"};
    return exts.count(extensionOf(name)) > 0;
}

void FileNode::sortEntries(std::vector<Ptr>& nodes) {
    // The C locale compares code units; names need a real collation to order digit runs by value.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // With numeric mode "file2" comes before "file10". Names that compare equal, such as those
    // differing only in case, keep the order they came in.
    std::stable_sort(nodes.begin(), nodes.end(), [&](const Ptr& a, const Ptr& b) {
        if (a->isDirectory() != b->isDirectory()) return a->isDirectory();
        return collator.compare(a->name(), b->name()) < 0;
    });
}

std::vector<FileNode::Ptr> FileNode::list(const QString& folder) {
    {
        std::lock_guard lock(hookMutex);
        if (listingHook()) listingHook()(folder);
    }
    std::vector<Ptr> nodes;
    // Hidden entries are left out by QDir's default filter; links are listed, not followed.
    const auto entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                                                    QDir::NoSort);
    for (const auto& info : entries) {
        const auto name = info.fileName();
        if (skipped().count(name)) continue;
        // A link or package-like folder becomes a leaf that load refuses to list, so a link to a
        // parent folder cannot make the tree endless.
        const bool isFolder = info.isDir() && !info.isSymLink() && !isPackageLike(name);
        auto node = std::make_shared<FileNode>(joined(folder, name), isFolder);
        if (isFolder) node->swiftPackage_ = QFileInfo::exists(node->path_ + "/Package.swift");
        nodes.push_back(std::move(node));
    }
    sortEntries(nodes);
    return nodes;
}

// refreshChanged compares these names with the nodes built by list, so both must leave out the
// same entries; a name found by one alone would cause a relisting on each refresh.
std::set<QString> FileNode::namesOnDisk(const QString& folder) {
    std::set<QString> names;
    for (const auto& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (!name.startsWith('.') && !skipped().count(name)) names.insert(name);
    }
    return names;
}

void FileNode::load() {
    // An empty listing also counts as listed, so an empty folder is not read again here.
    if (!isDirectory_ || children_) return;
    children_ = list(path_);
}

bool FileNode::refreshChanged() {
    if (!isDirectory_ || !children_) return false;
    const auto onDisk = namesOnDisk(path_);
    std::set<QString> listed;
    for (const auto& child : *children_) listed.insert(child->name());
    if (onDisk != listed) {
        // The new children are fresh, unlisted nodes: listings further down are lost, and pointers
        // to the old nodes no longer belong to the tree.
        children_.reset();
        load();
        return true;
    }
    bool any = false;
    for (const auto& child : *children_) {
        if (child->children_ && child->refreshChanged()) any = true;
    }
    return any;
}

FileNode::Ptr FileNode::loadedNode(const QString& path) {
    if (path == path_) return shared_from_this();
    // The slash keeps "/p/ab" from passing as an entry of "/p/a". For "/p/a/b.txt" asked of "/p",
    // the first part left is "a", and that child continues the search.
    const QString prefix = path_ + '/';
    if (!path.startsWith(prefix) || !children_) return nullptr;
    const auto rest = path.mid(prefix.size()).split('/', Qt::SkipEmptyParts);
    if (rest.isEmpty()) return nullptr;
    for (const auto& child : *children_) {
        if (child->name() == rest.first()) {
            if (child->path_ == path) return child;
            return child->loadedNode(path);
        }
    }
    return nullptr;
}

QString FileNode::freeName(const QString& wanted, const QString& folder) {
    const auto ext = extensionOf(wanted);
    const auto base = ext.isEmpty() ? wanted : wanted.left(wanted.size() - ext.size() - 1);
    // exists() follows links, so a link with a missing target needs the second test to count as
    // taken.
    auto taken = [&](const QString& name) { return QFileInfo(joined(folder, name)).exists() || QFileInfo(joined(folder, name)).isSymLink(); };
    if (!taken(wanted)) return wanted;
    for (int n = 2;; ++n) {
        auto candidate = base + ' ' + QString::number(n) + (ext.isEmpty() ? QString() : '.' + ext);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace pevra
