#pragma once
#include <QObject>

namespace pevra {

/// What the window asks of the review from QML: a sheet's view model for a task (a new one for
/// each sheet, owned by QML) and the git card's for a project (one per project, going with it).
class ReviewFactory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// A `ChangesSheetVM` for a `TaskVM`; null for anything else.
    Q_INVOKABLE QObject* changesSheet(QObject* task);
    /// The project's `CheckoutCardVM`, made on first ask; null for anything else.
    Q_INVOKABLE QObject* gitCard(QObject* project);
    /// Opens a web address (http or https only) in the person's browser.
    Q_INVOKABLE bool openLink(const QString& address);
};

}  // namespace pevra
