// Build logs: every reader, and the step records they give written and read back.
#include "FuzzTarget.h"

#include "support/Text.h"
#include "xcode/BuildIssue.h"
#include "xcode/BuildLog.h"

using namespace pevra;

namespace {

// Records are JSON text: a log's bytes that are not UTF-8 are written replaced (the tools' logs
// are UTF-8), so only a UTF-8 log must come back unchanged.
bool utf8 = true;

template <class T>
void roundTrip(const std::vector<T>& records) {
    if (!utf8) return;
    auto decoded = T::decodeList(T::encodeList(records));
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(*decoded == records);
}

}  // namespace

PEVRA_FUZZ_TARGET(buildlog) {
    std::string_view log = fuzz::text(data, size);
    utf8 = Text::isValidUTF8(log);
    auto modules = BuildLog::parseModules(log);
    for (const auto& m : modules) {
        (void)m.targetName();
        (void)m.thunkBaseArgs();
        (void)m.withPlainPaths();
    }
    auto decodedModules = ModuleCompileInfo::decodeList(ModuleCompileInfo::encodeList(modules));
    FUZZ_CHECK(decodedModules.has_value());
    FUZZ_CHECK(decodedModules->size() == modules.size());
    roundTrip(BuildLog::parseLinks(log));
    roundTrip(BuildLog::parseAssetCatalogs(log));
    roundTrip(BuildLog::parseResources(log));
    auto copies = BuildLog::parseModuleCopies(log);
    auto decodedCopies = BuildLog::decodeModuleCopies(BuildLog::encodeModuleCopies(copies));
    FUZZ_CHECK(decodedCopies.has_value());
    if (utf8) FUZZ_CHECK(*decodedCopies == copies);
    // Blanks at either end are trimmed on reading; tabs are not escaped.
    if (log.find('\t') == std::string_view::npos && !log.empty() && log.front() != ' ' && log.back() != ' ')
        FUZZ_CHECK(BuildLog::unescapePath(BuildLog::escapePath(log)) == log);
    if (auto issue = BuildIssue::first(log)) (void)issue->location();
    return 0;
}
