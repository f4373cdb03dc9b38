// The recorded build files ("modules.json", "links.json", "assets.json", "resources.json",
// "module-copies.json"): what decodes is encoded and decoded again to the same records.
#include "FuzzTarget.h"

#include "xcode/BuildLog.h"
#include "xcode/ModuleCompileInfo.h"

using namespace pevra;

namespace {

// T needs static decodeList and encodeList, and the decoded lists must compare with ==. Text that
// does not decode ends the check without a failure.
template <class T>
void check(std::string_view text) {
    auto records = T::decodeList(text);
    if (!records) return;
    auto again = T::decodeList(T::encodeList(*records));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *records);
}

}  // namespace

PEVRA_FUZZ_TARGET(records) {
    std::string_view text = fuzz::text(data, size);
    if (auto modules = ModuleCompileInfo::decodeList(text)) {
        std::string encoded = ModuleCompileInfo::encodeList(*modules);
        auto again = ModuleCompileInfo::decodeList(encoded);
        FUZZ_CHECK(again.has_value());
        // Compares the two encodings, not the records, so a difference shows here only if
        // encodeList writes it.
        FUZZ_CHECK(ModuleCompileInfo::encodeList(*again) == encoded);
        for (const auto& m : *modules) {
            (void)m.targetName();
            (void)m.thunkBaseArgs();
            (void)m.mapped("/a/b");
        }
    }
    // Each decoder gets the same text whether or not the ones before could read it.
    check<BuildLog::LinkStep>(text);
    check<BuildLog::AssetStep>(text);
    check<BuildLog::ResourceStep>(text);
    // Module copies are read and written by functions of BuildLog itself, not by a type's
    // decodeList and encodeList, so check cannot take them.
    if (auto copies = BuildLog::decodeModuleCopies(text)) {
        auto again = BuildLog::decodeModuleCopies(BuildLog::encodeModuleCopies(*copies));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *copies);
    }
    return 0;
}
