#pragma once
#include <QString>

#include <map>
#include <memory>
#include <set>

namespace pevra {

class AppDefaults;

/// The folders shown open in one root's tree, kept in the user defaults under
/// "fileTree.expanded.<root>" so they survive closing the browser and restarting. GUI thread.
class FileTreeMemory {
public:
    FileTreeMemory(const QString& root, AppDefaults& defaults);

    /// The one memory of `root` in this run (created on first use, never dropped).
    static std::shared_ptr<FileTreeMemory> of(const QString& root, AppDefaults& defaults);

    const QString& key() const { return key_; }
    const std::set<QString>& expanded() const { return expanded_; }
    /// Changes the set for this run only.
    void setExpanded(std::set<QString> paths) { expanded_ = std::move(paths); }
    bool isOpen(const QString& path) const { return expanded_.count(path) > 0; }
    /// Opens or closes a folder and stores the whole set (also when nothing changed).
    void set(const QString& path, bool open);

private:
    QString key_;
    std::set<QString> expanded_;
    AppDefaults& defaults_;
};

}  // namespace pevra
