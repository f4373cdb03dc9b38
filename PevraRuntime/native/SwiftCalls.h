#pragma once
// Calls into Swift code, which uses its own calling convention; built by the Swift toolchain's clang.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Calls a type metadata access function ("...Ma") with a metadata request; the metadata or null.
const void* pevra_callMetadataAccessor(const void* accessor, uintptr_t request);
/// Calls a Swift function that takes only `self` (a method with its object, a static method or an
/// allocating initialiser with its metatype) and returns one word or nothing (then the result is junk).
uintptr_t pevra_callWithSelf(const void* function, const void* self);

#ifdef __cplusplus
}
#endif
