#pragma once
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace pevra {

/// One line of a task's activity log.
struct LogEntry {
    enum class Kind { info, warning, error, hot, rebuilt, failed, nothing, state };
    QUuid id = QUuid::createUuid();
    QDateTime date;
    Kind kind = Kind::info;
    QString text;
    std::optional<QString> detail;

    static QString kindName(Kind kind);
};

}  // namespace pevra
