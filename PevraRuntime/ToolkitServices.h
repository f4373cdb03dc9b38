#pragma once
// The runtime's services over the toolkit: gestures, inspection, overlays, re-rendering and input,
// put into the services registry once the toolkit is found.
#include "Toolkit.h"

namespace pevra::runtime {

/// Puts the toolkit's gestures, screen facts and overlay windows into the services registry.
void installToolkitServices(const Toolkit& toolkit);

}  // namespace pevra::runtime
