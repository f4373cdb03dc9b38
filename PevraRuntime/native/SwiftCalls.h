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

/// The same with one or two more word arguments (objects, integers, Booleans).
uintptr_t pevra_callWithSelf1(const void* function, const void* self, uintptr_t a);
uintptr_t pevra_callWithSelf2(const void* function, const void* self, uintptr_t a, uintptr_t b);
/// A function taking `self` and two doubles (a point or size), returning nothing.
void pevra_callWithSelfPair(const void* function, const void* self, double a, double b);
/// A function taking only `self` and returning two doubles (a point or size).
void pevra_callWithSelfReturningPair(const void* function, const void* self, double* a, double* b);

#ifdef __cplusplus
}
#endif
