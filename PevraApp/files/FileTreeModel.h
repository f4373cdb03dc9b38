#pragma once
#include "files/FileNode.h"
#include "files/FileTreeMemory.h"

#include <QAbstractListModel>

#include <functional>
#include <memory>
#include <vector>

namespace pevra {

/// The visible lines of the tree, flattened for a list view: each row is a node, its depth and
/// whether it shows open. A folder shows open when the memory holds its path; its children show
/// below it once it is listed. GUI thread: folders to list go to `wantsListing` when set.
class FileTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, NameRole, DepthRole, FolderRole, OpenRole, IconRole };
    struct Row {
        FileNode::Ptr node;
        int depth = 0;
        bool open = false;
    };

    explicit FileTreeModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    /// Asked for each folder that shows open and is not listed yet (else it is listed in place).
    std::function<void(const FileNode::Ptr&)> wantsListing;

    void setRoot(FileNode::Ptr root, std::shared_ptr<FileTreeMemory> memory);
    /// Flattens the tree again; folders that show open and are unlisted get listed.
    void rebuild();
    const std::vector<Row>& rows() const { return rows_; }
    FileNode::Ptr nodeAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void append(const FileNode::Ptr& folder, int depth, std::vector<Row>& out);
    FileNode::Ptr root_;
    std::shared_ptr<FileTreeMemory> memory_;
    std::vector<Row> rows_;
};

}  // namespace pevra
