#pragma once
#include "support/Clock.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

class QQmlEngine;
class QJSEngine;

namespace pevra {

/// Remembers which list rows have played their entrance, so each row plays it once and only
/// while its list first shows (within 0.6 s of the group's first row). Bounded: past 4000 keys it
/// forgets everything. Safe from any thread.
class AppearLedger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr size_t maxKeys = 4000;
    static constexpr double window = 0.6;

    static AppearLedger& shared();
    static AppearLedger* create(QQmlEngine*, QJSEngine*);
    // Not default-constructible, so that QML takes `shared` through `create`.
    explicit AppearLedger(QObject* parent) : QObject(parent) {}

    /// Whether the row should play its entrance now.
    Q_INVOKABLE bool admit(const QString& group, const QString& id);
    size_t size() const;

private:
    mutable std::mutex lock_;
    std::set<std::string> seen_;
    std::map<std::string, Clock::TimePoint> opened_;
};

}  // namespace pevra
