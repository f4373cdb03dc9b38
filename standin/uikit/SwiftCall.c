// Calls into Swift functions that take their metatype as `self`, which only a compiler that
// speaks Swift's calling convention can do.
typedef void* (*MetatypeFunction)(const void* __attribute__((swift_context)) self) __attribute__((swiftcall));

void* uik_swiftcall_metatype(const void* fn, const void* metadata) {
    return ((MetatypeFunction)fn)(metadata);
}

// The runtime's type name: a pointer and a length.
typedef struct {
    const char* data;
    unsigned long length;
} TypeNamePair;
extern TypeNamePair swift_getTypeName(const void* type, _Bool qualified) __attribute__((swiftcall));

const char* uik_swift_type_name(const void* type, int qualified, unsigned long* length) {
    TypeNamePair p = swift_getTypeName(type, qualified != 0);
    *length = p.length;
    return p.data;
}

// A metadata accessor of a non-generic type: request in, metadata and state out.
typedef struct {
    const void* metadata;
    unsigned long state;
} MetadataResponse;
typedef MetadataResponse (*MetadataAccessor)(unsigned long request) __attribute__((swiftcall));

const void* uik_swiftcall_accessor(const void* fn) { return ((MetadataAccessor)fn)(0).metadata; }

// An allocating initializer taking (Int, String?) and its metatype as `self`.
typedef void* (*IntStringFunction)(long a, unsigned long s0, unsigned long s1,
                                   const void* __attribute__((swift_context)) self) __attribute__((swiftcall));

void* uik_swiftcall_metatype_int_nil_string(const void* fn, const void* metadata, long a) {
    // Optional<String>.none is all zero bits.
    return ((IntStringFunction)fn)(a, 0, 0, metadata);
}

// An allocating initializer taking a CGRect (four doubles) and its metatype as `self`.
typedef void* (*RectFunction)(double x, double y, double w, double h,
                              const void* __attribute__((swift_context)) self) __attribute__((swiftcall));

void* uik_swiftcall_metatype_rect(const void* fn, const void* metadata, double x, double y, double w, double h) {
    return ((RectFunction)fn)(x, y, w, h, metadata);
}
