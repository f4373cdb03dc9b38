/* The object model the stand-in simulator frameworks and their callers share.
 *
 * There is no Objective-C runtime on Linux, so the frameworks speak plain C:
 *  - objects are refcounted opaque records whose first member is a PvObject header; the class
 *    record says its name, which selectors it answers, how to describe and destroy it, and its
 *    keys (valueForKey / setValueForKey);
 *  - a class is the exported data symbol PvClass_<Name> (a '.' in the name becomes '_');
 *  - a method is the exported function <Class>_<selector> with every ':' turned into '_'
 *    ("SimDevice_lookup_error_"); class methods take no receiver;
 *  - an object answers a selector when its framework exports the method and PvResponds agrees;
 *  - a framework may export PvExports(symbol): a symbol it names as absent is treated as missing
 *    even though the loader finds it (this is how the stand-ins leave pieces out);
 *  - keys are a getter <Class>_<key> and a setter <Class>_set<Key>_ that answers 0, or non-zero
 *    where the real framework would throw;
 *  - blocks are a function pointer plus a context pointer;
 *  - NSError is PvError (caller frees with PvErrorFree), UUID tokens are strings, IOSurface is a
 *    PvSurface over a shared-memory file.
 * Everything here is header-only so each framework and each caller carries the same code. */
#ifndef PV_OBJC_H
#define PV_OBJC_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PvObject PvObject;

typedef struct PvClass {
    const char* name;
    /* Whether an instance answers `selector`; NULL answers every selector its framework exports. */
    int (*responds)(const PvObject* self, const char* selector);
    void (*destroy)(PvObject* self);
    /* A malloc'd description; NULL describes an object by its class name. */
    char* (*describe)(const PvObject* self);
    /* Key-value coding across frameworks: a retained value or NULL. */
    PvObject* (*valueForKey)(PvObject* self, const char* key);
    /* Methods of objects made outside any framework (delegates): the function or NULL. */
    const void* (*method)(const PvObject* self, const char* selector);
} PvClass;

struct PvObject {
    const PvClass* isa;
    long refs;
};

typedef struct PvPoint { double x, y; } PvPoint;
typedef struct PvRect { double x, y, width, height; } PvRect;

/* Blocks. */
typedef void (*PvVoidBlock)(void* context);

/* --- objects ---------------------------------------------------------------------------------- */

static inline void PvObjectInit(PvObject* self, const PvClass* isa) { self->isa = isa; self->refs = 1; }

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

static inline int PvResponds(const PvObject* self, const char* selector) {
    if (!self) return 0;
    return self->isa->responds ? self->isa->responds(self, selector) : 1;
}

static inline char* PvDescription(const PvObject* self) {
    if (!self) return strdup("(null)");
    if (self->isa->describe) return self->isa->describe(self);
    return strdup(self->isa->name);
}

static inline PvObject* PvValueForKey(PvObject* self, const char* key) {
    return self && self->isa->valueForKey ? self->isa->valueForKey(self, key) : NULL;
}

/* --- errors ----------------------------------------------------------------------------------- */

typedef struct PvError {
    char* domain;
    long code;
    char* description; /* NSLocalizedDescriptionKey */
} PvError;

static inline PvError* PvErrorCreate(const char* domain, long code, const char* description) {
    PvError* e = (PvError*)calloc(1, sizeof(PvError));
    e->domain = strdup(domain);
    e->code = code;
    e->description = strdup(description);
    return e;
}

static inline void PvErrorFree(PvError* e) {
    if (!e) return;
    free(e->domain);
    free(e->description);
    free(e);
}

/* Stores an error when the caller asked for one, else frees it. */
static inline void PvErrorSet(PvError** out, PvError* e) {
    if (out) *out = e;
    else PvErrorFree(e);
}

/* --- strings ("NSString", "NSAttributedString", "NSUUID", "NSURL") ----------------------------- */

typedef struct PvString {
    PvObject base;
    char* text;
} PvString;

static inline void PvStringDestroy_(PvObject* self) { free(((PvString*)self)->text); }
static inline char* PvStringDescribe_(const PvObject* self) { return strdup(((const PvString*)self)->text); }
static inline int PvStringResponds_(const PvObject* self, const char* selector) {
    if (strcmp(self->isa->name, "NSUUID") == 0) return strcmp(selector, "UUIDString") == 0;
    if (strcmp(self->isa->name, "NSAttributedString") == 0) return strcmp(selector, "string") == 0;
    if (strcmp(self->isa->name, "NSURL") == 0) return strcmp(selector, "path") == 0;
    return strcmp(selector, "length") == 0;
}

static const PvClass PvClass_NSString_ = {"NSString", PvStringResponds_, PvStringDestroy_, PvStringDescribe_, NULL, NULL};
static const PvClass PvClass_NSAttributedString_ = {"NSAttributedString", PvStringResponds_, PvStringDestroy_, PvStringDescribe_, NULL, NULL};
static const PvClass PvClass_NSUUID_ = {"NSUUID", PvStringResponds_, PvStringDestroy_, PvStringDescribe_, NULL, NULL};
static const PvClass PvClass_NSURL_ = {"NSURL", PvStringResponds_, PvStringDestroy_, PvStringDescribe_, NULL, NULL};

static inline PvObject* PvStringCreateOfClass(const PvClass* isa, const char* text) {
    PvString* s = (PvString*)calloc(1, sizeof(PvString));
    PvObjectInit(&s->base, isa);
    s->text = strdup(text ? text : "");
    return &s->base;
}

static inline PvObject* PvStringCreate(const char* text) { return PvStringCreateOfClass(&PvClass_NSString_, text); }

/* Each library carries its own copy of these classes, so kinds are told apart by class name. */
static inline int PvIsKind(const PvObject* self, const char* name) { return self && strcmp(self->isa->name, name) == 0; }

/* The text of any string class, else NULL (borrowed). */
static inline const char* PvStringText(const PvObject* self) {
    if (!(PvIsKind(self, "NSString") || PvIsKind(self, "NSAttributedString") || PvIsKind(self, "NSUUID") ||
          PvIsKind(self, "NSURL")))
        return NULL;
    return ((const PvString*)self)->text;
}

/* --- numbers ("NSNumber") --------------------------------------------------------------------- */

typedef struct PvNumber {
    PvObject base;
    double value;
} PvNumber;

static inline char* PvNumberDescribe_(const PvObject* self) {
    char buffer[64];
    double v = ((const PvNumber*)self)->value;
    if (v == (double)(long long)v) snprintf(buffer, sizeof buffer, "%lld", (long long)v);
    else snprintf(buffer, sizeof buffer, "%g", v);
    return strdup(buffer);
}
static const PvClass PvClass_NSNumber_ = {"NSNumber", NULL, NULL, PvNumberDescribe_, NULL, NULL};

static inline PvObject* PvNumberCreate(double value) {
    PvNumber* n = (PvNumber*)calloc(1, sizeof(PvNumber));
    PvObjectInit(&n->base, &PvClass_NSNumber_);
    n->value = value;
    return &n->base;
}

/* --- arrays ("NSArray") ----------------------------------------------------------------------- */

typedef struct PvArray {
    PvObject base;
    size_t count;
    PvObject** items; /* each retained by the array */
} PvArray;

static inline void PvArrayDestroy_(PvObject* self) {
    PvArray* a = (PvArray*)self;
    for (size_t i = 0; i < a->count; ++i) PvRelease(a->items[i]);
    free(a->items);
}
static const PvClass PvClass_NSArray_ = {"NSArray", NULL, PvArrayDestroy_, NULL, NULL, NULL};

static inline PvObject* PvArrayCreate(void) {
    PvArray* a = (PvArray*)calloc(1, sizeof(PvArray));
    PvObjectInit(&a->base, &PvClass_NSArray_);
    return &a->base;
}

/* Appends `item`, taking over the caller's reference. */
static inline void PvArrayAppend(PvObject* array, PvObject* item) {
    PvArray* a = (PvArray*)array;
    a->items = (PvObject**)realloc(a->items, (a->count + 1) * sizeof(PvObject*));
    a->items[a->count++] = item;
}

static inline int PvIsArray(const PvObject* self) { return PvIsKind(self, "NSArray"); }
static inline size_t PvArrayCount(const PvObject* self) { return PvIsArray(self) ? ((const PvArray*)self)->count : 0; }
/* Borrowed. */
static inline PvObject* PvArrayAt(const PvObject* self, size_t i) {
    return i < PvArrayCount(self) ? ((const PvArray*)self)->items[i] : NULL;
}

/* --- surfaces ("IOSurface") ------------------------------------------------------------------- */

#define PV_FOURCC_BGRA 0x42475241u /* 'BGRA' */
#define PV_FOURCC_RGBA 0x52474241u /* 'RGBA' */

/* Pixels start `offset` bytes into the file `fd`; the rows are bytesPerRow apart. */
typedef struct PvSurface {
    PvObject base;
    int fd;
    int width;
    int height;
    int bytesPerRow;
    uint32_t format;
    long offset;
} PvSurface;

static inline void PvSurfaceDestroy_(PvObject* self) {
    if (((PvSurface*)self)->fd >= 0) close(((PvSurface*)self)->fd);
}
static const PvClass PvClass_IOSurface_ = {"IOSurface", NULL, PvSurfaceDestroy_, NULL, NULL, NULL};

static inline PvObject* PvSurfaceCreate(int fd, int width, int height, int bytesPerRow, uint32_t format, long offset) {
    PvSurface* s = (PvSurface*)calloc(1, sizeof(PvSurface));
    PvObjectInit(&s->base, &PvClass_IOSurface_);
    s->fd = fd;
    s->width = width;
    s->height = height;
    s->bytesPerRow = bytesPerRow;
    s->format = format;
    s->offset = offset;
    return &s->base;
}

static inline PvSurface* PvSurfaceFrom(PvObject* self) {
    return PvIsKind(self, "IOSurface") ? (PvSurface*)self : NULL;
}
static inline size_t IOSurfaceGetWidth(const PvSurface* s) { return s ? (size_t)s->width : 0; }
static inline size_t IOSurfaceGetHeight(const PvSurface* s) { return s ? (size_t)s->height : 0; }
/* The surface's change count: the drawer bumps the 64-bit frame counter at byte 24 of the file's
 * header after every frame; its low 32 bits, 0 when it cannot be read. */
static inline uint32_t IOSurfaceGetSeed(const PvSurface* s) {
    uint64_t counter = 0;
    if (!s || s->fd < 0 || pread(s->fd, &counter, sizeof counter, 24) != (ssize_t)sizeof counter) return 0;
    return (uint32_t)counter;
}

/* --- accessibility ---------------------------------------------------------------------------- */

/* The block the bridge delegate hands the translator: it turns a request into a response (both
 * retained objects of the translator's classes; the block returns a retained response). */
typedef struct PvAXRequestBlock {
    PvObject* (*call)(void* context, PvObject* request);
    void* context;
    void (*release)(void* context);
} PvAXRequestBlock;

/* The methods a bridge delegate's class gives through PvClass.method. */
typedef PvAXRequestBlock (*PvAXBridgeCallbackFn)(PvObject* self, const char* token);
typedef PvRect (*PvAXConvertFrameFn)(PvObject* self, PvRect frame, const char* token);
typedef PvObject* (*PvAXRootParentFn)(PvObject* self, const char* token);

/* Completion of sendAccessibilityRequestAsync:completionQueue:completionHandler: (response retained
 * for the call, NULL when the device gave none). */
typedef void (*PvAXCompletion)(void* context, PvObject* response);

/* Completion of a HID send: NULL error on success. */
typedef void (*PvSendCompletion)(void* context, const PvError* error);

#ifdef __cplusplus
}
#endif

#endif
