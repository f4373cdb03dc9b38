#pragma once

#include <QObject>

namespace pevra {

/// What QML needs to reach from a task to its run (the phone views' singleton "PhoneLinks").
class PhoneLinks : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// The project view model of a task (a `TaskVM`); null for anything else.
    Q_INVOKABLE QObject* runnerOf(QObject* task) const;
};

}  // namespace pevra
