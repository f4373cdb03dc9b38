#pragma once

namespace pevra {

/// Connects engine areas that cannot call each other directly because layers point one way (a
/// lower area offers a hook, a higher one fills it). Both programs call it once at start.
void wireEngine();

}  // namespace pevra
