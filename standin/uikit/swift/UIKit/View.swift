// Responders and views. Each view's drawn state lives in its toolkit node; the node knows its
// view as its owner, so the core's calls land on the view's own (possibly overridden) members.
import UIKitCore

@MainActor
open class UIResponder {
    public init() {
        uik_object_born(Unmanaged.passUnretained(self).toOpaque())
        MemberTables.installOnce()
    }
    deinit { uik_object_died(Unmanaged.passUnretained(self).toOpaque()) }

    open var next: UIResponder? { nil }
    open var canBecomeFirstResponder: Bool { false }
    open var isFirstResponder: Bool { UIResponder._first === self }
    static weak var _first: UIResponder?

    @discardableResult open func becomeFirstResponder() -> Bool {
        guard canBecomeFirstResponder else { return false }
        if let old = UIResponder._first, old !== self { _ = old.resignFirstResponder() }
        UIResponder._first = self
        return true
    }
    @discardableResult open func resignFirstResponder() -> Bool {
        if UIResponder._first === self { UIResponder._first = nil }
        return true
    }

    open func touchesBegan(_ touches: Set<UITouch>, with event: UIEvent?) { next?.touchesBegan(touches, with: event) }
    open func touchesMoved(_ touches: Set<UITouch>, with event: UIEvent?) { next?.touchesMoved(touches, with: event) }
    open func touchesEnded(_ touches: Set<UITouch>, with event: UIEvent?) { next?.touchesEnded(touches, with: event) }
    open func touchesCancelled(_ touches: Set<UITouch>, with event: UIEvent?) { next?.touchesCancelled(touches, with: event) }
}

@MainActor
public final class UITouch: Hashable {
    public enum Phase: Int, Sendable { case began, moved, stationary, ended, cancelled }
    public internal(set) var phase: Phase = .began
    public internal(set) var timestamp: TimeInterval = 0
    public internal(set) weak var view: UIView?
    public internal(set) weak var window: UIWindow?
    public internal(set) var tapCount = 1
    var windowPoint = CGPoint.zero
    var previousWindowPoint = CGPoint.zero
    var _finger = 0

    public func location(in view: UIView?) -> CGPoint {
        guard let view else { return windowPoint }
        return view.convert(windowPoint, from: nil)
    }
    public func previousLocation(in view: UIView?) -> CGPoint {
        guard let view else { return previousWindowPoint }
        return view.convert(previousWindowPoint, from: nil)
    }
    public nonisolated static func == (a: UITouch, b: UITouch) -> Bool { a === b }
    public nonisolated func hash(into h: inout Hasher) { h.combine(ObjectIdentifier(self)) }
}

@MainActor
public class UIEvent {
    public let allTouches: Set<UITouch>?
    public let timestamp: TimeInterval
    /// The touch this event is about.
    let _changed: UITouch?
    init(touches: Set<UITouch>, timestamp: TimeInterval, changed: UITouch? = nil) {
        allTouches = touches
        self.timestamp = timestamp
        _changed = changed
    }
}

public struct UIViewAutoresizing: OptionSet, Sendable {
    public let rawValue: UInt
    public init(rawValue: UInt) { self.rawValue = rawValue }
    public static let flexibleLeftMargin = UIViewAutoresizing(rawValue: 1)
    public static let flexibleWidth = UIViewAutoresizing(rawValue: 2)
    public static let flexibleRightMargin = UIViewAutoresizing(rawValue: 4)
    public static let flexibleTopMargin = UIViewAutoresizing(rawValue: 8)
    public static let flexibleHeight = UIViewAutoresizing(rawValue: 16)
    public static let flexibleBottomMargin = UIViewAutoresizing(rawValue: 32)
}

@MainActor
open class UIView: UIResponder {
    public typealias AutoresizingMask = UIViewAutoresizing
    public enum ContentMode: Int, Sendable { case scaleToFill, scaleAspectFit, scaleAspectFill, redraw, center, top, bottom, left, right }
    public static let noIntrinsicMetric: CGFloat = -1
    public static let layoutFittingCompressedSize = CGSize(width: 0, height: 0)
    public static let layoutFittingExpandedSize = CGSize(width: 10000, height: 10000)

    /// The toolkit node holding this view's drawn state.
    public let _node: OpaquePointer
    public private(set) var subviews: [UIView] = []
    public private(set) weak var superview: UIView?
    weak var _viewController: UIViewController?
    var _needsLayout = true
    var _constraints: [NSLayoutConstraint] = []
    var _tint: UIColor?
    var _isAccessibilityElement: Bool?
    /// Set while a layout pass measures wrapped text at a solved width.
    var _layoutWidth: CGFloat?
    var _heightDependsOnWidth: Bool { false }

    public init(frame: CGRect) {
        _node = uik_node_create(Int32(Self._kind(of: Self.self).rawValue), nil)!
        super.init()
        uik_node_set_owner(_node, Unmanaged.passUnretained(self).toOpaque())
        uik_node_set_frame(_node, uik_rect(x: frame.minX, y: frame.minY, width: frame.width, height: frame.height))
        _didCreate()
    }
    public convenience override init() { self.init(frame: .zero) }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }
    deinit { uik_node_destroy(_node) }

    class func _kind(of type: AnyClass) -> uik_kind { UIK_KIND_VIEW }
    func _didCreate() {}

    open override var next: UIResponder? { _viewController ?? superview }
    open class var layerClass: AnyClass { CALayer.self }
    public private(set) lazy var layer: CALayer = CALayer(_node: _node)

    // --- geometry --------------------------------------------------------------------------------
    open var frame: CGRect {
        get { let r = uik_node_frame(_node); return CGRect(x: r.x, y: r.y, width: r.width, height: r.height) }
        set {
            let old = frame
            uik_node_set_frame(_node, uik_rect(x: newValue.minX, y: newValue.minY, width: newValue.width, height: newValue.height))
            if old.size != newValue.size { setNeedsLayout(); _resizeSubviews(from: old.size) }
        }
    }
    open var bounds: CGRect {
        get {
            var x = 0.0, y = 0.0
            uik_node_bounds_origin(_node, &x, &y)
            return CGRect(origin: CGPoint(x: x, y: y), size: frame.size)
        }
        set {
            uik_node_set_bounds_origin(_node, newValue.minX, newValue.minY)
            if newValue.size != frame.size {
                let c = center
                frame = CGRect(x: c.x - newValue.width / 2, y: c.y - newValue.height / 2, width: newValue.width, height: newValue.height)
            }
        }
    }
    open var center: CGPoint {
        get { CGPoint(x: frame.midX, y: frame.midY) }
        set { let f = frame; frame = CGRect(x: newValue.x - f.width / 2, y: newValue.y - f.height / 2, width: f.width, height: f.height) }
    }
    open var transform: CGAffineTransform = .identity
    open var autoresizingMask: UIViewAutoresizing = []
    open var contentMode: ContentMode = .scaleToFill

    func _resizeSubviews(from old: CGSize) {
        let new = frame.size
        for s in subviews where s.translatesAutoresizingMaskIntoConstraints && !s.autoresizingMask.isEmpty {
            var f = s.frame
            let m = s.autoresizingMask
            let dw = new.width - old.width, dh = new.height - old.height
            if m.contains(.flexibleWidth) { f.size.width += dw } else if m.contains(.flexibleLeftMargin) { f.origin.x += dw }
            if m.contains(.flexibleHeight) { f.size.height += dh } else if m.contains(.flexibleTopMargin) { f.origin.y += dh }
            s.frame = f
        }
    }

    // --- appearance ------------------------------------------------------------------------------
    open var backgroundColor: UIColor? {
        didSet { uik_node_set_background(_node, (backgroundColor ?? .clear).core) }
    }
    open var alpha: CGFloat {
        get { uik_node_alpha(_node) }
        set { uik_node_set_alpha(_node, newValue) }
    }
    open var isHidden: Bool {
        get { uik_node_hidden(_node) != 0 }
        set {
            guard newValue != isHidden else { return }
            uik_node_set_hidden(_node, newValue ? 1 : 0)
            superview?.setNeedsLayout()
        }
    }
    open var isOpaque = true
    open var clipsToBounds: Bool = false { didSet { uik_node_set_clips(_node, clipsToBounds ? 1 : 0) } }
    open var tag = 0
    open var isUserInteractionEnabled: Bool {
        get { uik_node_interaction(_node) != 0 }
        set { uik_node_set_interaction(_node, newValue ? 1 : 0) }
    }
    open var isMultipleTouchEnabled = false
    open var isExclusiveTouch = false
    open var tintColor: UIColor! {
        get { _tint ?? superview?.tintColor ?? .systemBlue }
        set { _tint = newValue; _tintDidChangeTree() }
    }
    open var tintAdjustmentMode = 0
    open func tintColorDidChange() {}
    func _tintDidChangeTree() {
        uik_node_set_tint(_node, tintColor.core)
        tintColorDidChange()
        for s in subviews where s._tint == nil { s._tintDidChangeTree() }
    }
    /// The device turned light or dark while the app runs: the colours this view and its subviews
    /// gave the core are resolved again for the new appearance.
    func _appearanceChanged() {
        if let backgroundColor { uik_node_set_background(_node, backgroundColor.core) }
        uik_node_set_tint(_node, tintColor.core)
        _resolveColors()
        for s in subviews { s._appearanceChanged() }
    }
    /// The colours a kind of view keeps beyond its background and tint (a label's text).
    func _resolveColors() {}
    open var overrideUserInterfaceStyle: UIUserInterfaceStyle = .unspecified
    open var traitCollection: UITraitCollection { UITraitCollection.current }

    // --- hierarchy -------------------------------------------------------------------------------
    open var window: UIWindow? {
        var v: UIView? = self
        while let c = v {
            if let w = c as? UIWindow { return w }
            v = c.superview
        }
        return nil
    }

    open func addSubview(_ view: UIView) { insertSubview(view, at: subviews.count) }

    open func insertSubview(_ view: UIView, at index: Int) {
        guard view !== self else { return }
        let oldWindow = view.window
        if view.superview === self, let i = subviews.firstIndex(where: { $0 === view }) { subviews.remove(at: i) }
        else { view._detach() }
        let at = max(0, min(index, subviews.count))
        view.willMove(toSuperview: self)
        subviews.insert(view, at: at)
        view.superview = self
        uik_node_add(_node, view._node, at)
        if view._tint == nil { view._tintDidChangeTree() }
        view.didMoveToSuperview()
        if view.window !== oldWindow { view._didMoveWindow() }
        didAddSubview(view)
        setNeedsLayout()
    }
    open func insertSubview(_ view: UIView, belowSubview sibling: UIView) {
        insertSubview(view, at: subviews.firstIndex(where: { $0 === sibling }) ?? 0)
    }
    open func insertSubview(_ view: UIView, aboveSubview sibling: UIView) {
        insertSubview(view, at: (subviews.firstIndex(where: { $0 === sibling }) ?? subviews.count - 1) + 1)
    }
    open func bringSubviewToFront(_ view: UIView) { if view.superview === self { insertSubview(view, at: subviews.count) } }
    open func sendSubviewToBack(_ view: UIView) { if view.superview === self { insertSubview(view, at: 0) } }

    func _detach() {
        guard let parent = superview else { return }
        if let i = parent.subviews.firstIndex(where: { $0 === self }) { parent.subviews.remove(at: i) }
        superview = nil
        uik_node_remove(_node)
        parent.setNeedsLayout()
    }

    open func removeFromSuperview() {
        guard let parent = superview else { return }
        let hadWindow = window != nil
        parent.willRemoveSubview(self)
        willMove(toSuperview: nil)
        // Constraints that reach outside the removed tree go with it.
        let inside = Set(_allViews().map(ObjectIdentifier.init))
        for v in parent._ancestorsAndSelf() {
            v._constraints.removeAll { c in
                let a = c._firstView.map { inside.contains(ObjectIdentifier($0)) } ?? false
                let b = c._secondView.map { inside.contains(ObjectIdentifier($0)) } ?? false
                if a != b { c._active = false; return true }
                return false
            }
        }
        _detach()
        didMoveToSuperview()
        if hadWindow { _didMoveWindow() }
    }

    func _didMoveWindow() {
        didMoveToWindow()
        for s in subviews { s._didMoveWindow() }
    }

    open func willMove(toSuperview newSuperview: UIView?) {}
    open func didMoveToSuperview() {}
    open func willMove(toWindow newWindow: UIWindow?) {}
    open func didMoveToWindow() {}
    open func didAddSubview(_ subview: UIView) {}
    open func willRemoveSubview(_ subview: UIView) {}

    public func isDescendant(of view: UIView) -> Bool {
        var v: UIView? = self
        while let c = v {
            if c === view { return true }
            v = c.superview
        }
        return false
    }
    open func viewWithTag(_ tag: Int) -> UIView? {
        if self.tag == tag { return self }
        for s in subviews { if let f = s.viewWithTag(tag) { return f } }
        return nil
    }
    func _allViews() -> [UIView] { [self] + subviews.flatMap { $0._allViews() } }
    func _ancestorsAndSelf() -> [UIView] {
        var out: [UIView] = []
        var v: UIView? = self
        while let c = v { out.append(c); v = c.superview }
        return out
    }

    // --- layout ----------------------------------------------------------------------------------
    open func setNeedsLayout() {
        _needsLayout = true
        uik_wake()
    }
    open func layoutIfNeeded() {
        // From the top of the tree, so constraints reaching up see laid-out ancestors.
        _ancestorsAndSelf().last?._layoutTree()
    }
    func _layoutTree() {
        if _needsLayout {
            _needsLayout = false
            layoutSubviews()
            _viewController?.viewDidLayoutSubviews()
        }
        for s in subviews { s._layoutTree() }
    }
    open func layoutSubviews() { LayoutEngine.layoutSubviews(of: self) }
    open func setNeedsDisplay() { uik_set_needs_display() }
    open func setNeedsDisplay(_ rect: CGRect) { uik_set_needs_display() }
    open func setNeedsUpdateConstraints() { setNeedsLayout() }
    open func updateConstraintsIfNeeded() {}
    open func updateConstraints() {}

    open var intrinsicContentSize: CGSize { CGSize(width: UIView.noIntrinsicMetric, height: UIView.noIntrinsicMetric) }
    open func invalidateIntrinsicContentSize() { superview?.setNeedsLayout(); setNeedsLayout() }
    open func sizeThatFits(_ size: CGSize) -> CGSize {
        let i = intrinsicContentSize
        if i.width >= 0 || i.height >= 0 { return CGSize(width: max(0, i.width), height: max(0, i.height)) }
        return bounds.size
    }
    open func sizeToFit() {
        let s = sizeThatFits(CGSize(width: CGFloat.greatestFiniteMagnitude, height: CGFloat.greatestFiniteMagnitude))
        frame = CGRect(origin: frame.origin, size: s)
    }
    open func systemLayoutSizeFitting(_ target: CGSize) -> CGSize { LayoutEngine.fittingSize(of: self, target: target) }
    open func systemLayoutSizeFitting(_ target: CGSize, withHorizontalFittingPriority h: UILayoutPriority,
                                      verticalFittingPriority v: UILayoutPriority) -> CGSize {
        LayoutEngine.fittingSize(of: self, target: target)
    }

    open var translatesAutoresizingMaskIntoConstraints = true { didSet { superview?.setNeedsLayout() } }
    open var constraints: [NSLayoutConstraint] { _constraints }
    open func addConstraint(_ c: NSLayoutConstraint) { c.isActive = true }
    open func addConstraints(_ cs: [NSLayoutConstraint]) { NSLayoutConstraint.activate(cs) }
    open func removeConstraint(_ c: NSLayoutConstraint) { c.isActive = false }
    open func removeConstraints(_ cs: [NSLayoutConstraint]) { NSLayoutConstraint.deactivate(cs) }

    var _hugging: [UILayoutPriority] = [UILayoutPriority(250), UILayoutPriority(250)]
    var _compression: [UILayoutPriority] = [UILayoutPriority(750), UILayoutPriority(750)]
    open func contentHuggingPriority(for axis: NSLayoutConstraint.Axis) -> UILayoutPriority { _hugging[axis.rawValue] }
    open func setContentHuggingPriority(_ p: UILayoutPriority, for axis: NSLayoutConstraint.Axis) { _hugging[axis.rawValue] = p }
    open func contentCompressionResistancePriority(for axis: NSLayoutConstraint.Axis) -> UILayoutPriority { _compression[axis.rawValue] }
    open func setContentCompressionResistancePriority(_ p: UILayoutPriority, for axis: NSLayoutConstraint.Axis) { _compression[axis.rawValue] = p }

    open var layoutMargins = UIEdgeInsets(top: 8, left: 8, bottom: 8, right: 8) { didSet { setNeedsLayout() } }
    open var directionalLayoutMargins: NSDirectionalEdgeInsets {
        get { NSDirectionalEdgeInsets(top: layoutMargins.top, leading: layoutMargins.left, bottom: layoutMargins.bottom, trailing: layoutMargins.right) }
        set { layoutMargins = UIEdgeInsets(top: newValue.top, left: newValue.leading, bottom: newValue.bottom, right: newValue.trailing) }
    }
    open var preservesSuperviewLayoutMargins = false
    open var insetsLayoutMarginsFromSafeArea = true
    /// Margins as laid out: a controller's root view gets the system's 16 (20 in landscape) sides.
    var _effectiveMargins: UIEdgeInsets {
        var m = layoutMargins
        if _viewController != nil {
            let side: CGFloat = frame.width > 500 ? 20 : 16
            m.left = max(m.left, side); m.right = max(m.right, side)
        }
        if insetsLayoutMarginsFromSafeArea {
            let s = safeAreaInsets
            m.top += s.top; m.bottom += s.bottom; m.left += s.left; m.right += s.right
        }
        return m
    }
    var _safeAreaOverride: UIEdgeInsets?
    open var safeAreaInsets: UIEdgeInsets {
        if let o = _safeAreaOverride { return o }
        guard let parent = superview else { return .zero }
        let p = parent.safeAreaInsets
        let f = frame, b = parent.bounds
        return UIEdgeInsets(top: max(0, p.top - (f.minY - b.minY)), left: max(0, p.left - (f.minX - b.minX)),
                            bottom: max(0, p.bottom - (b.maxY - f.maxY)), right: max(0, p.right - (b.maxX - f.maxX)))
    }
    open func safeAreaInsetsDidChange() {}
    open func layoutMarginsDidChange() {}

    public private(set) lazy var layoutMarginsGuide: UILayoutGuide = {
        let g = UILayoutGuide(); g._owner = self; g._kind = .margins; return g
    }()
    public private(set) lazy var safeAreaLayoutGuide: UILayoutGuide = {
        let g = UILayoutGuide(); g._owner = self; g._kind = .safeArea; return g
    }()
    public private(set) lazy var readableContentGuide: UILayoutGuide = layoutMarginsGuide
    public private(set) var layoutGuides: [UILayoutGuide] = []
    open func addLayoutGuide(_ g: UILayoutGuide) { g._owner = self; layoutGuides.append(g) }
    open func removeLayoutGuide(_ g: UILayoutGuide) { layoutGuides.removeAll { $0 === g } }

    public var leadingAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .leading) }
    public var trailingAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .trailing) }
    public var leftAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .left) }
    public var rightAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .right) }
    public var centerXAnchor: NSLayoutXAxisAnchor { NSLayoutXAxisAnchor(self, .centerX) }
    public var topAnchor: NSLayoutYAxisAnchor { NSLayoutYAxisAnchor(self, .top) }
    public var bottomAnchor: NSLayoutYAxisAnchor { NSLayoutYAxisAnchor(self, .bottom) }
    public var centerYAnchor: NSLayoutYAxisAnchor { NSLayoutYAxisAnchor(self, .centerY) }
    public var firstBaselineAnchor: NSLayoutYAxisAnchor { NSLayoutYAxisAnchor(self, .bottom) }
    public var lastBaselineAnchor: NSLayoutYAxisAnchor { NSLayoutYAxisAnchor(self, .bottom) }
    public var widthAnchor: NSLayoutDimension { NSLayoutDimension(self, .width) }
    public var heightAnchor: NSLayoutDimension { NSLayoutDimension(self, .height) }

    public var hasAmbiguousLayout: Bool { LayoutEngine.isAmbiguous(self) }

    // --- hit testing and coordinates ------------------------------------------------------------
    open func point(inside point: CGPoint, with event: UIEvent?) -> Bool { bounds.contains(point) }
    open func hitTest(_ point: CGPoint, with event: UIEvent?) -> UIView? {
        guard !isHidden, isUserInteractionEnabled, alpha > 0.01, self.point(inside: point, with: event) else { return nil }
        for s in subviews.reversed() {
            if let hit = s.hitTest(convert(point, to: s), with: event) { return hit }
        }
        return self
    }
    /// A point in window coordinates from this view's.
    func _toWindow(_ p: CGPoint) -> CGPoint {
        var q = p
        var v: UIView? = self
        while let c = v, !(c is UIWindow) {
            let b = c.bounds, f = c.frame
            q = CGPoint(x: q.x - b.minX + f.minX, y: q.y - b.minY + f.minY)
            v = c.superview
        }
        return q
    }
    open func convert(_ point: CGPoint, to view: UIView?) -> CGPoint {
        let w = _toWindow(point)
        guard let view else { return w }
        let o = view._toWindow(.zero)
        return CGPoint(x: w.x - o.x, y: w.y - o.y)
    }
    open func convert(_ point: CGPoint, from view: UIView?) -> CGPoint {
        let w = view?._toWindow(point) ?? point
        let o = _toWindow(.zero)
        return CGPoint(x: w.x - o.x, y: w.y - o.y)
    }
    open func convert(_ rect: CGRect, to view: UIView?) -> CGRect { CGRect(origin: convert(rect.origin, to: view), size: rect.size) }
    open func convert(_ rect: CGRect, from view: UIView?) -> CGRect { CGRect(origin: convert(rect.origin, from: view), size: rect.size) }

    // --- drawing ---------------------------------------------------------------------------------
    open func draw(_ rect: CGRect) {}

    // --- accessibility ---------------------------------------------------------------------------
    open var isAccessibilityElement: Bool {
        get { _isAccessibilityElement ?? _defaultAccessibilityElement }
        set { _isAccessibilityElement = newValue; _updateAccessibility() }
    }
    var _defaultAccessibilityElement: Bool { false }
    var _accessibilityLabel: String?
    open var accessibilityLabel: String? {
        get { _accessibilityLabel ?? _defaultAccessibilityLabel }
        set { _accessibilityLabel = newValue; _updateAccessibility() }
    }
    var _defaultAccessibilityLabel: String? { nil }
    var _accessibilityValue: String?
    open var accessibilityValue: String? {
        get { _accessibilityValue ?? _defaultAccessibilityValue }
        set { _accessibilityValue = newValue; _updateAccessibility() }
    }
    var _defaultAccessibilityValue: String? { nil }
    open var accessibilityHint: String?
    open var accessibilityIdentifier: String? { didSet { _updateAccessibility() } }
    var _accessibilityTraits: UIAccessibilityTraits?
    open var accessibilityTraits: UIAccessibilityTraits {
        get { _accessibilityTraits ?? _defaultAccessibilityTraits }
        set { _accessibilityTraits = newValue; _updateAccessibility() }
    }
    var _defaultAccessibilityTraits: UIAccessibilityTraits { [] }
    open var accessibilityElementsHidden = false
    /// The elements a container view shows to assistive technologies in its place (views or
    /// UIAccessibilityElement objects); nil for its subviews.
    open var accessibilityElements: [Any]?
    open func accessibilityElementCount() -> Int { accessibilityElements?.count ?? 0 }
    open func accessibilityElement(at index: Int) -> Any? {
        guard let list = accessibilityElements, index >= 0, index < list.count else { return nil }
        return list[index]
    }
    func _updateAccessibility() {
        uik_node_set_accessibility(_node, isAccessibilityElement ? 1 : 0, accessibilityLabel ?? "", accessibilityValue ?? "",
                                   accessibilityIdentifier ?? "", accessibilityTraits.rawValue)
    }

    // --- gestures --------------------------------------------------------------------------------
    public internal(set) var gestureRecognizers: [UIGestureRecognizer]? = nil
    open func addGestureRecognizer(_ g: UIGestureRecognizer) {
        g.view = self
        gestureRecognizers = (gestureRecognizers ?? []) + [g]
    }
    open func removeGestureRecognizer(_ g: UIGestureRecognizer) {
        gestureRecognizers?.removeAll { $0 === g }
        g.view = nil
    }

    // --- animation: end states at once, completions on the next turn -----------------------------
    public static func animate(withDuration duration: TimeInterval, animations: @escaping () -> Void) {
        animate(withDuration: duration, delay: 0, options: [], animations: animations, completion: nil)
    }
    public static func animate(withDuration duration: TimeInterval, animations: @escaping () -> Void, completion: ((Bool) -> Void)?) {
        animate(withDuration: duration, delay: 0, options: [], animations: animations, completion: completion)
    }
    public static func animate(withDuration duration: TimeInterval, delay: TimeInterval, options: AnimationOptions = [],
                               animations: @escaping () -> Void, completion: ((Bool) -> Void)? = nil) {
        animations()
        if let completion { DispatchQueue.main.async { completion(true) } }
    }
    public static func animate(withDuration duration: TimeInterval, delay: TimeInterval, usingSpringWithDamping: CGFloat,
                               initialSpringVelocity: CGFloat, options: AnimationOptions = [],
                               animations: @escaping () -> Void, completion: ((Bool) -> Void)? = nil) {
        animate(withDuration: duration, delay: delay, options: options, animations: animations, completion: completion)
    }
    public static func performWithoutAnimation(_ actions: () -> Void) {
        withoutActuallyEscaping(actions) { body in
            let box = _ClosureBox(body)
            uik_without_animation({ p in Unmanaged<_ClosureBox>.fromOpaque(p!).takeUnretainedValue().body() },
                                  Unmanaged.passUnretained(box).toOpaque())
        }
    }
    public static func transition(with view: UIView, duration: TimeInterval, options: AnimationOptions = [],
                                  animations: (() -> Void)?, completion: ((Bool) -> Void)? = nil) {
        animations?()
        if let completion { DispatchQueue.main.async { completion(true) } }
    }
    public static var areAnimationsEnabled: Bool { uik_animations_enabled() != 0 }
    public struct AnimationOptions: OptionSet, Sendable {
        public let rawValue: UInt
        public init(rawValue: UInt) { self.rawValue = rawValue }
        public static let curveEaseInOut = AnimationOptions([])
        public static let curveEaseIn = AnimationOptions(rawValue: 1 << 16)
        public static let curveEaseOut = AnimationOptions(rawValue: 2 << 16)
        public static let curveLinear = AnimationOptions(rawValue: 3 << 16)
        public static let allowUserInteraction = AnimationOptions(rawValue: 1 << 1)
        public static let beginFromCurrentState = AnimationOptions(rawValue: 1 << 2)
        public static let transitionCrossDissolve = AnimationOptions(rawValue: 5 << 20)
    }
}

public struct UILayoutPriority: RawRepresentable, Comparable, Hashable, Sendable, ExpressibleByFloatLiteral, ExpressibleByIntegerLiteral {
    public var rawValue: Float
    public init(rawValue: Float) { self.rawValue = rawValue }
    public init(_ v: Float) { rawValue = v }
    public init(floatLiteral v: Float) { rawValue = v }
    public init(integerLiteral v: Int) { rawValue = Float(v) }
    public static let required = UILayoutPriority(1000)
    public static let defaultHigh = UILayoutPriority(750)
    public static let defaultLow = UILayoutPriority(250)
    public static let fittingSizeLevel = UILayoutPriority(50)
    public static let dragThatCanResizeScene = UILayoutPriority(510)
    public static func < (a: UILayoutPriority, b: UILayoutPriority) -> Bool { a.rawValue < b.rawValue }
    public static func + (a: UILayoutPriority, b: Float) -> UILayoutPriority { UILayoutPriority(a.rawValue + b) }
    public static func - (a: UILayoutPriority, b: Float) -> UILayoutPriority { UILayoutPriority(a.rawValue - b) }
}

final class _ClosureBox {
    let body: () -> Void
    init(_ body: @escaping () -> Void) { self.body = body }
}

/// An accessibility element that is no view: a part of its container that assistive technologies
/// reach on its own, placed by its frame in screen coordinates.
@MainActor
open class UIAccessibilityElement {
    public weak var accessibilityContainer: AnyObject?
    open var isAccessibilityElement = true
    open var accessibilityLabel: String?
    open var accessibilityValue: String?
    open var accessibilityHint: String?
    open var accessibilityIdentifier: String?
    open var accessibilityTraits: UIAccessibilityTraits = []
    var _accessibilityFrame: CGRect = .zero
    var _frameInContainer: CGRect?
    /// In screen coordinates. Given in the container's space, it follows the container as it moves
    /// (a turn of the screen included), as the platform's does.
    open var accessibilityFrame: CGRect {
        get {
            if let r = _frameInContainer, let view = accessibilityContainer as? UIView { return view.convert(r, to: nil) }
            return _accessibilityFrame
        }
        set {
            _accessibilityFrame = newValue
            _frameInContainer = nil
        }
    }
    /// The frame in the container view's coordinates.
    open var accessibilityFrameInContainerSpace: CGRect {
        get { _frameInContainer ?? .zero }
        set { _frameInContainer = newValue }
    }
    public init(accessibilityContainer container: Any) { accessibilityContainer = container as AnyObject }
}
