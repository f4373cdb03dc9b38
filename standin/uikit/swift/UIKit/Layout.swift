// Auto Layout: anchors and constraints, solved by the toolkit's simplex solver.
import UIKitCore

@MainActor
open class UILayoutGuide {
    enum Kind { case plain, margins, safeArea, content, frame }
    weak var _owner: UIView?
    var _kind = Kind.plain
    public var identifier = ""
    public init() {}
    public var owningView: UIView? { _owner }
    public var layoutFrame: CGRect {
        guard let v = _owner else { return .zero }
        switch _kind {
        case .margins: return v.bounds.inset(by: v._effectiveMargins)
        case .safeArea: return v.bounds.inset(by: v.safeAreaInsets)
        case .frame: return v.bounds
        case .content:
            return CGRect(origin: .zero, size: (v as? UIScrollView)?.contentSize ?? v.bounds.size)
        case .plain: return LayoutEngine.guideFrames[ObjectIdentifier(self)] ?? .zero
        }
    }
    public var leadingAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .leading) }
    public var trailingAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .trailing) }
    public var leftAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .left) }
    public var rightAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .right) }
    public var centerXAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .centerX) }
    public var topAnchor: NSLayoutYAxisAnchor { NSLayoutYAxisAnchor(self, .top) }
    public var bottomAnchor: NSLayoutYAxisAnchor { NSLayoutYAxisAnchor(self, .bottom) }
    public var centerYAnchor: NSLayoutYAxisAnchor { NSLayoutYAxisAnchor(self, .centerY) }
    public var widthAnchor: NSLayoutDimension { NSLayoutDimension(self, .width) }
    public var heightAnchor: NSLayoutDimension { NSLayoutDimension(self, .height) }
}

@MainActor
open class NSLayoutAnchor<AnchorType: AnyObject> {
    let item: AnyObject
    let attribute: NSLayoutConstraint.Attribute
    init(_ item: AnyObject, _ attribute: NSLayoutConstraint.Attribute) {
        self.item = item
        self.attribute = attribute
    }
    func make(_ other: NSLayoutAnchor<AnchorType>?, _ relation: NSLayoutConstraint.Relation, _ constant: CGFloat,
              _ multiplier: CGFloat = 1) -> NSLayoutConstraint {
        NSLayoutConstraint(item: item, attribute: attribute, relatedBy: relation, toItem: other?.item,
                           attribute: other?.attribute ?? .notAnAttribute, multiplier: multiplier, constant: constant)
    }
    public func constraint(equalTo a: NSLayoutAnchor<AnchorType>) -> NSLayoutConstraint { make(a, .equal, 0) }
    public func constraint(equalTo a: NSLayoutAnchor<AnchorType>, constant c: CGFloat) -> NSLayoutConstraint { make(a, .equal, c) }
    public func constraint(greaterThanOrEqualTo a: NSLayoutAnchor<AnchorType>) -> NSLayoutConstraint { make(a, .greaterThanOrEqual, 0) }
    public func constraint(greaterThanOrEqualTo a: NSLayoutAnchor<AnchorType>, constant c: CGFloat) -> NSLayoutConstraint { make(a, .greaterThanOrEqual, c) }
    public func constraint(lessThanOrEqualTo a: NSLayoutAnchor<AnchorType>) -> NSLayoutConstraint { make(a, .lessThanOrEqual, 0) }
    public func constraint(lessThanOrEqualTo a: NSLayoutAnchor<AnchorType>, constant c: CGFloat) -> NSLayoutConstraint { make(a, .lessThanOrEqual, c) }
}

public final class NSLayoutXAxisAnchor: NSLayoutAnchor<NSLayoutXAxisAnchor> {
    public func constraint(equalToSystemSpacingAfter a: NSLayoutXAxisAnchor, multiplier m: CGFloat) -> NSLayoutConstraint { make(a, .equal, 8 * m) }
}
public final class NSLayoutYAxisAnchor: NSLayoutAnchor<NSLayoutYAxisAnchor> {
    public func constraint(equalToSystemSpacingBelow a: NSLayoutYAxisAnchor, multiplier m: CGFloat) -> NSLayoutConstraint { make(a, .equal, 8 * m) }
}
public final class NSLayoutDimension: NSLayoutAnchor<NSLayoutDimension> {
    public func constraint(equalToConstant c: CGFloat) -> NSLayoutConstraint { make(nil, .equal, c) }
    public func constraint(greaterThanOrEqualToConstant c: CGFloat) -> NSLayoutConstraint { make(nil, .greaterThanOrEqual, c) }
    public func constraint(lessThanOrEqualToConstant c: CGFloat) -> NSLayoutConstraint { make(nil, .lessThanOrEqual, c) }
    public func constraint(equalTo a: NSLayoutDimension, multiplier m: CGFloat) -> NSLayoutConstraint { make(a, .equal, 0, m) }
    public func constraint(equalTo a: NSLayoutDimension, multiplier m: CGFloat, constant c: CGFloat) -> NSLayoutConstraint { make(a, .equal, c, m) }
    public func constraint(lessThanOrEqualTo a: NSLayoutDimension, multiplier m: CGFloat) -> NSLayoutConstraint { make(a, .lessThanOrEqual, 0, m) }
    public func constraint(greaterThanOrEqualTo a: NSLayoutDimension, multiplier m: CGFloat) -> NSLayoutConstraint { make(a, .greaterThanOrEqual, 0, m) }
}

@MainActor
open class NSLayoutConstraint: CustomStringConvertible {
    public enum Attribute: Int, Sendable {
        case left = 1, right, top, bottom, leading, trailing, width, height, centerX, centerY
        case lastBaseline, firstBaseline, notAnAttribute = 0
    }
    public enum Relation: Int, Sendable { case lessThanOrEqual = -1, equal = 0, greaterThanOrEqual = 1 }
    public enum Axis: Int, Sendable { case horizontal = 0, vertical = 1 }

    public let firstItem: AnyObject?
    public let firstAttribute: Attribute
    public let relation: Relation
    public let secondItem: AnyObject?
    public let secondAttribute: Attribute
    public let multiplier: CGFloat
    open var constant: CGFloat { didSet { _touch() } }
    open var priority: UILayoutPriority = .required { didSet { _touch() } }
    open var identifier: String?
    var _active = false

    public init(item: Any, attribute: Attribute, relatedBy: Relation, toItem: Any?, attribute a2: Attribute,
                multiplier: CGFloat, constant: CGFloat) {
        firstItem = item as AnyObject
        firstAttribute = attribute
        relation = relatedBy
        secondItem = toItem.map { $0 as AnyObject }
        secondAttribute = a2
        self.multiplier = multiplier
        self.constant = constant
    }

    var _firstView: UIView? { (firstItem as? UIView) ?? (firstItem as? UILayoutGuide)?._owner }
    var _secondView: UIView? { (secondItem as? UIView) ?? (secondItem as? UILayoutGuide)?._owner }

    /// The nearest view holding both items: where the constraint is installed.
    var _home: UIView? {
        guard let a = _firstView else { return nil }
        guard let b = _secondView else { return (firstItem is UILayoutGuide) ? a : a }
        let up = a._ancestorsAndSelf()
        for v in b._ancestorsAndSelf() where up.contains(where: { $0 === v }) { return v }
        return nil
    }

    open var isActive: Bool {
        get { _active }
        set {
            guard newValue != _active else { return }
            if newValue {
                guard let home = _home else { return }  // items in different trees: nothing to install on
                home._constraints.append(self)
                _active = true
            } else {
                for v in (_firstView?._ancestorsAndSelf() ?? []) { v._constraints.removeAll { $0 === self } }
                _active = false
            }
            _touch()
        }
    }
    func _touch() {
        _firstView?.superview?.setNeedsLayout()
        _firstView?.setNeedsLayout()
        _secondView?.setNeedsLayout()
    }

    public static func activate(_ cs: [NSLayoutConstraint]) { for c in cs { c.isActive = true } }
    public static func deactivate(_ cs: [NSLayoutConstraint]) { for c in cs { c.isActive = false } }

    public nonisolated var description: String {
        MainActor.assumeIsolated { _description }
    }
    var _description: String {
        func name(_ o: AnyObject?) -> String { o.map { "\(type(of: $0))" } ?? "nil" }
        return "<NSLayoutConstraint \(name(firstItem)).\(firstAttribute) \(relation) \(name(secondItem)).\(secondAttribute) * \(multiplier) + \(constant) @\(priority.rawValue)>"
    }
}

/// Lays out a view's subviews from the active constraints, each view's frame a set of solver
/// variables (left, top, width, height in the laid-out view's coordinates).
@MainActor
enum LayoutEngine {
    static var guideFrames: [ObjectIdentifier: CGRect] = [:]

    final class System {
        let solver = uik_solver_create()!
        var vars: [ObjectIdentifier: (Int32, Int32, Int32, Int32)] = [:]
        var objects: [ObjectIdentifier: AnyObject] = [:]
        deinit { uik_solver_destroy(solver) }

        func add(_ terms: [(Int32, Double)], _ constant: Double, _ relation: Int32, _ priority: Float) {
            var vs = terms.map { $0.0 }, cs = terms.map { $0.1 }
            _ = uik_solver_add_constraint(solver, &vs, &cs, terms.count, constant, relation, Double(priority))
        }
        func variables(_ o: AnyObject) -> (Int32, Int32, Int32, Int32) {
            let id = ObjectIdentifier(o)
            if let v = vars[id] { return v }
            let v = (uik_solver_add_variable(solver), uik_solver_add_variable(solver),
                     uik_solver_add_variable(solver), uik_solver_add_variable(solver))
            vars[id] = v
            objects[id] = o
            return v
        }
        func value(_ v: Int32) -> CGFloat { uik_solver_value(solver, v) }
    }

    /// The terms of an attribute of an item as a linear expression.
    static func terms(_ s: System, _ item: AnyObject, _ a: NSLayoutConstraint.Attribute) -> [(Int32, Double)] {
        let (x, y, w, h) = s.variables(item)
        switch a {
        case .left, .leading: return [(x, 1)]
        case .right, .trailing: return [(x, 1), (w, 1)]
        case .top: return [(y, 1)]
        case .bottom, .lastBaseline, .firstBaseline: return [(y, 1), (h, 1)]
        case .width: return [(w, 1)]
        case .height: return [(h, 1)]
        case .centerX: return [(x, 1), (w, 0.5)]
        case .centerY: return [(y, 1), (h, 0.5)]
        case .notAnAttribute: return []
        }
    }

    /// A rect of a view or guide in `root`'s coordinates, when it is not a variable.
    static func fixedRect(_ item: AnyObject, in root: UIView) -> CGRect? {
        if let g = item as? UILayoutGuide, let owner = g._owner {
            let f = g.layoutFrame
            return CGRect(origin: owner.convert(f.origin, to: root), size: f.size)
        }
        if let v = item as? UIView {
            if v === root { return CGRect(origin: root.bounds.origin, size: root.bounds.size) }
            return CGRect(origin: v.convert(CGPoint(x: v.bounds.minX, y: v.bounds.minY), to: root), size: v.bounds.size)
        }
        return nil
    }

    static func solve(for root: UIView) -> System? {
        let constraints = collect(root)
        if constraints.isEmpty { return nil }
        let s = System()
        let inside = Set(root._allViews().dropFirst().map(ObjectIdentifier.init))
        func isVariable(_ o: AnyObject) -> Bool {
            if let v = o as? UIView { return inside.contains(ObjectIdentifier(v)) }
            if let g = o as? UILayoutGuide, let owner = g._owner {
                return inside.contains(ObjectIdentifier(owner)) || g._kind == .plain || g._kind == .content
            }
            return false
        }
        func pin(_ o: AnyObject) {
            guard !isVariable(o), s.vars[ObjectIdentifier(o)] == nil, let r = fixedRect(o, in: root) else { return }
            let (x, y, w, h) = s.variables(o)
            s.add([(x, 1)], -r.minX, 0, 1000); s.add([(y, 1)], -r.minY, 0, 1000)
            s.add([(w, 1)], -r.width, 0, 1000); s.add([(h, 1)], -r.height, 0, 1000)
        }
        var participants: [AnyObject] = []
        for c in constraints {
            for o in [c.firstItem, c.secondItem].compactMap({ $0 }) where s.vars[ObjectIdentifier(o)] == nil {
                pin(o)
                if isVariable(o) { _ = s.variables(o); participants.append(o) }
            }
        }
        // Views and guides that are variables: tie translated frames and guides to their owners,
        // and give views their intrinsic sizes.
        var i = 0
        while i < participants.count {
            let o = participants[i]; i += 1
            let (x, y, w, h) = s.variables(o)
            if let v = o as? UIView {
                if v.translatesAutoresizingMaskIntoConstraints || v.superview == nil {
                    if let p = v.superview, p !== root, s.vars[ObjectIdentifier(p)] == nil, isVariable(p) { participants.append(p); _ = s.variables(p) }
                    let f = v.frame
                    if let p = v.superview, p !== root, isVariable(p) {
                        let (px, py, _, _) = s.variables(p)
                        s.add([(x, 1), (px, -1)], -f.minX, 0, 1000); s.add([(y, 1), (py, -1)], -f.minY, 0, 1000)
                    } else if let r = fixedRect(v, in: root) {
                        s.add([(x, 1)], -r.minX, 0, 1000); s.add([(y, 1)], -r.minY, 0, 1000)
                    }
                    s.add([(w, 1)], -f.width, 0, 1000); s.add([(h, 1)], -f.height, 0, 1000)
                } else {
                    if let p = v.superview, p !== root, isVariable(p), s.vars[ObjectIdentifier(p)] == nil { participants.append(p); _ = s.variables(p) }
                    let size = v.intrinsicContentSize
                    if size.width >= 0 {
                        s.add([(w, 1)], -Double(size.width), -1, v._hugging[0].rawValue)
                        s.add([(w, 1)], -Double(size.width), 1, v._compression[0].rawValue)
                    }
                    if size.height >= 0 {
                        s.add([(h, 1)], -Double(size.height), -1, v._hugging[1].rawValue)
                        s.add([(h, 1)], -Double(size.height), 1, v._compression[1].rawValue)
                    }
                    s.add([(w, 1)], 0, 1, 1000); s.add([(h, 1)], 0, 1, 1000)
                }
            } else if let g = o as? UILayoutGuide, let owner = g._owner, g._kind == .content {
                // Content starts at the owner's content origin; its size is what the constraints make it.
                let origin = owner.convert(CGPoint.zero, to: root)
                s.add([(x, 1)], -origin.x, 0, 1000); s.add([(y, 1)], -origin.y, 0, 1000)
                s.add([(w, 1)], 0, 1, 1000); s.add([(h, 1)], 0, 1, 1000)
            } else if let g = o as? UILayoutGuide, let owner = g._owner, g._kind == .frame {
                if !isVariable(owner) { pin(owner) }
                let r = fixedRect(g, in: root) ?? .zero
                s.add([(x, 1)], -r.minX, 0, 1000); s.add([(y, 1)], -r.minY, 0, 1000)
                s.add([(w, 1)], -r.width, 0, 1000); s.add([(h, 1)], -r.height, 0, 1000)
            } else if let g = o as? UILayoutGuide, let owner = g._owner, g._kind != .plain {
                let ox = s.variables(owner)
                if isVariable(owner), !participants.contains(where: { $0 === owner }) { participants.append(owner) }
                if !isVariable(owner) { pin(owner) }
                let m = g._kind == .margins ? owner._effectiveMargins : owner.safeAreaInsets
                s.add([(x, 1), (ox.0, -1)], -m.left, 0, 1000); s.add([(y, 1), (ox.1, -1)], -m.top, 0, 1000)
                s.add([(w, 1), (ox.2, -1)], m.left + m.right, 0, 1000); s.add([(h, 1), (ox.3, -1)], m.top + m.bottom, 0, 1000)
            }
        }
        for c in constraints {
            guard let a = c.firstItem else { continue }
            var t = terms(s, a, c.firstAttribute)
            if let b = c.secondItem, c.secondAttribute != .notAnAttribute {
                t += terms(s, b, c.secondAttribute).map { ($0.0, -$0.1 * Double(c.multiplier)) }
            }
            s.add(t, -Double(c.constant), Int32(c.relation.rawValue), c.priority.rawValue)
        }
        // Weak preferences keep unconstrained positions where they are.
        for o in participants {
            let (x, y, _, _) = s.variables(o)
            if let v = o as? UIView, let r = fixedRect(v, in: root) {
                s.add([(x, 1)], -r.minX, 0, 1); s.add([(y, 1)], -r.minY, 0, 1)
            }
        }
        return s
    }

    /// Every active constraint installed in the tree and in the root's ancestors.
    static func collect(_ root: UIView) -> [NSLayoutConstraint] {
        var out: [NSLayoutConstraint] = []
        var seen = Set<ObjectIdentifier>()
        for v in root._allViews() + root._ancestorsAndSelf().dropFirst() {
            for c in v._constraints where c._active && seen.insert(ObjectIdentifier(c)).inserted {
                // Only constraints that move something inside the root.
                if let f = c._firstView, f.isDescendant(of: root) || (c._secondView?.isDescendant(of: root) ?? false) { out.append(c) }
            }
        }
        return out
    }

    static func layoutSubviews(of view: UIView) {
        guard view.subviews.contains(where: { !$0.translatesAutoresizingMaskIntoConstraints }) else { return }
        guard var s = solve(for: view) else { return }
        // Text that wraps is measured again at the width it was given.
        var widths: [ObjectIdentifier: CGFloat] = [:]
        for sub in view._allViews().dropFirst() where !sub.translatesAutoresizingMaskIntoConstraints && sub._heightDependsOnWidth {
            if let v = s.vars[ObjectIdentifier(sub)] { widths[ObjectIdentifier(sub)] = s.value(v.2) }
        }
        if !widths.isEmpty {
            for sub in view._allViews() { if let w = widths[ObjectIdentifier(sub)] { sub._layoutWidth = w } }
            if let again = solve(for: view) { s = again }
            for sub in view._allViews() { sub._layoutWidth = nil }
        }
        for sub in view.subviews where !sub.translatesAutoresizingMaskIntoConstraints {
            guard let v = s.vars[ObjectIdentifier(sub)] else { continue }
            let r = CGRect(x: s.value(v.0), y: s.value(v.1), width: max(0, s.value(v.2)), height: max(0, s.value(v.3)))
            sub.frame = CGRect(x: r.minX.rounded(toScale: 3), y: r.minY.rounded(toScale: 3),
                               width: r.width.rounded(toScale: 3), height: r.height.rounded(toScale: 3))
        }
        if let scroll = view as? UIScrollView, let v = s.vars[ObjectIdentifier(scroll.contentLayoutGuide)] {
            let size = CGSize(width: s.value(v.2), height: s.value(v.3))
            if size != scroll.contentSize { scroll.contentSize = size }
        }
        for g in view.layoutGuides {
            if let v = s.vars[ObjectIdentifier(g)] {
                guideFrames[ObjectIdentifier(g)] = CGRect(x: s.value(v.0), y: s.value(v.1), width: s.value(v.2), height: s.value(v.3))
            }
        }
    }

    static func fittingSize(of view: UIView, target: CGSize) -> CGSize {
        view.sizeThatFits(target)
    }

    static func isAmbiguous(_ view: UIView) -> Bool {
        guard !view.translatesAutoresizingMaskIntoConstraints, let parent = view.superview,
              let s = solve(for: parent), let v = s.vars[ObjectIdentifier(view)] else { return false }
        return [v.0, v.1, v.2, v.3].contains { uik_solver_ambiguous(s.solver, $0) != 0 }
    }
}

extension CGFloat {
    func rounded(toScale scale: CGFloat) -> CGFloat { (self * scale).rounded() / scale }
}

