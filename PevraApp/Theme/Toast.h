#pragma once
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace pevra {

/// One short report for the toast queue. Two toasts are the same toast exactly when their ids
/// are equal. `tint` names a `Theme` colour ("working", "review", "git", "ink") or is a colour
/// string; the pill resolves it in the dark appearance.
struct Toast {
    QUuid id = QUuid::createUuid();
    QString title;
    std::optional<QString> subtitle;
    QString icon = "checkmark";
    QString tint = "working";
    double duration = 2.6;
    std::function<void()> action;
    /// Names what the toast tells of ("merge:<task>"), so that `Toasts::withdraw` can take it down
    /// once it no longer holds; empty for a toast nothing withdraws.
    QString key;

    bool operator==(const Toast& other) const { return id == other.id; }
};

}  // namespace pevra
