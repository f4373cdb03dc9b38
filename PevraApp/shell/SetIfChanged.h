#pragma once
#include <functional>
#include <utility>

namespace pevra {

/// A property setter's one rule: assigns `value` to `member` and announces it only when they
/// differed, so an equal assignment does not notify. Returns whether it changed, for setters with
/// more work to do on a change: `if (!setIfChanged(path_, path, this, &X::pathChanged)) return;`.
template <class T, class V, class Object, class Signal>
bool setIfChanged(T& member, V&& value, Object* object, Signal signal) {
    if (member == value) return false;
    member = std::forward<V>(value);
    std::invoke(signal, object);
    return true;
}

}  // namespace pevra
