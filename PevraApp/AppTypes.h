#pragma once

namespace pevra {

/// Registers every area's QML types once: the program's main and the tests that load its
/// windows call this, so both see the same types.
void registerAppTypes();

}  // namespace pevra
