// Calls into Swift functions that take their metatype as `self`, which only a compiler that
// speaks Swift's calling convention can do.
typedef void* (*MetatypeFunction)(const void* __attribute__((swift_context)) self) __attribute__((swiftcall));

void* uik_swiftcall_metatype(const void* fn, const void* metadata) {
    return ((MetatypeFunction)fn)(metadata);
}
