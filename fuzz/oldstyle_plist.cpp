// Old-style property lists: what parses is written and parsed again to the same value.
#include "FuzzTarget.h"

#include "xcode/OldStylePlist.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(oldstyle_plist) {
    OldStylePlist::Value value;
    try {
        value = OldStylePlist::parse(fuzz::text(data, size));
    } catch (const OldStylePlist::ParseError& e) {
        FUZZ_CHECK(e.line() >= 1 && e.column() >= 1);
        return 0;
    }
    std::string written = OldStylePlist::write(value);
    OldStylePlist::Value again;
    try {
        again = OldStylePlist::parse(written);
    } catch (const OldStylePlist::ParseError&) {
        FUZZ_CHECK(!"written text does not parse");
    }
    FUZZ_CHECK(again == value);
    // The project-file layout (one-line dictionaries, comments after strings) reads back the same.
    OldStylePlist::WriteOptions options;
    options.utf8Header = true;
    options.singleLine = [](const OldStylePlist::Value& v) { return v.entries.size() % 2 == 1; };
    options.commentFor = [](const std::string& s) -> std::optional<std::string> {
        if (s.size() == 24) return "object";
        return std::nullopt;
    };
    FUZZ_CHECK(OldStylePlist::parse(OldStylePlist::write(value, options)) == value);
    return 0;
}
