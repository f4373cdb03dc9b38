// The view graph: one node per view in the evaluated tree, kept across evaluations by structural
// identity (position, type, and explicit ids inside ForEach). A node keeps the `@State` boxes of
// its view; an invalidated node is evaluated again in the next commit (its host's layout pass).

/// What flows down the tree: the modifiers that apply to everything below them.
struct ViewEnvironment {
    var font: Font?
    var weight: Font.Weight?
    var foreground: Color?
    var textAlignment: TextAlignment = .leading
    var disabled = false
    var buttonStyle: ButtonStyleKind = .automatic
    var strikethrough = false
    var onSubmit: (() -> Void)?
    var inButton = false
    var inList = false
}

/// What a node is to the containers around it.
enum NodeRole {
    case none
    case section(header: String?)
    case forEach
    case link(AnyHashable, Any.Type)
    case stack(NavigationStackState)
}

/// How a node takes part in layout.
enum NodeLayout {
    case transparent                                  // its children stand in its place
    case leaf                                         // its platform view measures itself
    case stack(vertical: Bool, alignment: Int, spacing: CGFloat?)  // alignment: -1 leading/top, 0 centre, 1 trailing/bottom
    case padding(UIEdgeInsets)
    case frame(width: CGFloat?, height: CGFloat?, maxWidth: CGFloat?, maxHeight: CGFloat?)
    case spacer(CGFloat?)
    case button                                       // chrome around its label
    case zstack
}

@MainActor
final class ViewNode {
    private(set) var type: ObjectIdentifier
    let key: AnyHashable?
    var children: [ViewNode] = []
    var states: [AnyObject] = []
    var platform: UIView?
    var layout: NodeLayout = .transparent
    weak var parent: ViewNode?
    weak var host: GraphHost?
    /// Evaluates this node again with the view value and environment it last had.
    var rerun: (() -> Void)?
    var dirty = false
    /// Set by modifiers: a title for the enclosing navigation, destinations, deletes.
    var title: String?
    var destinations: [ObjectIdentifier: (Any) -> AnyView] = [:]
    var onDelete: ((IndexSet) -> Void)?
    var role: NodeRole = .none
    /// A list row not evaluated yet: its list evaluates it when the row comes into view.
    var pending: Int?
    /// On a ForEach in a list: evaluates its row at an index into the given node.
    var makeRow: ((Int, ViewNode) -> Void)?
    var lastHeight: CGFloat?
    /// Sizes measured in the current layout pass, by proposal.
    var sizes: [SizeKey: CGSize] = [:]
    var sizesPass = -1
    /// A text or image leaf's measurements, kept until its content changes.
    var measured: [SizeKey: CGSize] = [:]
    var measuredFor: AnyHashable?

    /// Keeps a leaf's measurements while `key` (what it shows) stays the same.
    func measures(_ key: AnyHashable) {
        if measuredFor != key { measured.removeAll(); measuredFor = key }
    }
    /// On a pushed screen's root: the stack that pushed it.
    weak var pushedBy: NavigationStackState?

    /// The view type this node evaluates.
    private(set) var viewType: Any.Type

    /// The same view: the same type, or after a reload the type of that name from the newer code
    /// (whose state is linked box by box where the value types still agree).
    func isSame(_ other: Any.Type) -> Bool {
        if type == ObjectIdentifier(other) { return true }
        guard String(reflecting: viewType) == String(reflecting: other) else { return false }
        type = ObjectIdentifier(other)
        viewType = other
        return true
    }

    init(type: Any.Type, key: AnyHashable?) {
        self.type = ObjectIdentifier(type)
        viewType = type
        self.key = key
    }

    var root: ViewNode { parent?.root ?? self }
    var hostView: GraphHost? { host ?? parent?.hostView }

    /// The child at `index` for a view of `type`: the node that was there if it is the same view,
    /// a new node otherwise.
    func child(_ index: Int, _ type: Any.Type, key: AnyHashable? = nil) -> ViewNode {
        if index < children.count {
            let old = children[index]
            if old.key == key && old.isSame(type) { return old }
            old.tearDown()
            let n = ViewNode(type: type, key: key)
            n.parent = self
            children[index] = n
            return n
        }
        let n = ViewNode(type: type, key: key)
        n.parent = self
        children.append(n)
        return n
    }

    /// Drops children past `count` (after an update wrote the first `count`).
    func trim(_ count: Int) {
        while children.count > count { children.removeLast().tearDown() }
    }

    /// Children keyed by id (ForEach): kept by id, in the new order.
    func keyedChildren(_ keys: [AnyHashable], _ type: Any.Type) -> [ViewNode] {
        // The common case: the same ids in the same order.
        if keys.count == children.count, zip(keys, children).allSatisfy({ $0 == $1.key && $1.isSame(type) }) { return children }
        var old: [AnyHashable: ViewNode] = [:]
        for c in children { if let k = c.key { old[k] = c } else { c.tearDown() } }
        var out: [ViewNode] = []
        for k in keys {
            if let n = old.removeValue(forKey: k), n.isSame(type) { out.append(n) }
            else {
                let n = ViewNode(type: type, key: k)
                n.parent = self
                out.append(n)
            }
        }
        for (_, n) in old { n.tearDown() }
        children = out
        return out
    }

    func tearDown() {
        platform?.removeFromSuperview()
        for c in children { c.tearDown() }
        for s in states { (s as? AnyStateBox)?._detach() }
    }

    /// A state this node read changed: evaluate again in the next commit, never inside the
    /// evaluation running now.
    func invalidate() {
        dirty = true
        hostView?.setNeedsUpdate()
    }

    func allNodes() -> [ViewNode] { [self] + children.flatMap { $0.allNodes() } }

    func each(_ body: (ViewNode) -> Void) {
        body(self)
        for c in children { c.each(body) }
    }

    /// The first `navigationTitle` below, depth first; a stack's content titles the stack itself.
    func firstTitle(enteringStacks: Bool) -> String? {
        if let title { return title }
        if !enteringStacks, case .stack = role { return nil }
        for c in children { if let t = c.firstTitle(enteringStacks: enteringStacks) { return t } }
        return nil
    }
}

protocol AnyStateBox: AnyObject { func _detach() }
extension StateBox: AnyStateBox { func _detach() { node = nil } }

@MainActor
enum Graph {
    static var evaluating = 0

    static func update<V: View>(_ view: V, _ node: ViewNode, _ env: ViewEnvironment) {
        evaluating += 1
        defer { evaluating -= 1 }
        node.dirty = false
        if let p = view as? PrimitiveView {
            node.rerun = nil
            p._update(node, env)
            return
        }
        node.layout = .transparent
        link(view, node)
        node.rerun = { [unowned node] in Graph.update(view, node, env) }
        let body = withObservationTracking { view.body } onChange: { [weak node] in
            let node = node
            if Thread.isMainThread {
                MainActor.assumeIsolated { node?.invalidate() }
            } else {
                DispatchQueue.main.async { MainActor.assumeIsolated { node?.invalidate() } }
            }
        }
        update(body, node.child(0, Swift.type(of: body)), env)
        node.trim(1)
    }

    /// Points the view's `@State` properties at the node's boxes (found by Mirror, in order).
    /// View types without any `@State`, so they need no reflecting.
    static var stateless: Set<ObjectIdentifier> = []

    static func link(_ view: Any, _ node: ViewNode) {
        let type = ObjectIdentifier(Swift.type(of: view))
        if stateless.contains(type) { return }
        var index = 0
        defer { if index == 0 { stateless.insert(type) } }
        for child in Mirror(reflecting: view).children {
            guard let slot = child.value as? StateSlot else { continue }
            let existing = index < node.states.count ? node.states[index] : nil
            let box = slot._link(existing, node: node)
            if index < node.states.count { node.states[index] = box } else { node.states.append(box) }
            index += 1
        }
    }

    /// Evaluates the nodes marked dirty, outermost first.
    static func commit(_ root: ViewNode) {
        func visit(_ n: ViewNode) {
            if n.dirty, let rerun = n.rerun { rerun(); return }
            n.dirty = false
            for c in n.children { visit(c) }
        }
        visit(root)
    }
}

// --- layout ----------------------------------------------------------------------------------------

@MainActor
enum Layout {
    static let unbounded: CGFloat = .greatestFiniteMagnitude

    /// The nodes that lay out side by side in place of `node`.
    static func items(_ node: ViewNode) -> [ViewNode] {
        if case .transparent = node.layout { return node.children.flatMap(items) }
        return [node]
    }

    static func isSpacer(_ n: ViewNode) -> Bool { if case .spacer = n.layout { return true }; return false }

    /// Bumped by each layout of a host: sizes of containers are kept only within one pass.
    static var pass = 0

    static func size(_ n: ViewNode, _ p: CGSize) -> CGSize {
        let key = SizeKey(p)
        if n.sizesPass != pass { n.sizes.removeAll(keepingCapacity: true); n.sizesPass = pass }
        if let s = n.sizes[key] { return s }
        let s = measure(n, p)
        n.sizes[key] = s
        return s
    }

    static func measure(_ n: ViewNode, _ p: CGSize) -> CGSize {
        switch n.layout {
        case .transparent:
            return stackSize(items(n), p, vertical: true, spacing: 8).size
        case .leaf:
            guard let v = n.platform else { return .zero }
            // A navigation stack takes all it is offered; its container's own size is only the one
            // it had (before a turn, say).
            if case .stack = n.role { return p }
            let keep = v is UILabel || v is UIImageView
            if keep, let s = n.measured[SizeKey(p)] { return s }
            let fit = v.sizeThatFits(CGSize(width: p.width, height: p.height))
            let s = CGSize(width: min(fit.width, p.width), height: fit.height)
            if keep { n.measured[SizeKey(p)] = s }
            return s
        case let .stack(vertical, _, spacing):
            return stackSize(n.children.flatMap(items), p, vertical: vertical, spacing: spacing ?? 8).size
        case let .padding(e):
            let inner = CGSize(width: max(0, p.width - e.left - e.right), height: max(0, p.height - e.top - e.bottom))
            let s = zSize(n.children.flatMap(items), inner)
            return CGSize(width: s.width + e.left + e.right, height: s.height + e.top + e.bottom)
        case let .frame(w, h, mw, mh):
            let inner = CGSize(width: w ?? min(p.width, mw ?? p.width), height: h ?? min(p.height, mh ?? p.height))
            let s = zSize(n.children.flatMap(items), inner)
            var out = CGSize(width: w ?? s.width, height: h ?? s.height)
            if let mw { out.width = mw == unbounded || mw == .infinity ? p.width : max(out.width, min(mw, p.width)) }
            if let mh { out.height = mh == unbounded || mh == .infinity ? p.height : max(out.height, min(mh, p.height)) }
            return out
        case let .spacer(min):
            return CGSize(width: min ?? 8, height: min ?? 8)
        case .button:
            let e = buttonInsets(n)
            let inner = CGSize(width: max(0, p.width - e.left - e.right), height: p.height)
            let s = zSize(n.children.flatMap(items), inner)
            return CGSize(width: s.width + e.left + e.right, height: s.height + e.top + e.bottom)
        case .zstack:
            return zSize(n.children.flatMap(items), p)
        }
    }

    static func buttonInsets(_ n: ViewNode) -> UIEdgeInsets {
        (n.platform as? ButtonControl)?.prominent == true ? UIEdgeInsets(top: 7, left: 14, bottom: 7, right: 14) : .zero
    }

    static func zSize(_ items: [ViewNode], _ p: CGSize) -> CGSize {
        var out = CGSize.zero
        for i in items {
            let s = size(i, p)
            out.width = max(out.width, s.width)
            out.height = max(out.height, s.height)
        }
        return out
    }

    /// Sizes along the axis: the least flexible child is offered its share first, spacers take
    /// what is left.
    static func stackSize(_ items: [ViewNode], _ p: CGSize, vertical: Bool, spacing: CGFloat) -> (size: CGSize, sizes: [CGSize]) {
        let along = vertical ? p.height : p.width
        let across = vertical ? p.width : p.height
        let gaps = spacing * CGFloat(max(0, items.count - 1))
        var sizes = [CGSize](repeating: .zero, count: items.count)
        let ideal = items.map { size($0, vertical ? CGSize(width: across, height: unbounded) : CGSize(width: unbounded, height: across)) }
        var order = items.indices.filter { !isSpacer(items[$0]) }
        order.sort { (vertical ? ideal[$0].height : ideal[$0].width) < (vertical ? ideal[$1].height : ideal[$1].width) }
        var left = along - gaps - items.indices.filter { isSpacer(items[$0]) }.reduce(0) { $0 + (vertical ? ideal[$1].height : ideal[$1].width) }
        var count = order.count
        for i in order {
            let share = along >= unbounded / 2 ? unbounded : max(0, left / CGFloat(count))
            let s = size(items[i], vertical ? CGSize(width: across, height: share) : CGSize(width: share, height: across))
            sizes[i] = s
            left -= vertical ? s.height : s.width
            count -= 1
        }
        let spacers = items.indices.filter { isSpacer(items[$0]) }
        for i in spacers {
            let minimum = vertical ? ideal[i].height : ideal[i].width
            let extra = along >= unbounded / 2 ? 0 : max(0, left / CGFloat(spacers.count))
            sizes[i] = vertical ? CGSize(width: 0, height: minimum + extra) : CGSize(width: minimum + extra, height: 0)
        }
        let total = sizes.reduce(0) { $0 + (vertical ? $1.height : $1.width) } + gaps
        let cross = sizes.reduce(0) { max($0, vertical ? $1.width : $1.height) }
        return (vertical ? CGSize(width: cross, height: total) : CGSize(width: total, height: cross), sizes)
    }

    /// Places `n` in `rect` (in `container`'s coordinates).
    static func place(_ n: ViewNode, _ rect: CGRect, in container: UIView) {
        var inner = rect
        var into = container
        if let v = n.platform {
            if v.superview !== container { container.addSubview(v) }
            v.frame = rect
            inner = CGRect(origin: .zero, size: rect.size)
            into = v
            if case .leaf = n.layout { return }
        }
        switch n.layout {
        case .transparent:
            placeStack(items(n), inner, into, vertical: true, alignment: 0, spacing: 8)
        case let .stack(vertical, alignment, spacing):
            placeStack(n.children.flatMap(items), inner, into, vertical: vertical, alignment: alignment, spacing: spacing ?? 8)
        case let .padding(e):
            placeZ(n.children.flatMap(items), inner.inset(by: e), into)
        case .frame, .zstack:
            placeZ(n.children.flatMap(items), inner, into)
        case .button:
            placeZ(n.children.flatMap(items), inner.inset(by: buttonInsets(n)), into)
        case .leaf, .spacer:
            break
        }
    }

    static func placeZ(_ items: [ViewNode], _ rect: CGRect, _ into: UIView) {
        for i in items {
            let s = size(i, rect.size)
            place(i, CGRect(x: rect.midX - s.width / 2, y: rect.midY - s.height / 2, width: s.width, height: s.height), in: into)
        }
    }

    static func placeStack(_ items: [ViewNode], _ rect: CGRect, _ into: UIView, vertical: Bool, alignment: Int, spacing: CGFloat) {
        let (total, sizes) = stackSize(items, rect.size, vertical: vertical, spacing: spacing)
        var pos = vertical ? rect.minY + max(0, (rect.height - total.height) / 2) : rect.minX + max(0, (rect.width - total.width) / 2)
        for (i, item) in items.enumerated() {
            let s = sizes[i]
            let r: CGRect
            if vertical {
                let x = alignment < 0 ? rect.minX + (rect.width - total.width) / 2
                    : alignment > 0 ? rect.minX + (rect.width + total.width) / 2 - s.width
                    : rect.midX - s.width / 2
                r = CGRect(x: x, y: pos, width: s.width, height: s.height)
                pos += s.height + spacing
            } else {
                let y = alignment < 0 ? rect.minY : alignment > 0 ? rect.maxY - s.height : rect.midY - s.height / 2
                r = CGRect(x: pos, y: y, width: s.width, height: s.height)
                pos += s.width + spacing
            }
            place(item, r, in: into)
        }
    }
}

extension CGRect {
    func inset(by e: UIEdgeInsets) -> CGRect {
        CGRect(x: minX + e.left, y: minY + e.top, width: max(0, width - e.left - e.right), height: max(0, height - e.top - e.bottom))
    }
}

/// The view that owns a graph and runs its commits.
@MainActor
protocol GraphHost: AnyObject {
    func setNeedsUpdate()
}

// --- the structural views ----------------------------------------------------------------------

extension EmptyView: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) { node.layout = .transparent; node.trim(0) }
}

/// Each element of a tuple is a child at its own position.
extension TupleView: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .transparent
        var i = 0
        for v in elements ?? Mirror(reflecting: value).children.compactMap({ $0.value as? any View }) {
            updateChild(v, node, i, env)
            i += 1
        }
        node.trim(i)
    }
}

@MainActor
func updateChild(_ view: any View, _ node: ViewNode, _ index: Int, _ env: ViewEnvironment, key: AnyHashable? = nil) {
    func open<V: View>(_ v: V) { Graph.update(v, node.child(index, V.self, key: key), env) }
    open(view)
}

extension _ConditionalContent: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .transparent
        switch storage {
        case .first(let v): Graph.update(v, node.child(0, TrueContent.self, key: true), env)
        case .second(let v): Graph.update(v, node.child(0, FalseContent.self, key: false), env)
        }
        node.trim(1)
    }
}

extension Optional: PrimitiveView where Wrapped: View {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .transparent
        if let v = self {
            Graph.update(v, node.child(0, Wrapped.self), env)
            node.trim(1)
        } else {
            node.trim(0)
        }
    }
}

extension AnyView: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .transparent
        updateChild(view, node, 0, env)
        node.trim(1)
    }
}

extension Group: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .transparent
        Graph.update(content, node.child(0, Content.self), env)
        node.trim(1)
    }
}


struct SizeKey: Hashable {
    let width: Double
    let height: Double
    init(_ s: CGSize) { width = Double(s.width); height = Double(s.height) }
}
