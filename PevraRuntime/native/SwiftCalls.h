#pragma once
// Calls into Swift code, which uses its own calling convention; built by the Swift toolchain's clang.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Calls a type metadata access function ("...Ma") with a metadata request; the metadata or null.
const void* pevra_callMetadataAccessor(const void* accessor, uintptr_t request);

#ifdef __cplusplus
}
#endif
