// The Swift source model and the edit planner: the input up to its first NUL is the text as built,
// the rest the text as saved.
#include "FuzzTarget.h"

#include "source/EditPlanner.h"
#include "source/FileSnapshot.h"
#include "source/SourceModel.h"
#include "support/Text.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(source_model) {
    auto [built, saved] = fuzz::halves(fuzz::text(data, size));
    SourceModel before(built, "/p/App/File.swift");
    FileSnapshot snapshot = before.snapshot(1);
    auto reread = Json::parse(Json::dump(snapshot.toJSON()));
    FUZZ_CHECK(reread.has_value());
    // JSON holds text: bytes that are not UTF-8 come back replaced, and such a file never compiles.
    if (Text::isValidUTF8(built)) FUZZ_CHECK(FileSnapshot::fromJSON(*reread) == snapshot);
    (void)before.ownInitTypes();

    SourceModel after(saved, "/p/App/File.swift");
    EditPlan plan = EditPlanner::plan(after, &snapshot, "App", {}, {}, {});
    if (after.hasErrors()) FUZZ_CHECK(plan.outcome != EditPlan::Outcome::nothing && plan.outcome != EditPlan::Outcome::hot);
    (void)EditPlanner::plan(after, nullptr, "App", {}, {}, {});
    return 0;
}
