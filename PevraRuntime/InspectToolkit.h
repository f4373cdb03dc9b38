#pragma once
// The live tree of the app's toolkit, found by name like the rest of its C API.
#include "InspectTree.h"

#include <memory>

namespace pevra::runtime::inspect {

/// The toolkit's tree, or null when this process has no toolkit that can be read.
std::unique_ptr<LiveTree> toolkitTree();

}  // namespace pevra::runtime::inspect
