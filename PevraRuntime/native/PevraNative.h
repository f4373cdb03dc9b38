#pragma once
// The runtime library's low-level entry points inside the person's app: loading whole-file injection
// images and making the app use their code, the services injections leave behind, and the process
// views the inspection and preview code need. Names are exported unmangled. Arrays and dictionaries
// travel as JSON text; every returned text is heap memory the caller releases with pevra_freeText.
// All of it runs on the app's main thread.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Loads the image at `path` and rebinds, retargets and patches what it replaces. `contextsJSON`: array
/// of declaration names (empty: every replaceable symbol); `layoutTypesJSON`: array, non-empty selects
/// layout mode (only fresh classes are registered); `hiddenJSON`: array of symbol names the image needs
/// from the app although the app does not export them. Null arguments read as empty arrays.
/// Result: {"ok":true,"symbols":n,"rebound":n,"retargeted":n,"classes":[..],"vtable":n,"swizzled":0,
/// "fresh":[..]} or {"ok":false,"error":"..."}. An image that replaced opaque result types adds
/// "associatedTypes":n,"typeNames":n: how many resolved types were put back to be asked again.
char* pevra_injectImageHidden(const char* path, const char* contextsJSON, const char* layoutTypesJSON,
                              const char* hiddenJSON);
char* pevra_injectImage(const char* path, const char* contextsJSON, const char* layoutTypesJSON);
/// The same before the app's own code ran: copies the app has not filled yet wait for
/// pevra_applyDeferredFixups; class tables are left alone.
char* pevra_injectImageEarly(const char* path, const char* contextsJSON, const char* hiddenJSON);

/// Finishes the copies an early injection had to leave; returns at once when none wait.
void pevra_applyDeferredFixups(void);
/// How many copies still wait for the app to fill their values.
int64_t pevra_deferredFixupCount(void);
/// The newest class (type metadata) a layout-mode injection registered under that runtime name, or null.
const void* pevra_freshClass(const char* name);
/// Keeps the live objects of the named class for the rest of the process; how many were added now.
int64_t pevra_keepInstances(const char* className);
/// The text runs of the shown frame: [{"text":..,"words":[{"text":..,"box":[x,y,w,h]}],"ellipses":[[..]]}],
/// or null when the toolkit gives none. `image` is not read: the toolkit reports the runs it drew.
char* pevra_readText(const void* image);
/// Preview types of the app and its injection images: [{"metadata":address,"image":index}].
char* pevra_previewTypes(void);

/// Whether one of the app's own images links the named framework or library.
bool pevraAppLinks(const char* name);
bool pevraInjectable(const char* symbol);
bool pevraMatchesContexts(const char* symbol, const char* contextsJSON);
/// The app's definition of a symbol (no leading underscore), remembered per name; null when none.
const void* pevraOriginal(const char* name, void* handle);

/// The runtime name of a Swift class (type metadata address), or null when it is no known class.
char* pevra_className(const void* metadata);
/// The class (type metadata) the app or a layout injection defines under a runtime name, or null.
const void* pevra_classNamed(const char* name);
/// The implementation a class's method table holds for a method (its symbol, say
/// "$s7Greeter7CounterC5labelSSyF"), found through the method's descriptor; null when unknown.
const void* pevra_classMethod(const void* metadata, const char* methodSymbol);
/// Calls a Swift function that takes only `self` (object, or metatype for static methods and
/// allocating initialisers) and returns one word or nothing.
uintptr_t pevra_callWithSelf(const void* function, const void* self);
/// Demangled form of a symbol, or null.
char* pevra_demangle(const char* symbol);

void pevra_freeText(char* text);

/// Starts reading the replacement variables of the app's images in the background (once), so
/// injections only look names up; injections are right without it, only slower.
void pevra_startReplacementIndex(void);
/// Whether every loaded image an injection rewrites has been read.
bool pevra_replacementIndexComplete(void);

#ifdef __cplusplus
}
#endif
