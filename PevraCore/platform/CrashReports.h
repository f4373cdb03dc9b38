#pragma once
#include <chrono>
#include <optional>
#include <string>

/// Summaries of the crash reports that the system leaves for the person's app, and the launches
/// that die in the simulator's dynamic loader. Never fails.
namespace pevra::CrashReports {

/// The newest report of `processName` written no earlier than `after` minus 5 s, summarised; when
/// the newest are dyld_sim deaths, the last real crash before them with a note.
std::optional<std::string> latest(const std::string& processName, std::chrono::system_clock::time_point after);
/// The short text of one ".ips" report: exception, termination, app messages, top frames, path.
std::string summarize(const std::string& ips, const std::string& path);
/// Whether a summary shows a launch that died in the simulator's loader cache.
bool isSimulatorCacheCrash(const std::string& summary);

}  // namespace pevra::CrashReports
