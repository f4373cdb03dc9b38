#pragma once
#include "git/GitHub.h"
#include "simulator/Simulator.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace pevra {

/// The words, colours and groups of the panels beside the task screen: the phone column's
/// console, audit list and device switcher, the pull-request chip. Colours are Theme role names,
/// or the platform colour names "systemRed", "systemOrange", "systemYellow".
namespace PanelWords {

/// "2026-12-14 09.05.33" in local time: screenshot and recording file names.
std::string stamp(std::chrono::system_clock::time_point when);

/// A console line's severity; the first two count as failures.
enum class ConsoleLevel { fault, error, warning, runtime, debug, plain };
ConsoleLevel consoleLevel(const std::string& line);
const char* levelName(ConsoleLevel level);

/// The colour of an accessibility audit issue kind.
std::string auditColor(const std::string& kind);

/// "iPhone" then "iPad", each with its devices in list order; empty groups left out.
std::vector<std::pair<std::string, std::vector<SimDevice>>> deviceFamilies(const std::vector<SimDevice>& devices);

/// "com.apple.CoreSimulator.SimRuntime.iOS-18-2" -> "iOS 18.2".
std::string osName(const std::string& runtime);

/// The pull-request chip's colour.
std::string prTint(const GitHub::PR& pr);

}  // namespace PanelWords
}  // namespace pevra
