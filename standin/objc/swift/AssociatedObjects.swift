// Values associated with an object under a key, as the Objective-C runtime keeps them: one table
// for the whole process (so every image loaded later sees the same values), each entry gone with
// its object.
import Glibc

/// A selector: a unique pointer per name, so it can serve as a key.
public struct Selector: Hashable {
    public let pointer: UnsafeRawPointer
}

public enum objc_AssociationPolicy: UInt {
    case OBJC_ASSOCIATION_ASSIGN = 0
    case OBJC_ASSOCIATION_RETAIN_NONATOMIC = 1
    case OBJC_ASSOCIATION_COPY_NONATOMIC = 3
    case OBJC_ASSOCIATION_RETAIN = 769
    case OBJC_ASSOCIATION_COPY = 771
}

private final class Entry {
    weak var owner: AnyObject?
    var values: [UnsafeRawPointer: Any] = [:]
    init(owner: AnyObject) { self.owner = owner }
}

private final class Tables {
    var lock = pthread_mutex_t()
    var names: [String: UnsafeRawPointer] = [:]
    var entries: [ObjectIdentifier: Entry] = [:]
    var sweepAt = 64
    /// Entries let go under the lock, released after it: their values' deinits may come back here.
    var dead: [Entry] = []

    init() { pthread_mutex_init(&lock, nil) }

    func locked<T>(_ body: () -> T) -> T {
        pthread_mutex_lock(&lock)
        let result = body()
        let gone = dead
        dead.removeAll()
        pthread_mutex_unlock(&lock)
        withExtendedLifetime(gone) {}
        return result
    }

    /// The live entry of the object; an identifier whose object died may belong to a new one.
    func entry(_ object: AnyObject, making: Bool) -> Entry? {
        let id = ObjectIdentifier(object)
        if let e = entries[id], e.owner === object { return e }
        if let e = entries.removeValue(forKey: id) { dead.append(e) }
        guard making else { return nil }
        if entries.count >= sweepAt {
            dead += entries.values.filter { $0.owner == nil }
            entries = entries.filter { $0.value.owner != nil }
            sweepAt = max(64, entries.count * 2)
        }
        let e = Entry(owner: object)
        entries[id] = e
        return e
    }
}

private let tables = Tables()

public func sel_registerName(_ name: String) -> Selector {
    tables.locked {
        if let p = tables.names[name] { return Selector(pointer: p) }
        let p = UnsafeRawPointer(strdup(name)!)
        tables.names[name] = p
        return Selector(pointer: p)
    }
}

public func sel_getName(_ selector: Selector) -> UnsafePointer<CChar> {
    selector.pointer.assumingMemoryBound(to: CChar.self)
}

public func objc_setAssociatedObject(_ object: Any, _ key: UnsafeRawPointer, _ value: Any?,
                                     _ policy: objc_AssociationPolicy) {
    let owner = object as AnyObject
    // The old value is released after the lock: its deinit may come back here.
    let old: Any? = tables.locked {
        guard let e = tables.entry(owner, making: value != nil) else { return nil }
        if let value { return e.values.updateValue(value, forKey: key) }
        return e.values.removeValue(forKey: key)
    }
    withExtendedLifetime(old) {}
}

public func objc_getAssociatedObject(_ object: Any, _ key: UnsafeRawPointer) -> Any? {
    let owner = object as AnyObject
    return tables.locked { tables.entry(owner, making: false)?.values[key] }
}

public func objc_removeAssociatedObjects(_ object: Any) {
    let owner = object as AnyObject
    tables.locked {
        let id = ObjectIdentifier(owner)
        if let e = tables.entries[id], e.owner === owner, let gone = tables.entries.removeValue(forKey: id) {
            tables.dead.append(gone)
        }
    }
}
