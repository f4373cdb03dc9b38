/*
 * Runs three terminal subcommands, each printing to standard output and returning the process
 * status. The control command turns its arguments into a JSON request, typing each value by the
 * tool table where the operation declares it and by its look otherwise, then sends it and prints
 * the reply. The storage and simulator commands do their optional clean-up first and list
 * afterwards, so the listing shows what is left. Arguments arrive with the subcommand at index 0,
 * which the flag searches skip.
 */
#include "Maintenance.h"

#include "ControlClient.h"
#include "control/ControlWire.h"
#include "control/Instances.h"
#include "control/ToolTable.h"
#include "platform/Defaults.h"
#include "simulator/Simulator.h"
#include "storage/Storage.h"
#include "support/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <regex>

namespace pevra::cli {

namespace {

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

std::string day(double secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The search starts after the subcommand. The empty check keeps the start iterator from moving
// past the end, which would be undefined behaviour.
bool has(const std::vector<std::string>& args, const std::string& flag) {
    return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), flag) != args.end();
}

/// The folders whose items count as in use: the desktop app's recent projects, then every live
/// instance's folders.
std::vector<std::string> openFolders() {
    std::vector<std::string> open;
    Defaults app(Defaults::standardDomain);
    if (auto recent = app.value("recentProjects"); recent && recent->is_array())
        for (const auto& p : *recent)
            if (p.is_string()) open.push_back(p.get<std::string>());
    // Folders are appended without removing duplicates, so one that is both recent and held by a
    // live instance appears twice.
    for (const auto& entry : Instances::live())
        open.insert(open.end(), entry.folders.begin(), entry.folders.end());
    return open;
}

}  // namespace

const char* const ctlUsage =
    "usage: pevra ctl [op] [key=value ...]\n"
    "Sends one request to the Pevra serving the project of the current folder (the app, or `pevra run`)\n"
    "and prints the reply as JSON; the status is 1 when the reply is not ok. Without an op: status.\n"
    "  status | ui | history count=N | logs lines=N | rebuild | relaunch | hold | apply\n"
    "  screenshot [path=FILE]        tap label=TEXT (or x=N y=N)      type text=TEXT\n"
    "  rotate orientation=portrait|landscapeLeft|landscapeRight|portraitUpsideDown\n"
    "A value is sent as the operation declares it: text stays text, a list is split at commas.";

// Whole numbers and fractions take different paths: "12" becomes the integer 12 and "1.50" the
// double 1.5. A whole number too large for long long, such as "99999999999999999999", falls
// through to strtod and becomes a double near 1e20.
JSONValue ctlValue(const std::string& text) {
    // strtod alone would take "inf", "1e3" and hex, and a non-finite number breaks the writer.
    static const std::regex plain(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?)");
    if (!std::regex_match(text, plain)) return text;
    if (text.find('.') == std::string::npos) {
        // strtoll sets errno on overflow but does not clear it on success, so an old error would
        // otherwise make a good integer look out of range.
        errno = 0;
        char* end = nullptr;
        long long whole = std::strtoll(text.c_str(), &end, 10);
        if (errno == 0) return whole;
    }
    double value = std::strtod(text.c_str(), nullptr);
    // The pattern does not limit the length: a number of 400 digits overflows to infinity here and
    // is kept as text.
    if (!std::isfinite(value)) return text;
    return value;
}

// The pairs are applied in order over "op" and "cwd", so a later pair with one of those keys
// replaces the value set first. The operation is looked up again for each pair, and the types
// follow such a change from the next pair on.
JSONValue ctlRequest(const std::vector<std::string>& args, const std::string& cwd) {
    JSONValue request = JSONValue::object();
    request["op"] = args.size() > 1 ? args[1] : ControlWire::verb::status;
    request["cwd"] = cwd;
    for (size_t i = 2; i < args.size(); ++i) {
        auto eq = args[i].find('=');
        // An argument without "=" is skipped. The split is at the first "=", so "text=a=b" sends
        // "a=b" under "text".
        if (eq == std::string::npos) continue;
        std::string key = args[i].substr(0, eq), text = args[i].substr(eq + 1);
        // Typed as the operation declares: text stays text ("label=2024"), a list is split at commas.
        const auto* tool = ToolTable::forOp(Json::string(request, "op"));
        // An operation the table doesn't know gives an empty type, and its values then go by their
        // look through ctlValue: "count=5" is sent as the number 5.
        std::string type = tool ? ToolTable::declaredType(*tool, key) : "";
        if (type == "string")
            request[key] = text;
        else if (type == "array")
            request[key] = text.empty() ? JSONValue::array() : JSONValue(Text::split(text, ','));
        else
            request[key] = ctlValue(text);
    }
    return request;
}

int ctlCommand(const std::vector<std::string>& args) {
    // No operation starts with a dash: "--help" and the like ask how to use this.
    if (args.size() > 1 && (Text::startsWith(args[1], "-") || args[1] == "help")) {
        printLine(ctlUsage);
        return 0;
    }
    // With the error_code overload a current folder that can't be read doesn't throw here, outside
    // the try block.
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec).string();
    try {
        auto reply = ControlClient::request(ctlRequest(args, cwd), 600);
        // The strict handler throws on invalid UTF-8 in the reply; the catch below then prints an
        // error line instead and the status is 1.
        printLine(reply.dump(2, ' ', false, JSONValue::error_handler_t::strict));
        // The reply is printed either way; a script still learns from the status that it failed.
        return reply.is_object() && reply.contains("ok") && reply["ok"] == false ? 1 : 0;
    } catch (const std::exception& e) {
        printLine(std::string("error: ") + e.what());
        return 1;
    }
}

std::optional<double> pruneDays(const std::vector<std::string>& args) {
    auto at = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--prune");
    if (at == args.end()) return std::nullopt;
    if (at + 1 == args.end()) return 14.0;
    const std::string& text = *(at + 1);
    char* end = nullptr;
    // The end pointer must reach the end of the text, so "7d" gives 14 rather than 7, and so does
    // another flag standing after "--prune". Exponents are accepted here, unlike in ctlValue:
    // "1e1" is 10 days.
    double days = std::strtod(text.c_str(), &end);
    // A negative or non-finite count would prune everything unused, or nothing.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(days) || days < 0) return 14.0;
    return days;
}

// Width is counted in graphemes, not bytes, so an accented letter takes one column of padding.
// "1.2 MB" at width 10 gets four spaces.
std::string fitted(const std::string& text, size_t width) {
    auto chars = Text::graphemes(text);
    if (chars.size() >= width) return Text::prefixCharacters(text, width);
    return text + std::string(width - chars.size(), ' ');
}

int storageCommand(const std::vector<std::string>& args) {
    auto open = openFolders();
    // Pruning uses the same list of open folders as the listing below, so both judge "in use"
    // alike.
    if (auto days = pruneDays(args)) {
        auto result = Storage::prune(open, *days, false);
        printLine(result.removed.empty() ? "nothing to remove" : "removed " + Text::joined(result.removed, ", "));
        printLine("freed " + Storage::format(result.freed));
    }
    int64_t total = 0;
    for (const auto& item : Storage::items(open)) {
        total += item.bytes;
        std::string line = fitted(Storage::format(item.bytes), 10) + "  " + fitted(Storage::label(item.kind), 18) +
                           "  " + item.name;
        if (item.inUse) line += "  (open)";
        line += "  last used " + day(item.lastUsed);
        printLine(line);
    }
    printLine("total " + Storage::format(total));
    return 0;
}

int simulatorsCommand(const std::vector<std::string>& args) {
    if (has(args, "--shut-down-idle")) {
        // This runs before the devices are read, so the states listed below are those after the
        // shutdown.
        auto done = Simulator::shutDownIdleClones(0);
        std::vector<std::string> names;
        for (const auto& d : done) names.push_back(d.name);
        printLine(names.empty() ? "no idle simulators" : "shut down " + Text::joined(names, ", "));
    }
    std::vector<SimDevice> devices;
    try {
        devices = Simulator::allDevices();
    } catch (const std::exception&) {
        // No device list: nothing is listed.
    }
    for (const auto& d : devices) {
        if (!d.isPevraOwned()) continue;
        std::string holder;
        // A holding process is reported whatever the device's state. Without one, a booted device
        // is "idle" and any other leaves the column empty.
        if (auto pid = Simulator::holder(d)) holder = "held by " + std::to_string(*pid);
        else if (d.state == "Booted") holder = "idle";
        printLine(d.name + "  " + Text::lowercased(d.state) + "  " + holder + "  " + d.udid);
    }
    return 0;
}

}  // namespace pevra::cli
