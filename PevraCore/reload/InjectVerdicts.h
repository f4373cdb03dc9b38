#pragma once
// What a whole-file injection makes of the runtime's answer, apart from the session's tables.
#include <optional>
#include <string>
#include <vector>

#include "support/Json.h"

namespace pevra::InjectVerdicts {

/// The contexts (at most three) an injection loaded without swapping anything in, when it did:
/// an ok reply with `symbols` the integer 0, no classes, no layout to redo and some context that is
/// not a preview. None when the app took something, or when nothing but previews was injected.
std::optional<std::vector<std::string>> nothingSwapped(const JSONValue& reply, const std::vector<std::string>& contexts,
                                                       bool layoutListEmpty, bool anyLayoutTypes);

/// Values the app reads once that the injection reached no code of: an ok reply whose `rebound` is the
/// integer 0 and that patched no class, for a change with such values. A relaunch loads the same
/// image early and reaches nothing either, so only a rebuild brings the new values.
bool launchValuesUnreached(const JSONValue& reply, bool anyLaunchValues);

/// The detail's sentence for values the app reads once (`App.isBeta`): named by their last piece,
/// singular or plural.
std::string launchValueSentence(const std::vector<std::string>& names);

}  // namespace pevra::InjectVerdicts
