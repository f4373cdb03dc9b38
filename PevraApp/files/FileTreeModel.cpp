/*
 * Turns the node tree into a flat list of rows for a view. rebuild walks from the root through the
 * folders the memory holds as open, and swaps the result in as one model reset. Listings that
 * arrive later, or changes to the memory, show only after another rebuild.
 */
#include "files/FileTreeModel.h"

#include "files/FileIcon.h"

namespace pevra {

void FileTreeModel::setRoot(FileNode::Ptr root, std::shared_ptr<FileTreeMemory> memory) {
    root_ = std::move(root);
    memory_ = std::move(memory);
    rebuild();
}

void FileTreeModel::append(const FileNode::Ptr& folder, int depth, std::vector<Row>& out) {
    if (!folder->children()) return;
    for (const auto& child : *folder->children()) {
        // Without a memory nothing shows open, so just the root's entries appear.
        const bool open = child->isDirectory() && memory_ && memory_->isOpen(child->path());
        out.push_back({child, depth, open});
        if (open) {
            // A folder restored as open is read when it comes into view.
            if (!child->children() && wantsListing) wantsListing(child);
            else child->load();
            // If wantsListing has not filled the children yet, this adds no rows: the folder shows
            // open and empty, and is asked for again on the next rebuild.
            append(child, depth + 1, out);
        }
    }
}

void FileTreeModel::rebuild() {
    // The rows are built before the reset starts, so the old ones stay valid while folders are
    // being listed.
    std::vector<Row> rows;
    if (root_) append(root_, 0, rows);
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

FileNode::Ptr FileTreeModel::nodeAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[row].node : nullptr;
}

// The list is flat: a row has no child rows in the model, and depth is just a number the view
// reads.
int FileTreeModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant FileTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const auto& row = rows_[index.row()];
    switch (role) {
    case PathRole: return row.node->path();
    case Qt::DisplayRole:
    case NameRole: return row.node->name();
    case DepthRole: return row.depth;
    case FolderRole: return row.node->isDirectory();
    case OpenRole: return row.open;
    case IconRole:
        // Folders carry what their listing found: the view never probes the disk.
        if (row.node->isDirectory()) return row.node->isSwiftPackage() ? QStringLiteral("shippingbox.fill") : QStringLiteral("folder.fill");
        return FileIcon::of(row.node->path(), false);
    default: return {};
    }
}

QHash<int, QByteArray> FileTreeModel::roleNames() const {
    return {{PathRole, "path"}, {NameRole, "name"}, {DepthRole, "depth"},
            {FolderRole, "isFolder"}, {OpenRole, "open"}, {IconRole, "icon"}};
}

}  // namespace pevra
