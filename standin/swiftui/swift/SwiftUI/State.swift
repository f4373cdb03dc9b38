// State a view owns and bindings into it.

/// The storage behind one `@State`: kept by the view's node across evaluations.
final class StateBox<Value> {
    var value: Value
    weak var node: ViewNode?
    init(_ value: Value) { self.value = value }
}

/// Found by mirroring a view's stored properties; links a fresh view value to its node's boxes.
protocol StateSlot {
    @MainActor func _link(_ existing: AnyObject?, node: ViewNode) -> AnyObject
}

/// Where a `State` reads from: its own first box until the graph links it to the node's.
final class StateLocation<Value> {
    var box: StateBox<Value>
    init(_ box: StateBox<Value>) { self.box = box }
}

@propertyWrapper
public struct State<Value>: DynamicProperty, StateSlot {
    let location: StateLocation<Value>

    public init(wrappedValue value: Value) { location = StateLocation(StateBox(value)) }
    public init(initialValue value: Value) { self.init(wrappedValue: value) }

    public var wrappedValue: Value {
        get { location.box.value }
        nonmutating set {
            location.box.value = newValue
            MainActor.assumeIsolated { location.box.node?.invalidate() }
        }
    }

    public var projectedValue: Binding<Value> {
        let location = self.location
        return Binding(get: { location.box.value },
                       set: { v in
                           location.box.value = v
                           MainActor.assumeIsolated { location.box.node?.invalidate() }
                       })
    }

    // A node's box is taken only when it holds the same type; otherwise the state starts fresh.
    func _link(_ existing: AnyObject?, node: ViewNode) -> AnyObject {
        if let existing, type(of: existing) == StateBox<Value>.self {
            location.box = unsafeDowncast(existing, to: StateBox<Value>.self)
        }
        location.box.node = node
        return location.box
    }
}

extension State where Value: ExpressibleByNilLiteral {
    public init() { self.init(wrappedValue: nil) }
}

public protocol DynamicProperty {}

@propertyWrapper @dynamicMemberLookup
public struct Binding<Value>: DynamicProperty {
    let get: () -> Value
    let set: (Value) -> Void

    public init(get: @escaping () -> Value, set: @escaping (Value) -> Void) {
        self.get = get
        self.set = set
    }
    public init(projectedValue: Binding<Value>) { self = projectedValue }
    public static func constant(_ value: Value) -> Binding<Value> { Binding(get: { value }, set: { _ in }) }

    public var wrappedValue: Value {
        get { get() }
        nonmutating set { set(newValue) }
    }
    public var projectedValue: Binding<Value> { self }

    public subscript<Subject>(dynamicMember keyPath: WritableKeyPath<Value, Subject>) -> Binding<Subject> {
        let get = self.get, set = self.set
        return Binding<Subject>(get: { get()[keyPath: keyPath] },
                                set: { v in var whole = get(); whole[keyPath: keyPath] = v; set(whole) })
    }
}

extension Binding where Value: MutableCollection {
    public subscript(position: Value.Index) -> Binding<Value.Element> {
        let get = self.get, set = self.set
        return Binding<Value.Element>(get: { get()[position] },
                                      set: { v in var whole = get(); whole[position] = v; set(whole) })
    }
}
