/*
 * Gives a console line the severity of the first rule it matches, and gives each severity its
 * lower-case name.
 */
#include "ConsoleLevel.h"

#include <initializer_list>

namespace pevra::ConsoleWording {

namespace {
// The test is case-sensitive, so both the text and the words must be lower case.
bool any(const QString& s, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (s.contains(QString::fromUtf8(w))) return true;
    return false;
}
}  // namespace

ConsoleLevel level(const QString& line) {
    const QString s = line.toLower();
    // Order decides: an "objc[" line that mentions an error stays muted, and "Fatal error: x" must
    // meet the fault rule before the plain "error" one.
    if (any(s, {"objc[", "[debug]"})) return ConsoleLevel::muted;
    if (any(s, {"fatal error", "[fault]", "exception", "assert", "crash"})) return ConsoleLevel::fault;
    if (any(s, {"error", "[error]", "failed"})) return ConsoleLevel::error;
    if (any(s, {"warning", "[warn", "\u26A0\uFE0F", "deprecated"})) return ConsoleLevel::warning;
    if (s.contains("[pevra]")) return ConsoleLevel::runtime;
    // Counts only at the start of the line, unlike the substring tests above.
    if (s.startsWith("dev.")) return ConsoleLevel::muted;
    return ConsoleLevel::plain;
}

QString name(ConsoleLevel level) {
    switch (level) {
        case ConsoleLevel::fault: return "fault";
        case ConsoleLevel::error: return "error";
        case ConsoleLevel::warning: return "warning";
        case ConsoleLevel::runtime: return "runtime";
        case ConsoleLevel::muted: return "muted";
        case ConsoleLevel::plain: return "plain";
    }
    // Reached only by a value outside the enum.
    return "plain";
}

}  // namespace pevra::ConsoleWording
