/*
 * Keeps the set of open folders of one root and writes it to the defaults as an array of paths.
 * The constructor reads the stored array, set changes one path and stores the whole set, and
 * setExpanded is not stored until the next set.
 */
#include "files/FileTreeMemory.h"

#include "shell/AppDefaults.h"

namespace pevra {

FileTreeMemory::FileTreeMemory(const QString& root, AppDefaults& defaults)
    : key_("fileTree.expanded." + root), defaults_(defaults) {
    const auto stored = defaults_.value(key_.toStdString());
    if (!stored || !stored->is_array()) return;
    // Gathered apart from expanded_, so a bad item late in the array leaves nothing half restored.
    std::set<QString> paths;
    for (const auto& item : *stored) {
        if (!item.is_string()) return;  // a value of the wrong type reads as nothing open
        paths.insert(QString::fromStdString(item.get<std::string>()));
    }
    expanded_ = std::move(paths);
}

std::shared_ptr<FileTreeMemory> FileTreeMemory::of(const QString& root, AppDefaults& defaults) {
    static std::map<std::pair<AppDefaults*, QString>, std::shared_ptr<FileTreeMemory>> all;
    // The address of the defaults is part of the key, so two stores never share a memory for the
    // same root.
    auto& slot = all[{&defaults, root}];
    if (!slot) slot = std::make_shared<FileTreeMemory>(root, defaults);
    return slot;
}

void FileTreeMemory::set(const QString& path, bool open) {
    if (open) expanded_.insert(path);
    else expanded_.erase(path);
    auto array = JSONValue::array();
    for (const auto& p : expanded_) array.push_back(p.toStdString());  // std::set keeps them sorted
    defaults_.set(key_.toStdString(), array);
}

}  // namespace pevra
