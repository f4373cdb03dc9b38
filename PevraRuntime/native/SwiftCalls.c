#include "SwiftCalls.h"

typedef struct {
    const void* metadata;
    uintptr_t state;
} MetadataResponse;

typedef MetadataResponse (*MetadataAccessor)(uintptr_t request) __attribute__((swiftcall));
typedef uintptr_t (*SelfFunction)(const void* __attribute__((swift_context)) self) __attribute__((swiftcall));

const void* pevra_callMetadataAccessor(const void* accessor, uintptr_t request) {
    if (!accessor) return 0;
    return ((MetadataAccessor)accessor)(request).metadata;
}

uintptr_t pevra_callWithSelf(const void* function, const void* self) {
    if (!function) return 0;
    return ((SelfFunction)function)(self);
}
