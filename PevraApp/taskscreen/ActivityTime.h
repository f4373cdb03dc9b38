#pragma once
#include <QString>

#include <chrono>

namespace pevra {

/// The time of day of a task's activity log entries: "HH:mm:ss" in the local time zone.
namespace ActivityTime {
QString fmt(std::chrono::system_clock::time_point t);
}  // namespace ActivityTime

}  // namespace pevra
