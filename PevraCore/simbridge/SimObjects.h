#pragma once
// The simulator frameworks' object model as the bridge sees it: the C records the frameworks hand
// out and the few inline helpers the bridge calls on them (on macOS this place belongs to the
// Objective-C runtime's declarations). The frameworks are loaded by name, never linked, so this
// header is all the bridge knows of them; its records keep the frameworks' layout:
//  - an object starts with a PvObject header whose class record names it and says which selectors
//    it answers; references are counted;
//  - strings ("NSString", "NSAttributedString", "NSUUID", "NSURL"), arrays and surfaces are told
//    apart by class name, since each framework carries its own copy of those classes;
//  - an error is a PvError the caller frees; blocks are a function plus a context.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {

typedef struct PvObject PvObject;

typedef struct PvClass {
    const char* name;
    int (*responds)(const PvObject* self, const char* selector);
    void (*destroy)(PvObject* self);
    char* (*describe)(const PvObject* self);
    PvObject* (*valueForKey)(PvObject* self, const char* key);
    const void* (*method)(const PvObject* self, const char* selector);
} PvClass;

struct PvObject {
    const PvClass* isa;
    long refs;
};

typedef struct PvPoint { double x, y; } PvPoint;
typedef struct PvRect { double x, y, width, height; } PvRect;

typedef void (*PvVoidBlock)(void* context);

typedef struct PvError {
    char* domain;
    long code;
    char* description;
} PvError;

typedef struct PvString {
    PvObject base;
    char* text;
} PvString;

typedef struct PvArray {
    PvObject base;
    size_t count;
    PvObject** items;
} PvArray;

/// Pixels start `offset` bytes into the file `fd`; the rows are bytesPerRow apart.
typedef struct PvSurface {
    PvObject base;
    int fd;
    int width;
    int height;
    int bytesPerRow;
    uint32_t format;
    long offset;
} PvSurface;

/// What a bridge delegate hands the translator: turns a request into a retained response.
typedef struct PvAXRequestBlock {
    PvObject* (*call)(void* context, PvObject* request);
    void* context;
    void (*release)(void* context);
} PvAXRequestBlock;

typedef PvAXRequestBlock (*PvAXBridgeCallbackFn)(PvObject* self, const char* token);
typedef PvRect (*PvAXConvertFrameFn)(PvObject* self, PvRect frame, const char* token);
typedef PvObject* (*PvAXRootParentFn)(PvObject* self, const char* token);
/// An accessibility request's completion: the response, or null when the device gave none.
typedef void (*PvAXCompletion)(void* context, PvObject* response);
/// A HID send's completion: null error on success.
typedef void (*PvSendCompletion)(void* context, const PvError* error);

static inline void PvObjectInit(PvObject* self, const PvClass* isa) {
    self->isa = isa;
    self->refs = 1;
}

static inline PvObject* PvRetain(PvObject* self) {
    if (self) __atomic_add_fetch(&self->refs, 1, __ATOMIC_RELAXED);
    return self;
}

static inline void PvRelease(PvObject* self) {
    if (!self) return;
    if (__atomic_sub_fetch(&self->refs, 1, __ATOMIC_ACQ_REL) == 0) {
        if (self->isa->destroy) self->isa->destroy(self);
        free(self);
    }
}

static inline const char* PvClassName(const PvObject* self) { return self ? self->isa->name : ""; }

/// A class without its own answer answers every selector its framework exports.
static inline int PvResponds(const PvObject* self, const char* selector) {
    if (!self) return 0;
    return self->isa->responds ? self->isa->responds(self, selector) : 1;
}

/// A malloc'd description.
static inline char* PvDescription(const PvObject* self) {
    if (!self) return strdup("(null)");
    if (self->isa->describe) return self->isa->describe(self);
    return strdup(self->isa->name);
}

static inline void PvErrorFree(PvError* e) {
    if (!e) return;
    free(e->domain);
    free(e->description);
    free(e);
}

static inline int PvIsKind(const PvObject* self, const char* name) { return self && strcmp(self->isa->name, name) == 0; }

/// The text of any string class, else null (borrowed).
static inline const char* PvStringText(const PvObject* self) {
    if (!(PvIsKind(self, "NSString") || PvIsKind(self, "NSAttributedString") || PvIsKind(self, "NSUUID") ||
          PvIsKind(self, "NSURL")))
        return NULL;
    return ((const PvString*)self)->text;
}

static inline size_t PvArrayCount(const PvObject* self) {
    return PvIsKind(self, "NSArray") ? ((const PvArray*)self)->count : 0;
}
/// Borrowed.
static inline PvObject* PvArrayAt(const PvObject* self, size_t i) {
    return i < PvArrayCount(self) ? ((const PvArray*)self)->items[i] : NULL;
}

static inline PvSurface* PvSurfaceFrom(PvObject* self) { return PvIsKind(self, "IOSurface") ? (PvSurface*)self : NULL; }
static inline size_t IOSurfaceGetWidth(const PvSurface* s) { return s ? (size_t)s->width : 0; }
static inline size_t IOSurfaceGetHeight(const PvSurface* s) { return s ? (size_t)s->height : 0; }
/// The surface's change count: the low 32 bits of the frame counter the drawer bumps at byte 24 of
/// the surface file after every frame; 0 when it cannot be read.
static inline uint32_t IOSurfaceGetSeed(const PvSurface* s) {
    uint64_t counter = 0;
    if (!s || s->fd < 0 || pread(s->fd, &counter, sizeof counter, 24) != (ssize_t)sizeof counter) return 0;
    return (uint32_t)counter;
}

}  // extern "C"
