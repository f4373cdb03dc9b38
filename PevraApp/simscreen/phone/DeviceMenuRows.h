#pragma once
#include <QAbstractListModel>
#include <QPointer>

#include <vector>

namespace pevra {

class DeviceMenuModel;

/// The "More" menu as the rows of one panel: the entries of one level (the top, or a submenu the
/// person went into), a section's title as a header row above its entries, and a row back out of
/// a submenu. The panel is made once; its rows follow the menu's entries, changed in place while
/// the level keeps its shape, so opening it builds nothing.
class DeviceMenuRows : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QObject* menu READ menuObject WRITE setMenuObject NOTIFY menuChanged)
    /// The path of the submenu shown (its titles joined by " › "); empty at the top.
    Q_PROPERTY(QString level READ level NOTIFY levelChanged)

public:
    enum Role { kindRole = Qt::UserRole + 1, titleRole, shortcutRole, enabledRole, checkedRole, pathRole };
    /// One row: kind is "header", "divider", "button", "toggle", "submenu" or "back".
    struct Row {
        QString kind, title, shortcut, path;
        bool enabled = true, checked = false;
        bool operator==(const Row&) const = default;
    };

    explicit DeviceMenuRows(QObject* parent = nullptr);

    void setMenu(DeviceMenuModel* menu);
    const std::vector<Row>& rows() const { return rows_; }
    QString level() const { return level_; }

    /// What a click on the row does: a submenu is gone into, the back row goes up a level, an
    /// enabled entry is chosen (and `chosen` sent, for the panel to close). Whether it chose an
    /// entry.
    Q_INVOKABLE bool activate(int row);
    /// Back to the top level, as the panel opens.
    Q_INVOKABLE void toTop();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void menuChanged();
    void levelChanged();
    void chosen();

private:
    QObject* menuObject() const;
    void setMenuObject(QObject* o);
    void refresh();
    void setLevel(const QString& level);

    QPointer<DeviceMenuModel> menu_;
    QMetaObject::Connection wire_;
    QString level_;
    std::vector<Row> rows_;
};

}  // namespace pevra
