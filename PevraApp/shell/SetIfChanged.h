#pragma once
#include <functional>
#include <utility>

namespace pevra {

/// The comparison every setter makes: assigns `value` to `member` only when they differ, and says
/// whether it did. For setters with work between the change and its signal (rewiring to a new
/// source, a relayout): `if (!assignIfChanged(runner_, runner)) return; ...; emit runnerChanged();`.
template <class T, class V>
bool assignIfChanged(T& member, V&& value) {
    if (member == value) return false;
    member = std::forward<V>(value);
    return true;
}

/// A property setter's one rule: assigns `value` to `member` and announces it only when they
/// differed, so an equal assignment does not notify. Returns whether it changed, for setters with
/// more work to do on a change: `if (!setIfChanged(path_, path, this, &X::pathChanged)) return;`.
template <class T, class V, class Object, class Signal>
bool setIfChanged(T& member, V&& value, Object* object, Signal signal) {
    if (!assignIfChanged(member, std::forward<V>(value))) return false;
    std::invoke(signal, object);
    return true;
}

}  // namespace pevra
