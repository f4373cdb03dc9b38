// Labels, images, controls and stacks.
import UIKitCore

@MainActor
open class UILabel: UIView {
    override class func _kind(of type: AnyClass) -> uik_kind { UIK_KIND_LABEL }
    override func _didCreate() {
        isUserInteractionEnabled = false
        _applyFont()
        uik_node_set_text_color(_node, textColor.core)
    }
    override func _resolveColors() { uik_node_set_text_color(_node, (textColor ?? .label).core) }

    open var text: String? {
        didSet {
            uik_node_set_text(_node, text ?? "")
            invalidateIntrinsicContentSize()
            _updateAccessibility()
        }
    }
    /// A line through the text (what SwiftUI's `strikethrough` asks of its label).
    public var _strikethrough = false { didSet { uik_node_set_strikethrough(_node, _strikethrough ? 1 : 0) } }
    open var attributedText: NSAttributedString? {
        get { text.map { NSAttributedString(string: $0) } }
        set { text = newValue?.string }
    }
    open var font: UIFont! = .systemFont(ofSize: 17) { didSet { _applyFont(); invalidateIntrinsicContentSize() } }
    open var textColor: UIColor! = .label { didSet { uik_node_set_text_color(_node, (textColor ?? .label).core) } }
    open var textAlignment: NSTextAlignment = .natural { didSet { uik_node_set_alignment(_node, textAlignment.core) } }
    open var numberOfLines: Int = 1 { didSet { uik_node_set_lines(_node, Int32(numberOfLines)); invalidateIntrinsicContentSize() } }
    open var lineBreakMode: NSLineBreakMode = .byTruncatingTail
    open var adjustsFontSizeToFitWidth = false
    open var adjustsFontForContentSizeCategory = false
    open var minimumScaleFactor: CGFloat = 0
    open var preferredMaxLayoutWidth: CGFloat = 0 { didSet { invalidateIntrinsicContentSize() } }
    open var isEnabled = true
    open var highlightedTextColor: UIColor?
    open var isHighlighted = false

    func _applyFont() { uik_node_set_font(_node, font.pointSize, font.weight.css) }

    override var _heightDependsOnWidth: Bool { numberOfLines != 1 }
    override var _defaultAccessibilityElement: Bool { true }
    override var _defaultAccessibilityLabel: String? { text }
    override var _defaultAccessibilityTraits: UIAccessibilityTraits { .staticText }

    open override var intrinsicContentSize: CGSize {
        let limit = _layoutWidth ?? (preferredMaxLayoutWidth > 0 ? preferredMaxLayoutWidth : 0)
        return _measure(limit)
    }
    /// The last measurement and everything it depended on: layout and inspection ask again and again.
    var _measured: (text: String, size: CGFloat, weight: Int32, lines: Int, limit: CGFloat, result: CGSize)?
    func _measure(_ maxWidth: CGFloat) -> CGSize {
        guard let text, !text.isEmpty else { return .zero }
        let limit = numberOfLines == 1 ? 0 : maxWidth
        let weight = Int32(font.weight.css)
        if let m = _measured, m.text == text, m.size == font.pointSize, m.weight == weight, m.lines == numberOfLines,
           m.limit == limit {
            return m.result
        }
        var w = 0.0, h = 0.0
        uik_text_size(text, font.pointSize, weight, Int32(numberOfLines), limit, &w, &h)
        let result = CGSize(width: w, height: h)
        _measured = (text, font.pointSize, weight, numberOfLines, limit, result)
        return result
    }
    open override func sizeThatFits(_ size: CGSize) -> CGSize {
        let limit = size.width < 100000 ? size.width : 0
        return _measure(limit)
    }
    /// Is the text cut where it is shown (elided, or more lines than fit)?
    public var _isTruncated: Bool { uik_node_text_truncated(_node) != 0 }
}

@MainActor
open class UIImageView: UIView {
    override class func _kind(of type: AnyClass) -> uik_kind { UIK_KIND_IMAGE }
    public convenience init(image: UIImage?) {
        self.init(frame: .zero)
        self.image = image
        _imageChanged()
        if let image { frame.size = image.size }
    }
    override func _didCreate() { isUserInteractionEnabled = false }
    open var image: UIImage? { didSet { _imageChanged() } }
    func _imageChanged() {
        uik_node_set_symbol(_node, image?.symbolName ?? "", Double(image?.pointSize ?? 17))
        invalidateIntrinsicContentSize()
    }
    open var highlightedImage: UIImage?
    open var preferredSymbolConfiguration: UIImage.SymbolConfiguration? {
        didSet { if let c = preferredSymbolConfiguration { image = image?.withConfiguration(c) } }
    }
    open override var intrinsicContentSize: CGSize { image?.size ?? CGSize(width: UIView.noIntrinsicMetric, height: UIView.noIntrinsicMetric) }
    open override func sizeThatFits(_ size: CGSize) -> CGSize { image?.size ?? .zero }
    override var _defaultAccessibilityTraits: UIAccessibilityTraits { .image }
}

public struct UIControlEvents: OptionSet, Hashable, Sendable {
    public let rawValue: UInt
    public init(rawValue: UInt) { self.rawValue = rawValue }
    public static let touchDown = UIControlEvents(rawValue: 1 << 0)
    public static let touchDownRepeat = UIControlEvents(rawValue: 1 << 1)
    public static let touchDragInside = UIControlEvents(rawValue: 1 << 2)
    public static let touchDragOutside = UIControlEvents(rawValue: 1 << 3)
    public static let touchUpInside = UIControlEvents(rawValue: 1 << 6)
    public static let touchUpOutside = UIControlEvents(rawValue: 1 << 7)
    public static let touchCancel = UIControlEvents(rawValue: 1 << 8)
    public static let valueChanged = UIControlEvents(rawValue: 1 << 12)
    public static let primaryActionTriggered = UIControlEvents(rawValue: 1 << 13)
    public static let editingDidBegin = UIControlEvents(rawValue: 1 << 16)
    public static let editingChanged = UIControlEvents(rawValue: 1 << 17)
    public static let editingDidEnd = UIControlEvents(rawValue: 1 << 18)
    public static let editingDidEndOnExit = UIControlEvents(rawValue: 1 << 19)
    public static let allTouchEvents = UIControlEvents(rawValue: 0x0FFF)
    public static let allEvents = UIControlEvents(rawValue: 0xFFFF_FFFF)
}

public struct UIControlState: OptionSet, Hashable, Sendable {
    public let rawValue: UInt
    public init(rawValue: UInt) { self.rawValue = rawValue }
    public static let normal = UIControlState([])
    public static let highlighted = UIControlState(rawValue: 1 << 0)
    public static let disabled = UIControlState(rawValue: 1 << 1)
    public static let selected = UIControlState(rawValue: 1 << 2)
    public static let focused = UIControlState(rawValue: 1 << 3)
}

@MainActor
open class UIAction: UIMenuElement {
    public struct Identifier: Hashable, Sendable {
        public let rawValue: String
        public init(_ rawValue: String) { self.rawValue = rawValue }
        public init(rawValue: String) { self.rawValue = rawValue }
    }
    public let handler: (UIAction) -> Void
    public let identifier: Identifier
    public var image: UIImage?
    public private(set) weak var sender: AnyObject?
    public init(title: String = "", image: UIImage? = nil, identifier: Identifier? = nil, handler: @escaping (UIAction) -> Void) {
        self.handler = handler
        self.identifier = identifier ?? Identifier(UUID().uuidString)
        self.image = image
        super.init(title: title)
    }
    func _perform(from sender: AnyObject) {
        self.sender = sender
        handler(self)
    }
}

@MainActor
open class UIMenuElement {
    public var title: String
    init(title: String) { self.title = title }
}

@MainActor
open class UIMenu: UIMenuElement {
    public let children: [UIMenuElement]
    public init(title: String = "", children: [UIMenuElement] = []) {
        self.children = children
        super.init(title: title)
    }
}

@MainActor
open class UIControl: UIView {
    public typealias Event = UIControlEvents
    public typealias State = UIControlState
    public enum ContentHorizontalAlignment: Int, Sendable { case center, left, right, fill, leading, trailing }
    public enum ContentVerticalAlignment: Int, Sendable { case center, top, bottom, fill }

    var _actions: [(UIAction, UIControlEvents)] = []
    var _targets: [(AnyObject?, (AnyObject) -> Void, UIControlEvents)] = []
    var _tracking = false

    public convenience init(frame: CGRect, primaryAction: UIAction?) {
        self.init(frame: frame)
        if let primaryAction { addAction(primaryAction, for: .primaryActionTriggered) }
    }

    open var isEnabled = true { didSet { uik_node_set_enabled(_node, isEnabled ? 1 : 0); _stateChanged() } }
    open var isSelected = false { didSet { _stateChanged() } }
    open var isHighlighted = false { didSet { _stateChanged() } }
    open var state: UIControlState {
        var s: UIControlState = []
        if isHighlighted { s.insert(.highlighted) }
        if !isEnabled { s.insert(.disabled) }
        if isSelected { s.insert(.selected) }
        return s
    }
    open var isTracking: Bool { _tracking }
    open var contentHorizontalAlignment: ContentHorizontalAlignment = .center
    open var contentVerticalAlignment: ContentVerticalAlignment = .center
    func _stateChanged() { _updateAccessibility() }

    open func addAction(_ action: UIAction, for events: UIControlEvents) { _actions.append((action, events)) }
    open func removeAction(_ action: UIAction, for events: UIControlEvents) { _actions.removeAll { $0.0 === action } }
    open func removeAction(identifiedBy id: UIAction.Identifier, for events: UIControlEvents) { _actions.removeAll { $0.0.identifier == id } }
    /// Target and action as a closure: there are no selectors here.
    open func addTarget<T: AnyObject>(_ target: T, action: @escaping (T) -> () -> Void, for events: UIControlEvents) {
        _targets.append((target, { [weak target] _ in if let target { action(target)() } }, events))
    }
    open func addTarget<T: AnyObject>(_ target: T, action: @escaping (T) -> (UIControl) -> Void, for events: UIControlEvents) {
        _targets.append((target, { [weak target] sender in if let target, let c = sender as? UIControl { action(target)(c) } }, events))
    }

    open func sendActions(for events: UIControlEvents) {
        var all = events
        if events.contains(.touchUpInside) && !(self is UISwitch) && !(self is UISlider) { all.insert(.primaryActionTriggered) }
        if events.contains(.valueChanged) && (self is UISwitch || self is UISlider || self is UISegmentedControl || self is UIStepper) {
            all.insert(.primaryActionTriggered)
        }
        for (action, ev) in _actions where !ev.intersection(all).isEmpty { action._perform(from: self) }
        for (_, call, ev) in _targets where !ev.intersection(all).isEmpty { call(self) }
    }
    open func sendAction(_ action: UIAction) { action._perform(from: self) }

    open func beginTracking(_ touch: UITouch, with event: UIEvent?) -> Bool { true }
    open func continueTracking(_ touch: UITouch, with event: UIEvent?) -> Bool { true }
    open func endTracking(_ touch: UITouch?, with event: UIEvent?) {}
    open func cancelTracking(with event: UIEvent?) {}

    open override func touchesBegan(_ touches: Set<UITouch>, with event: UIEvent?) {
        guard isEnabled, let t = touches.first else { return }
        _tracking = beginTracking(t, with: event)
        isHighlighted = true
        sendActions(for: .touchDown)
    }
    open override func touchesMoved(_ touches: Set<UITouch>, with event: UIEvent?) {
        guard isEnabled, let t = touches.first, _tracking else { return }
        let inside = bounds.insetBy(dx: -70, dy: -70).contains(t.location(in: self))
        isHighlighted = inside
        _tracking = continueTracking(t, with: event)
        sendActions(for: inside ? .touchDragInside : .touchDragOutside)
    }
    open override func touchesEnded(_ touches: Set<UITouch>, with event: UIEvent?) {
        guard isEnabled, let t = touches.first else { return }
        let inside = bounds.insetBy(dx: -70, dy: -70).contains(t.location(in: self))
        isHighlighted = false
        if _tracking { endTracking(t, with: event) }
        _tracking = false
        sendActions(for: inside ? .touchUpInside : .touchUpOutside)
    }
    open override func touchesCancelled(_ touches: Set<UITouch>, with event: UIEvent?) {
        isHighlighted = false
        if _tracking { cancelTracking(with: event) }
        _tracking = false
        sendActions(for: .touchCancel)
    }
    override var _defaultAccessibilityElement: Bool { true }
    override var _defaultAccessibilityTraits: UIAccessibilityTraits { isEnabled ? [] : .notEnabled }
}

@MainActor
open class UIButton: UIControl {
    public enum ButtonType: Int, Sendable { case custom = 0, system, detailDisclosure, infoLight, infoDark, contactAdd, close }

    public struct Configuration: Sendable {
        public enum CornerStyle: Sendable { case dynamic, fixed, small, medium, large, capsule }
        public enum Size: Sendable { case mini, small, medium, large }
        enum Style: Sendable { case plain, tinted, gray, filled, bordered, borderless }
        var style: Style
        public var title: String?
        public var subtitle: String?
        nonisolated(unsafe) public var image: UIImage?
        nonisolated(unsafe) public var baseForegroundColor: UIColor?
        nonisolated(unsafe) public var baseBackgroundColor: UIColor?
        public var cornerStyle: CornerStyle = .dynamic
        public var buttonSize: Size = .medium
        public var imagePadding: CGFloat = 0
        public var imagePlacement: NSDirectionalRectEdge = .leading
        public var titleTextAttributesTransformer: UIConfigurationTextAttributesTransformer?
        public var titleLineBreakMode: NSLineBreakMode = .byTruncatingTail
        public var contentInsets = NSDirectionalEdgeInsets(top: 7, leading: 12, bottom: 7, trailing: 12)
        public var showsActivityIndicator = false
        public static func plain() -> Configuration { Configuration(style: .plain) }
        public static func tinted() -> Configuration { Configuration(style: .tinted) }
        public static func gray() -> Configuration { Configuration(style: .gray) }
        public static func filled() -> Configuration { Configuration(style: .filled) }
        public static func bordered() -> Configuration { Configuration(style: .bordered) }
        public static func borderedTinted() -> Configuration { Configuration(style: .tinted) }
        public static func borderedProminent() -> Configuration { Configuration(style: .filled) }
        public static func borderless() -> Configuration { Configuration(style: .borderless) }
    }

    public let titleLabel: UILabel? = UILabel()
    public let imageView: UIImageView? = UIImageView()
    var _titles: [UInt: String] = [:]
    var _titleColors: [UInt: UIColor] = [:]
    var _images: [UInt: UIImage] = [:]
    var _type = ButtonType.system

    open var configuration: Configuration? { didSet { _refresh() } }

    public convenience init(type: ButtonType) {
        self.init(frame: .zero)
        _type = type
        _refresh()
    }
    public convenience init(configuration: Configuration, primaryAction: UIAction? = nil) {
        self.init(frame: .zero)
        self.configuration = configuration
        _refresh()
        if let primaryAction { addAction(primaryAction, for: .primaryActionTriggered) }
    }
    public convenience init(type: ButtonType = .system, primaryAction: UIAction?) {
        self.init(type: type)
        if let primaryAction {
            setTitle(primaryAction.title, for: .normal)
            addAction(primaryAction, for: .primaryActionTriggered)
        }
    }
    override func _didCreate() {
        addSubview(imageView!)
        addSubview(titleLabel!)
        titleLabel!.textAlignment = .center
        _refresh()
    }

    open func setTitle(_ title: String?, for state: UIControlState) {
        _titles[state.rawValue] = title
        if configuration != nil { configuration?.title = title }
        _refresh()
    }
    open func title(for state: UIControlState) -> String? { _titles[state.rawValue] ?? _titles[0] }
    open var currentTitle: String? { configuration?.title ?? title(for: state) }
    open func setTitleColor(_ color: UIColor?, for state: UIControlState) { _titleColors[state.rawValue] = color; _refresh() }
    open func titleColor(for state: UIControlState) -> UIColor? { _titleColors[state.rawValue] ?? _titleColors[0] }
    open func setImage(_ image: UIImage?, for state: UIControlState) { _images[state.rawValue] = image; _refresh() }
    open func image(for state: UIControlState) -> UIImage? { _images[state.rawValue] ?? _images[0] }
    open var currentImage: UIImage? { configuration?.image ?? image(for: state) }
    open var menu: UIMenu?
    open var showsMenuAsPrimaryAction = false
    open var changesSelectionAsPrimaryAction = false

    override func _stateChanged() { super._stateChanged(); _refresh() }
    open override func tintColorDidChange() { _refresh() }

    var _insets: NSDirectionalEdgeInsets {
        if let c = configuration { return c.contentInsets }
        return .zero
    }

    func _refresh() {
        guard let titleLabel, let imageView else { return }
        let title = currentTitle
        titleLabel.text = title
        imageView.image = currentImage
        var fg: UIColor = titleColor(for: state) ?? (_type == .custom ? .white : tintColor)
        var bg: UIColor? = nil
        if let c = configuration {
            switch c.style {
            case .filled: bg = c.baseBackgroundColor ?? tintColor; fg = c.baseForegroundColor ?? .white
            case .tinted: bg = (c.baseBackgroundColor ?? tintColor).withAlphaComponent(0.15); fg = c.baseForegroundColor ?? tintColor
            case .gray: bg = .systemFill; fg = c.baseForegroundColor ?? tintColor
            default: fg = c.baseForegroundColor ?? tintColor
            }
            let font = UIFont.systemFont(ofSize: 17, weight: c.style == .filled ? .medium : .regular)
            var attributes = AttributeContainer()
            attributes.font = font
            titleLabel.font = c.titleTextAttributesTransformer.map { $0(attributes).font ?? font } ?? font
            titleLabel.lineBreakMode = c.titleLineBreakMode
            let radius: CGFloat = c.cornerStyle == .capsule ? 1000 : c.cornerStyle == .small ? 4 : c.cornerStyle == .large ? 12 : 8
            layer.cornerRadius = radius
        }
        if !isEnabled { fg = fg.withAlphaComponent(0.35) } else if isHighlighted { fg = fg.withAlphaComponent(0.6) }
        if configuration != nil { backgroundColor = bg }
        titleLabel.textColor = fg
        imageView.tintColor = fg
        _updateAccessibility()
        invalidateIntrinsicContentSize()
        setNeedsLayout()
    }

    open override var intrinsicContentSize: CGSize {
        let t = titleLabel?.intrinsicContentSize ?? .zero
        let i = currentImage?.size ?? .zero
        let gap: CGFloat = (t.width > 0 && i.width > 0) ? max(4, configuration?.imagePadding ?? 0) : 0
        let ins = _insets
        let w = t.width + i.width + gap + ins.leading + ins.trailing
        let h = max(t.height, i.height) + ins.top + ins.bottom
        return CGSize(width: w, height: max(h, configuration != nil ? 34.33 : 30))
    }
    open override func sizeThatFits(_ size: CGSize) -> CGSize { intrinsicContentSize }

    open override func layoutSubviews() {
        super.layoutSubviews()
        guard let titleLabel, let imageView else { return }
        let t = titleLabel.intrinsicContentSize
        let i = currentImage?.size ?? .zero
        let gap: CGFloat = (t.width > 0 && i.width > 0) ? max(4, configuration?.imagePadding ?? 0) : 0
        let ins = _insets
        let avail = bounds.width - ins.leading - ins.trailing
        let tw = min(t.width, max(0, avail - i.width - gap))
        let total = i.width + gap + tw
        var x: CGFloat = ins.leading + max(0, (avail - total) / 2)
        if contentHorizontalAlignment == .leading || contentHorizontalAlignment == .left { x = ins.leading }
        // A trailing image comes after the title.
        let trailing = configuration?.imagePlacement == .trailing
        let imageX = trailing ? x + tw + gap : x, titleX = trailing ? x : x + i.width + gap
        imageView.frame = CGRect(x: imageX, y: (bounds.height - i.height) / 2, width: i.width, height: i.height)
        titleLabel.frame = CGRect(x: titleX, y: (bounds.height - t.height) / 2, width: tw, height: t.height)
    }

    override var _defaultAccessibilityLabel: String? { currentTitle }
    override var _defaultAccessibilityTraits: UIAccessibilityTraits { isEnabled ? .button : [.button, .notEnabled] }
}

@MainActor
open class UIStackView: UIView {
    public enum Alignment: Int, Sendable { case fill, leading, firstBaseline, center, trailing, lastBaseline
        public static let top = Alignment.leading
        public static let bottom = Alignment.trailing
    }
    public enum Distribution: Int, Sendable { case fill, fillEqually, fillProportionally, equalSpacing, equalCentering }

    public private(set) var arrangedSubviews: [UIView] = []
    open var axis: NSLayoutConstraint.Axis = .horizontal { didSet { invalidateIntrinsicContentSize() } }
    open var spacing: CGFloat = 0 { didSet { invalidateIntrinsicContentSize() } }
    open var alignment: Alignment = .fill { didSet { setNeedsLayout() } }
    open var distribution: Distribution = .fill { didSet { setNeedsLayout() } }
    open var isLayoutMarginsRelativeArrangement = false { didSet { setNeedsLayout() } }
    var _customSpacing: [ObjectIdentifier: CGFloat] = [:]

    public convenience init(arrangedSubviews views: [UIView]) {
        self.init(frame: .zero)
        for v in views { addArrangedSubview(v) }
    }
    open func addArrangedSubview(_ view: UIView) { insertArrangedSubview(view, at: arrangedSubviews.count) }
    open func insertArrangedSubview(_ view: UIView, at index: Int) {
        arrangedSubviews.removeAll { $0 === view }
        arrangedSubviews.insert(view, at: min(index, arrangedSubviews.count))
        if view.superview !== self { addSubview(view) }
        invalidateIntrinsicContentSize()
    }
    open func removeArrangedSubview(_ view: UIView) {
        arrangedSubviews.removeAll { $0 === view }
        invalidateIntrinsicContentSize()
    }
    open override func willRemoveSubview(_ subview: UIView) { removeArrangedSubview(subview) }
    open func setCustomSpacing(_ spacing: CGFloat, after view: UIView) { _customSpacing[ObjectIdentifier(view)] = spacing; setNeedsLayout() }
    open func customSpacing(after view: UIView) -> CGFloat { _customSpacing[ObjectIdentifier(view)] ?? spacing }

    var _shown: [UIView] { arrangedSubviews.filter { !$0.isHidden } }
    override var _heightDependsOnWidth: Bool { _shown.contains { $0._heightDependsOnWidth } }
    var _margins: UIEdgeInsets { isLayoutMarginsRelativeArrangement ? layoutMargins : .zero }

    func _size(of v: UIView, cross: CGFloat?) -> CGSize {
        if let cross, axis == .vertical, v._heightDependsOnWidth { return v.sizeThatFits(CGSize(width: cross, height: .greatestFiniteMagnitude)) }
        var s = v.translatesAutoresizingMaskIntoConstraints && v.intrinsicContentSize.width < 0 ? v.frame.size : v.intrinsicContentSize
        if s.width < 0 { s.width = 0 }
        if s.height < 0 { s.height = 0 }
        // Explicit width and height constraints on the view win over its content.
        for c in v._constraints where c._active && c.firstItem === v && c.secondItem == nil && c.relation == .equal {
            if c.firstAttribute == .width { s.width = c.constant }
            if c.firstAttribute == .height { s.height = c.constant }
        }
        return s
    }

    func _fitting(cross: CGFloat?) -> CGSize {
        let views = _shown
        let m = _margins
        var main: CGFloat = 0, other: CGFloat = 0
        for (i, v) in views.enumerated() {
            let s = _size(of: v, cross: cross.map { $0 - (axis == .vertical ? m.left + m.right : m.top + m.bottom) })
            main += axis == .vertical ? s.height : s.width
            other = max(other, axis == .vertical ? s.width : s.height)
            if i < views.count - 1 { main += customSpacing(after: v) }
        }
        if axis == .vertical, let cross, views.contains(where: { $0._heightDependsOnWidth }) { other = min(other, cross - m.left - m.right) }
        return axis == .vertical ? CGSize(width: other + m.left + m.right, height: main + m.top + m.bottom)
                                 : CGSize(width: main + m.left + m.right, height: other + m.top + m.bottom)
    }
    open override var intrinsicContentSize: CGSize { _fitting(cross: axis == .vertical ? _layoutWidth : nil) }
    open override func sizeThatFits(_ size: CGSize) -> CGSize { _fitting(cross: size.width < 100000 ? size.width : nil) }

    open override func layoutSubviews() {
        let views = _shown
        let m = _margins
        let area = bounds.inset(by: m)
        let vertical = axis == .vertical
        var sizes = views.map { _size(of: $0, cross: vertical ? area.width : nil) }
        let spacingTotal = views.dropLast().reduce(CGFloat(0)) { $0 + customSpacing(after: $1) }
        let available = (vertical ? area.height : area.width) - spacingTotal
        if distribution == .fillEqually, !views.isEmpty {
            let each = available / CGFloat(views.count)
            for i in sizes.indices { if vertical { sizes[i].height = each } else { sizes[i].width = each } }
        } else if !views.isEmpty {
            // Extra room goes to the view that hugs its content least; a shortfall comes off the last.
            let used = sizes.reduce(CGFloat(0)) { $0 + (vertical ? $1.height : $1.width) }
            let extra = available - used
            let axisIndex = vertical ? 1 : 0
            let pick = extra > 0 ? views.indices.min { views[$0]._hugging[axisIndex] < views[$1]._hugging[axisIndex] }!
                                 : views.indices.min { views[$0]._compression[axisIndex] < views[$1]._compression[axisIndex] }!
            if abs(extra) > 0.01, distribution == .fill || distribution == .fillProportionally || extra < 0 {
                if vertical { sizes[pick].height = max(0, sizes[pick].height + extra) } else { sizes[pick].width = max(0, sizes[pick].width + extra) }
            }
        }
        var pos = vertical ? area.minY : area.minX
        for (i, v) in views.enumerated() {
            var s = sizes[i]
            var f = CGRect.zero
            if vertical {
                if alignment == .fill { s.width = area.width } else { s.width = min(s.width, area.width) }
                let x: CGFloat
                switch alignment {
                case .center: x = area.minX + (area.width - s.width) / 2
                case .trailing, .lastBaseline: x = area.maxX - s.width
                default: x = area.minX
                }
                f = CGRect(x: x, y: pos, width: s.width, height: s.height)
                pos += s.height
            } else {
                if alignment == .fill { s.height = area.height } else { s.height = min(s.height, area.height) }
                let y: CGFloat
                switch alignment {
                case .center: y = area.minY + (area.height - s.height) / 2
                case .trailing, .lastBaseline: y = area.maxY - s.height
                default: y = area.minY
                }
                f = CGRect(x: pos, y: y, width: s.width, height: s.height)
                pos += s.width
            }
            if i < views.count - 1 { pos += customSpacing(after: v) }
            v.frame = CGRect(x: f.minX.rounded(toScale: 3), y: f.minY.rounded(toScale: 3), width: f.width.rounded(toScale: 3), height: f.height.rounded(toScale: 3))
        }
        // Subviews that are not arranged still follow their constraints.
        super.layoutSubviews()
    }
}

@MainActor
open class UISwitch: UIControl {
    override class func _kind(of type: AnyClass) -> uik_kind { UIK_KIND_SWITCH }
    override func _didCreate() { frame.size = CGSize(width: 51, height: 31) }
    open var isOn = false { didSet { uik_node_set_value(_node, isOn ? 1 : 0); _updateAccessibility() } }
    open var onTintColor: UIColor?
    open func setOn(_ on: Bool, animated: Bool) { isOn = on }
    open override var intrinsicContentSize: CGSize { CGSize(width: 51, height: 31) }
    open override func touchesEnded(_ touches: Set<UITouch>, with event: UIEvent?) {
        guard isEnabled, let t = touches.first else { return }
        isHighlighted = false
        if bounds.insetBy(dx: -20, dy: -20).contains(t.location(in: self)) {
            isOn.toggle()
            sendActions(for: .valueChanged)
        }
    }
    override var _defaultAccessibilityValue: String? { isOn ? "1" : "0" }
    override var _defaultAccessibilityTraits: UIAccessibilityTraits { .button }
}

@MainActor
open class UISlider: UIControl {
    override class func _kind(of type: AnyClass) -> uik_kind { UIK_KIND_SLIDER }
    open var value: Float = 0 { didSet { uik_node_set_value(_node, Double(_fraction)); _updateAccessibility() } }
    open var minimumValue: Float = 0 { didSet { uik_node_set_value(_node, Double(_fraction)) } }
    open var maximumValue: Float = 1 { didSet { uik_node_set_value(_node, Double(_fraction)) } }
    open var isContinuous = true
    open var minimumTrackTintColor: UIColor?
    open var maximumTrackTintColor: UIColor?
    var _fraction: Float { maximumValue > minimumValue ? (value - minimumValue) / (maximumValue - minimumValue) : 0 }
    open func setValue(_ v: Float, animated: Bool) { value = min(max(v, minimumValue), maximumValue) }
    open override var intrinsicContentSize: CGSize { CGSize(width: UIView.noIntrinsicMetric, height: 31) }
    func _track(_ t: UITouch) {
        let x = t.location(in: self).x
        let f = Float(max(0, min(1, (x - 14) / max(1, bounds.width - 28))))
        let v = minimumValue + f * (maximumValue - minimumValue)
        if v != value { value = v; sendActions(for: .valueChanged) }
    }
    open override func touchesBegan(_ touches: Set<UITouch>, with event: UIEvent?) { if isEnabled, let t = touches.first { _track(t) } }
    open override func touchesMoved(_ touches: Set<UITouch>, with event: UIEvent?) { if isEnabled, let t = touches.first { _track(t) } }
    open override func touchesEnded(_ touches: Set<UITouch>, with event: UIEvent?) { if isEnabled, let t = touches.first { _track(t) } }
    override var _defaultAccessibilityValue: String? { "\(Int((_fraction * 100).rounded()))%" }
    override var _defaultAccessibilityTraits: UIAccessibilityTraits { .adjustable }
}
