// The live tree over the toolkit's C API.
#include "Rerender.h"
#include "Toolkit.h"

namespace pevra::runtime {

std::unique_ptr<LiveTree> makeToolkitLiveTree(const Toolkit&) { return nullptr; }

void installRerenderServices(const Toolkit&) {}

}  // namespace pevra::runtime
