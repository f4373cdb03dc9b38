#pragma once
#include "support/Json.h"

#include <optional>
#include <string>
#include <vector>

/// Looking after Pevra from a terminal: one control request, the storage inventory and pruning,
/// and the simulator clones.
namespace pevra::cli {

/// `pevra ctl [operation] [key=value ...]`: sends one request and prints the reply.
int ctlCommand(const std::vector<std::string>& args);
/// `pevra storage [--prune [days]]`.
int storageCommand(const std::vector<std::string>& args);
/// `pevra simulators [--shut-down-idle]`.
int simulatorsCommand(const std::vector<std::string>& args);

/// What `pevra ctl --help` prints.
extern const char* const ctlUsage;
/// The request `ctl` sends for its arguments (the subcommand first) from `cwd`.
JSONValue ctlRequest(const std::vector<std::string>& args, const std::string& cwd);
/// A plain decimal ("-" optional, no leading zero, optional fraction) as a JSON number; other
/// text ("007", "1e3", "inf", "0x1A") stays a string.
JSONValue ctlValue(const std::string& text);
/// The days `storage --prune` keeps: the argument after "--prune" when it is a finite number of
/// at least 0, else 14. Nothing when "--prune" is absent.
std::optional<double> pruneDays(const std::vector<std::string>& args);
/// `text` padded with spaces or cut to exactly `width` characters.
std::string fitted(const std::string& text, size_t width);

}  // namespace pevra::cli
