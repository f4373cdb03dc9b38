#pragma once

#include <QObject>

namespace pevra {

/// What QML needs to reach from a task to its run.
class PhoneLinks : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// The project view model of a task (a `TaskVM`); null for anything else.
    Q_INVOKABLE QObject* runnerOf(QObject* task) const;
};

}  // namespace pevra

namespace pevra::PhoneTypes {
/// Makes the phone column's models and views known to QML as "Pevra.Phone".
void install();
}  // namespace pevra::PhoneTypes
