#pragma once
// Inside the bridge: the frameworks' object model (SimObjects.h) reached by name, the way the
// Objective-C runtime reaches classes and selectors.
#include "simbridge/SimBridge.h"
#include "simbridge/SimObjects.h"

#include <string>

namespace pevra::SimRuntime {

/// Adds a loaded framework to those whose symbols are looked up.
void addFramework(void* handle);
/// Forgets every framework (tests).
void forgetFrameworks();
/// An exported symbol of any loaded framework that the framework does not leave out, or null.
void* symbol(const std::string& name);
/// A class's record, or null when no loaded framework has it.
const PvClass* lookupClass(const std::string& name);
/// A class method's function, or null.
void* classMethod(const std::string& className, const std::string& selector);
/// An object's method when it answers the selector (its framework exports it and the object agrees).
void* method(const PvObject* object, const std::string& selector);
bool responds(const PvObject* object, const std::string& selector);

/// Takes over one reference.
inline SimObject adopt(PvObject* object) { return object ? SimObject(object, PvRelease) : SimObject(); }
/// Adds a reference.
inline SimObject retain(PvObject* object) { return adopt(PvRetain(object)); }

/// A framework's error as the bridge's, and frees it.
SimBridgeError takeError(PvError* error);
void setError(SimBridgeError* out, SimBridgeError error);

/// The text of a description (freed).
std::string describe(const PvObject* object);

template <class F>
F methodAs(const PvObject* object, const std::string& selector) {
    return reinterpret_cast<F>(method(object, selector));
}
template <class F>
F symbolAs(const std::string& name) {
    return reinterpret_cast<F>(symbol(name));
}

}  // namespace pevra::SimRuntime
