#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pevra {

/// One file or folder of the project tree. A folder is listed lazily (`children` stays empty
/// until listed), and listed again from scratch whenever something changed on disk. The tree lives
/// on the GUI thread; `list` and `namesOnDisk` read the disk and run on a worker.
class FileNode : public std::enable_shared_from_this<FileNode> {
public:
    using Ptr = std::shared_ptr<FileNode>;

    FileNode(QString path, bool isDirectory);

    const QString& path() const { return path_; }
    QString name() const;
    bool isDirectory() const { return isDirectory_; }
    /// Absent until listed; then the entries in display order (empty when unreadable).
    const std::optional<std::vector<Ptr>>& children() const { return children_; }
    void clearChildren() { children_.reset(); }
    void setChildren(std::vector<Ptr> children) { children_ = std::move(children); }
    bool wantsRename = false;
    /// A folder holding a "Package.swift" (found when its parent was listed).
    bool isSwiftPackage() const { return swiftPackage_; }

    /// The entries of `folder` in display order (empty when unreadable). Reads the disk.
    static std::vector<Ptr> list(const QString& folder);
    /// The names `list` would show, without building nodes. Reads the disk.
    static std::set<QString> namesOnDisk(const QString& folder);
    /// Called with each folder `list` reads, on the reading thread (tests watch where it runs).
    static void setListingHook(std::function<void(const QString&)> hook);

    /// Lists the folder if it is one and was not listed yet (on the calling thread).
    void load();
    /// Relists every listed folder at or below this one whose names on disk changed.
    bool refreshChanged();
    /// The node of `path` when reachable through listed folders; never lists anything.
    Ptr loadedNode(const QString& path);

    /// A name not yet taken in `folder`: `wanted`, else "base 2.ext", "base 3.ext", ...
    static QString freeName(const QString& wanted, const QString& folder);
    /// Names never shown, indexed or watched (exact, case matters).
    static const std::set<QString>& skipped();
    /// Folders shown as leaves ("xcodeproj", "app", ...; case matters).
    static bool isPackageLike(const QString& name);
    /// Finder-like order: folders first, then names with digit runs compared by value.
    static void sortEntries(std::vector<Ptr>& nodes);

private:
    QString path_;
    bool isDirectory_;
    bool swiftPackage_ = false;
    std::optional<std::vector<Ptr>> children_;
};

}  // namespace pevra
