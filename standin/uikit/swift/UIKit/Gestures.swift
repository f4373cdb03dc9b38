// Gesture recognizers: they see a touch before its view does; a recognized gesture cancels it there.
import UIKitCore

@MainActor
open class UIGestureRecognizer {
    public enum State: Int, Sendable { case possible, began, changed, ended, cancelled, failed
        public static let recognized = State.ended
    }
    public internal(set) weak var view: UIView?
    open var isEnabled = true
    open var cancelsTouchesInView = true
    open var delaysTouchesBegan = false
    open var state: State = .possible
    open weak var delegate: AnyObject?
    var _handlers: [(UIGestureRecognizer) -> Void] = []
    var _recognized: Bool { state == .ended || state == .began || state == .changed }
    var _start = CGPoint.zero
    var _startTime = 0.0
    var _location = CGPoint.zero

    public init() {}
    /// Target and action as a closure: there are no selectors here.
    public convenience init<T: AnyObject>(target: T, action: @escaping (T) -> (UIGestureRecognizer) -> Void) {
        self.init()
        addTarget(target, action: action)
    }
    public convenience init(handler: @escaping (UIGestureRecognizer) -> Void) {
        self.init()
        _handlers.append(handler)
    }
    open func addTarget<T: AnyObject>(_ target: T, action: @escaping (T) -> (UIGestureRecognizer) -> Void) {
        _handlers.append { [weak target] g in if let target { action(target)(g) } }
    }
    open func location(in view: UIView?) -> CGPoint {
        guard let v = view else { return _location }
        return v.convert(_location, from: nil)
    }
    func _fire() { for h in _handlers { h(self) } }
    func _handle(_ touch: UITouch, phase: UITouch.Phase, event: UIEvent) {
        _location = touch.windowPoint
        if phase == .began { _start = touch.windowPoint; _startTime = touch.timestamp; state = .possible }
        _touch(touch, phase: phase)
    }
    func _touch(_ touch: UITouch, phase: UITouch.Phase) {}
    func _reset() { state = .possible }
    var _distance: CGFloat { hypot(_location.x - _start.x, _location.y - _start.y) }

    /// The event's fingers that began in this recognizer's view and were not cancelled, in the order
    /// they went down; a finger lifting is in the event that lifts it, at the point where it left.
    func _fingers(_ event: UIEvent) -> [UITouch] {
        guard let view else { return [] }
        return (event.allTouches ?? []).filter { t in
            t.phase != .cancelled && (t.view.map { $0.isDescendant(of: view) } ?? false)
        }.sorted { $0._finger < $1._finger }
    }
    /// Follows the first two fingers on the view: `update` reads the pair and answers whether it has
    /// moved far enough to begin; a finger lifting ends the gesture, after its last point is read.
    func _followPair(_ event: UIEvent, _ update: (CGPoint, CGPoint) -> Bool) {
        let fingers = _fingers(event)
        let lifted = fingers.count < 2 || fingers.prefix(2).contains { $0.phase == .ended }
        if fingers.count >= 2 {
            let a = fingers[0].windowPoint, b = fingers[1].windowPoint
            _location = CGPoint(x: (a.x + b.x) / 2, y: (a.y + b.y) / 2)
            let far = update(a, b)
            if !lifted {
                switch state {
                case .possible: if far { state = .began; _fire() }
                case .began, .changed: state = .changed; _fire()
                default: break
                }
            }
        }
        if lifted && (state == .began || state == .changed) { state = .ended; _fire() }
    }
}

open class UITapGestureRecognizer: UIGestureRecognizer {
    open var numberOfTapsRequired = 1
    open var numberOfTouchesRequired = 1
    override func _touch(_ touch: UITouch, phase: UITouch.Phase) {
        if phase == .moved && _distance > 10 { state = .failed }
        if phase == .ended && state == .possible && _distance <= 10 { state = .ended; _fire() }
    }
}

open class UILongPressGestureRecognizer: UIGestureRecognizer {
    open var minimumPressDuration: TimeInterval = 0.5
    open var allowableMovement: CGFloat = 10
    override func _touch(_ touch: UITouch, phase: UITouch.Phase) {
        let held = touch.timestamp - _startTime >= minimumPressDuration
        if phase == .moved && _distance > allowableMovement && state == .possible { state = .failed }
        if phase == .moved && held && state == .possible { state = .began; _fire() }
        if phase == .ended && state == .possible && held && _distance <= allowableMovement { state = .began; _fire() }
        if phase == .ended && state == .began { state = .ended; _fire() }
    }
}

open class UIPanGestureRecognizer: UIGestureRecognizer {
    open var minimumNumberOfTouches = 1
    open var maximumNumberOfTouches = Int.max
    open func translation(in view: UIView?) -> CGPoint { CGPoint(x: _location.x - _start.x, y: _location.y - _start.y) }
    open func setTranslation(_ t: CGPoint, in view: UIView?) { _start = CGPoint(x: _location.x - t.x, y: _location.y - t.y) }
    open func velocity(in view: UIView?) -> CGPoint { .zero }
    override func _touch(_ touch: UITouch, phase: UITouch.Phase) {
        if phase == .moved {
            if state == .possible && _distance > 10 { state = .began; _fire() }
            else if state == .began || state == .changed { state = .changed; _fire() }
        }
        if phase == .ended && (state == .began || state == .changed) { state = .ended; _fire() }
    }
}

open class UISwipeGestureRecognizer: UIGestureRecognizer {
    public struct Direction: OptionSet, Sendable {
        public let rawValue: UInt
        public init(rawValue: UInt) { self.rawValue = rawValue }
        public static let right = Direction(rawValue: 1)
        public static let left = Direction(rawValue: 2)
        public static let up = Direction(rawValue: 4)
        public static let down = Direction(rawValue: 8)
    }
    open var direction: Direction = .right
    override func _touch(_ touch: UITouch, phase: UITouch.Phase) {
        guard phase == .ended, state == .possible else { return }
        let dx = _location.x - _start.x, dy = _location.y - _start.y
        let d: Direction = abs(dx) > abs(dy) ? (dx > 0 ? .right : .left) : (dy > 0 ? .down : .up)
        if max(abs(dx), abs(dy)) > 50 && direction.contains(d) { state = .ended; _fire() }
    }
}

open class UIPinchGestureRecognizer: UIGestureRecognizer {
    open var scale: CGFloat = 1
    open var velocity: CGFloat { 0 }
    var _startSpan: CGFloat?
    override func _handle(_ touch: UITouch, phase: UITouch.Phase, event: UIEvent) {
        _followPair(event) { a, b in
            let span = hypot(b.x - a.x, b.y - a.y)
            guard let start = _startSpan, start > 0 else { _startSpan = span; scale = 1; return false }
            scale = span / start
            return abs(span - start) > 8
        }
    }
    override func _reset() { super._reset(); _startSpan = nil }
}

open class UIRotationGestureRecognizer: UIGestureRecognizer {
    /// Radians, clockwise on screen, summed step by step so turns past half a circle add up.
    open var rotation: CGFloat = 0
    open var velocity: CGFloat { 0 }
    var _lastAngle: CGFloat?
    override func _handle(_ touch: UITouch, phase: UITouch.Phase, event: UIEvent) {
        _followPair(event) { a, b in
            let angle = atan2(b.y - a.y, b.x - a.x)
            guard let last = _lastAngle else { _lastAngle = angle; rotation = 0; return false }
            var step = angle - last
            if step > .pi { step -= 2 * .pi }
            if step < -.pi { step += 2 * .pi }
            rotation += step
            _lastAngle = angle
            return abs(rotation) > 0.1
        }
    }
    override func _reset() { super._reset(); _lastAngle = nil }
}

@MainActor
open class UISegmentedControl: UIControl {
    var _titles: [String] = []
    var _buttons: [UIButton] = []
    open var selectedSegmentIndex = -1 { didSet { _refresh() } }
    open var numberOfSegments: Int { _titles.count }
    open var selectedSegmentTintColor: UIColor?
    public convenience init(items: [Any]?) {
        self.init(frame: .zero)
        _titles = (items ?? []).map { "\($0)" }
        _rebuild()
    }
    override func _didCreate() { backgroundColor = .systemFill; layer.cornerRadius = 8 }
    open func insertSegment(withTitle title: String?, at index: Int, animated: Bool) {
        _titles.insert(title ?? "", at: min(index, _titles.count)); _rebuild()
    }
    open func removeAllSegments() { _titles = []; _rebuild() }
    open func setTitle(_ title: String?, forSegmentAt i: Int) { if i < _titles.count { _titles[i] = title ?? ""; _rebuild() } }
    open func titleForSegment(at i: Int) -> String? { i < _titles.count ? _titles[i] : nil }
    func _rebuild() {
        for b in _buttons { b.removeFromSuperview() }
        _buttons = _titles.enumerated().map { i, t in
            let b = UIButton(type: .custom)
            b.setTitle(t, for: .normal)
            b.titleLabel?.font = .systemFont(ofSize: 13, weight: .medium)
            b.layer.cornerRadius = 7
            b.addAction(UIAction { [weak self] _ in
                guard let self, self.selectedSegmentIndex != i else { return }
                self.selectedSegmentIndex = i
                self.sendActions(for: .valueChanged)
            }, for: .touchUpInside)
            addSubview(b)
            return b
        }
        _refresh()
        invalidateIntrinsicContentSize()
    }
    func _refresh() {
        for (i, b) in _buttons.enumerated() {
            b.backgroundColor = i == selectedSegmentIndex ? .systemBackground : nil
            b.setTitleColor(.label, for: .normal)
            b.accessibilityTraits = i == selectedSegmentIndex ? [.button, .selected] : .button
        }
    }
    open override var intrinsicContentSize: CGSize {
        CGSize(width: _buttons.reduce(0) { $0 + $1.intrinsicContentSize.width + 24 }, height: 32)
    }
    open override func layoutSubviews() {
        guard !_buttons.isEmpty else { return }
        let w = (bounds.width - 4) / CGFloat(_buttons.count)
        for (i, b) in _buttons.enumerated() { b.frame = CGRect(x: 2 + CGFloat(i) * w, y: 2, width: w, height: bounds.height - 4) }
    }
    override var _defaultAccessibilityElement: Bool { false }
}

@MainActor
open class UIStepper: UIControl {
    open var value: Double = 0 { didSet { _label() } }
    open var minimumValue: Double = 0
    open var maximumValue: Double = 100
    open var stepValue: Double = 1
    let _minus = UIButton(type: .system), _plus = UIButton(type: .system)
    override func _didCreate() {
        backgroundColor = .systemFill
        layer.cornerRadius = 8
        _minus.setTitle("\u{2212}", for: .normal)
        _plus.setTitle("+", for: .normal)
        _minus.accessibilityLabel = "Decrement"
        _plus.accessibilityLabel = "Increment"
        _minus.addAction(UIAction { [weak self] _ in self?._step(-1) }, for: .touchUpInside)
        _plus.addAction(UIAction { [weak self] _ in self?._step(1) }, for: .touchUpInside)
        addSubview(_minus)
        addSubview(_plus)
    }
    func _step(_ d: Double) {
        let v = min(max(value + d * stepValue, minimumValue), maximumValue)
        if v != value { value = v; sendActions(for: .valueChanged) }
    }
    func _label() { _updateAccessibility() }
    open override var intrinsicContentSize: CGSize { CGSize(width: 94, height: 32) }
    open override func layoutSubviews() {
        _minus.frame = CGRect(x: 0, y: 0, width: bounds.width / 2, height: bounds.height)
        _plus.frame = CGRect(x: bounds.width / 2, y: 0, width: bounds.width / 2, height: bounds.height)
    }
    override var _defaultAccessibilityElement: Bool { false }
}
