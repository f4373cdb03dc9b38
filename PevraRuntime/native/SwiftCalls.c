/*
 * Bridges plain C callers to Swift functions held as untyped addresses. Each wrapper checks the
 * address for null, casts it to a swiftcall function type and calls it, so the compiler places the
 * arguments and results where Swift expects them. The cast must match the callee's real parameters
 * and result, because nothing here can check it. No state is kept between calls.
 */
#include "SwiftCalls.h"

typedef struct {
    const void* metadata;
    uintptr_t state;
} MetadataResponse;

typedef MetadataResponse (*MetadataAccessor)(uintptr_t request) __attribute__((swiftcall));
/* swift_context passes self in Swift's context register, not as an ordinary argument. */
typedef uintptr_t (*SelfFunction)(const void* __attribute__((swift_context)) self) __attribute__((swiftcall));

const void* pevra_callMetadataAccessor(const void* accessor, uintptr_t request) {
    if (!accessor) return 0;
    return ((MetadataAccessor)accessor)(request).metadata;
}

uintptr_t pevra_callWithSelf(const void* function, const void* self) {
    if (!function) return 0;
    return ((SelfFunction)function)(self);
}

typedef uintptr_t (*SelfFunction1)(uintptr_t, const void* __attribute__((swift_context)) self) __attribute__((swiftcall));
typedef uintptr_t (*SelfFunction2)(uintptr_t, uintptr_t, const void* __attribute__((swift_context)) self)
    __attribute__((swiftcall));
typedef void (*SelfPairFunction)(double, double, const void* __attribute__((swift_context)) self) __attribute__((swiftcall));
typedef struct {
    double a, b;
} Pair;
typedef Pair (*SelfReturningPair)(const void* __attribute__((swift_context)) self) __attribute__((swiftcall));

uintptr_t pevra_callWithSelf1(const void* function, const void* self, uintptr_t a) {
    if (!function) return 0;
    return ((SelfFunction1)function)(a, self);
}

uintptr_t pevra_callWithSelf2(const void* function, const void* self, uintptr_t a, uintptr_t b) {
    if (!function) return 0;
    return ((SelfFunction2)function)(a, b, self);
}

void pevra_callWithSelfPair(const void* function, const void* self, double a, double b) {
    if (function) ((SelfPairFunction)function)(a, b, self);
}

/* Both output pointers must be valid: they are written even for a null function, which yields 0
   and 0. */
void pevra_callWithSelfReturningPair(const void* function, const void* self, double* a, double* b) {
    Pair p = {0, 0};
    if (function) p = ((SelfReturningPair)function)(self);
    *a = p.a;
    *b = p.b;
}
