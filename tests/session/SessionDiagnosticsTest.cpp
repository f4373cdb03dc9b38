// The compiler-output helpers that reloads and direct compiles share.
#include "session/Session.h"

#include <gtest/gtest.h>

using namespace pevra;

// Goes over what is kept of mixed build output and which failure texts count as cache trouble.
TEST(SessionDiagnostics, CleanKeepsErrorsNotesAndContext) {
    // Both warning lines and the unindented `plain` go. The tabbed line stays although the line
    // before it was dropped, so indentation alone is enough to be kept.
    EXPECT_EQ(SessionBasics::cleanDiagnostics("ld: warning: x\n/a.swift:1:2: error: bad\n  let x\n      ^\n"
                                        "warning: -undefined dynamic_lookup is deprecated\nnote: see\nplain\n\tindented"),
              "/a.swift:1:2: error: bad\n  let x\n      ^\nnote: see\n\tindented");
    // With no line worth keeping, the whole text comes back rather than an empty message.
    EXPECT_EQ(SessionBasics::cleanDiagnostics("nothing to keep\nat all"), "nothing to keep\nat all");
}

TEST(SessionDiagnostics, CacheAndModuleFileFailures) {
    EXPECT_TRUE(SessionBasics::isMissingModuleFile("error: module file '/m/A.pcm' not found"));
    EXPECT_FALSE(SessionBasics::isMissingModuleFile("error: module file '/m/A.pcm' is out of date"));
    // The last text has no `error:` in front, so the match cannot depend on that prefix.
    for (const char* text : {"error: CAS missing expected root", "error: clang importer creation failed",
                             "error: missing required module 'SwiftShims'", "module file '/x.pcm' not found"})
        EXPECT_TRUE(SessionBasics::isCacheSetupError(text)) << text;
    EXPECT_FALSE(SessionBasics::isCacheSetupError("error: cannot convert value"));
}
