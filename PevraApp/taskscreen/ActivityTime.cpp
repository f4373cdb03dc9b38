/*
 * Goes through whole milliseconds since the epoch to a local QDateTime; the format then drops the
 * fraction of a second.
 */
#include "taskscreen/ActivityTime.h"

#include <QDateTime>

namespace pevra::ActivityTime {

QString fmt(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace pevra::ActivityTime
