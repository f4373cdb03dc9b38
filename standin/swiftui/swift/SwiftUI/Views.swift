// Text, images, buttons and stacks, each drawn by a toolkit view.

public struct LocalizedStringKey: ExpressibleByStringInterpolation, Equatable {
    let text: String
    public init(_ value: String) { text = value }
    public init(stringLiteral value: String) { text = value }
    public init(stringInterpolation: StringInterpolation) { text = stringInterpolation.text }
    public struct StringInterpolation: StringInterpolationProtocol {
        var text = ""
        public init(literalCapacity: Int, interpolationCount: Int) {}
        public mutating func appendLiteral(_ literal: String) { text += literal }
        public mutating func appendInterpolation<T>(_ value: T) { text += "\(value)" }
        public mutating func appendInterpolation(_ value: String) { text += value }
    }
}

public struct Font: Hashable, Sendable {
    let size: CGFloat
    let weight: Weight
    public static func system(size: CGFloat, weight: Weight = .regular) -> Font { Font(size: size, weight: weight) }
    public static let largeTitle = Font(size: 34, weight: .regular)
    public static let title = Font(size: 28, weight: .regular)
    public static let title2 = Font(size: 22, weight: .regular)
    public static let title3 = Font(size: 20, weight: .regular)
    public static let headline = Font(size: 17, weight: .semibold)
    public static let body = Font(size: 17, weight: .regular)
    public static let callout = Font(size: 16, weight: .regular)
    public static let subheadline = Font(size: 15, weight: .regular)
    public static let footnote = Font(size: 13, weight: .regular)
    public static let caption = Font(size: 12, weight: .regular)
    public static let caption2 = Font(size: 11, weight: .regular)
    public func weight(_ w: Weight) -> Font { Font(size: size, weight: w) }
    public func bold() -> Font { weight(.bold) }

    public struct Weight: Hashable, Sendable {
        let ui: CGFloat
        public static let ultraLight = Weight(ui: -0.8)
        public static let thin = Weight(ui: -0.6)
        public static let light = Weight(ui: -0.4)
        public static let regular = Weight(ui: 0)
        public static let medium = Weight(ui: 0.23)
        public static let semibold = Weight(ui: 0.3)
        public static let bold = Weight(ui: 0.4)
        public static let heavy = Weight(ui: 0.56)
        public static let black = Weight(ui: 0.62)
    }
    func uiFont(_ weight: Weight?) -> UIFont { .systemFont(ofSize: size, weight: UIFont.Weight(rawValue: (weight ?? self.weight).ui)) }
}

/// Colours and the shape styles `foregroundStyle` takes.
public struct Color: ShapeStyle, View, Hashable {
    public typealias Body = Never
    let ui: UIColor?   // nil: the tint
    init(ui: UIColor?) { self.ui = ui }
    public init(_ color: UIColor) { ui = color }
    public init(uiColor: UIColor) { ui = uiColor }
    public init(red: Double, green: Double, blue: Double, opacity: Double = 1) {
        ui = UIColor(red: red, green: green, blue: blue, alpha: opacity)
    }
    public static let primary = Color(ui: .label)
    public static let secondary = Color(ui: .secondaryLabel)
    public static let accentColor = Color(ui: nil)
    public static let red = Color(ui: .systemRed)
    public static let green = Color(ui: .systemGreen)
    public static let blue = Color(ui: .systemBlue)
    public static let orange = Color(ui: .systemOrange)
    public static let yellow = Color(ui: .systemYellow)
    public static let pink = Color(ui: .systemPink)
    public static let purple = Color(ui: .systemPurple)
    public static let gray = Color(ui: .systemGray)
    public static let white = Color(ui: .white)
    public static let black = Color(ui: .black)
    public static let clear = Color(ui: .clear)
    public func opacity(_ o: Double) -> Color { Color(ui: (ui ?? .systemBlue).withAlphaComponent(o)) }
    public static func == (a: Color, b: Color) -> Bool { a.ui == b.ui }
    public func hash(into h: inout Hasher) { h.combine(ui == nil) }
    public var _color: Color { self }
}

public protocol ShapeStyle { var _color: Color { get } }

public struct TintShapeStyle: ShapeStyle {
    public var _color: Color { .accentColor }
}
public struct HierarchicalShapeStyle: ShapeStyle {
    let color: Color
    public var _color: Color { color }
    public static let primary = HierarchicalShapeStyle(color: .primary)
    public static let secondary = HierarchicalShapeStyle(color: .secondary)
}
extension ShapeStyle where Self == TintShapeStyle {
    public static var tint: TintShapeStyle { TintShapeStyle() }
}
extension ShapeStyle where Self == HierarchicalShapeStyle {
    public static var secondary: HierarchicalShapeStyle { .secondary }
    public static var primary: HierarchicalShapeStyle { .primary }
}
extension ShapeStyle where Self == Color {
    public static var green: Color { Color.green }
    public static var red: Color { Color.red }
    public static var blue: Color { Color.blue }
    public static var orange: Color { Color.orange }
}

public enum TextAlignment: Hashable, Sendable { case leading, center, trailing }

public struct Text: View, Equatable {
    public typealias Body = Never
    let content: String
    var strike: Bool?
    public init(_ key: LocalizedStringKey) { content = key.text }
    public init<S: StringProtocol>(_ content: S) { self.content = String(content) }
    public init(verbatim content: String) { self.content = content }
    public func strikethrough(_ active: Bool = true, color: Color? = nil) -> Text {
        var t = self
        t.strike = active
        return t
    }
}

extension Text: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .leaf
        node.trim(0)
        let label = (node.platform as? UILabel) ?? UILabel()
        node.platform = label
        label.numberOfLines = 0
        let font = (env.font ?? .body).uiFont(env.weight)
        node.measures([AnyHashable(content), AnyHashable(env.font ?? .body), AnyHashable(env.weight)])
        if label.text != content { label.text = content }
        if label.font != font { label.font = font }
        label.textColor = env.foreground.map { $0.ui ?? label.tintColor } ?? .label
        label.textAlignment = env.textAlignment == .center ? .center : env.textAlignment == .trailing ? .right : .left
        let strike = strike ?? env.strikethrough
        if label._strikethrough != strike { label._strikethrough = strike }
        label.isAccessibilityElement = !env.inButton
    }
}

public struct Image: View, Equatable {
    public typealias Body = Never
    let systemName: String
    public init(systemName: String) { self.systemName = systemName }
    public init(_ name: String) { systemName = name }
}

extension Image: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .leaf
        node.trim(0)
        let view = (node.platform as? UIImageView) ?? UIImageView()
        node.platform = view
        let size = (env.font ?? .body).size
        node.measures([systemName, "\(size)"])
        if let image = UIImage(systemName: systemName) {
            view.image = image.withConfiguration(UIImage.SymbolConfiguration(pointSize: size))
        }
        view.tintColor = env.foreground.map { $0.ui ?? .systemBlue } ?? (env.inButton ? nil : .label)
        view.isAccessibilityElement = !env.inButton
        view.accessibilityLabel = systemName
    }
}

// --- buttons ---------------------------------------------------------------------------------------

enum ButtonStyleKind { case automatic, plain, borderedProminent, bordered }

public protocol PrimitiveButtonStyle {}
public struct BorderedProminentButtonStyle: PrimitiveButtonStyle { public init() {} }
public struct BorderedButtonStyle: PrimitiveButtonStyle { public init() {} }
public struct PlainButtonStyle: PrimitiveButtonStyle { public init() {} }
public struct DefaultButtonStyle: PrimitiveButtonStyle { public init() {} }
public struct BorderlessButtonStyle: PrimitiveButtonStyle { public init() {} }
extension PrimitiveButtonStyle where Self == BorderedProminentButtonStyle { public static var borderedProminent: Self { .init() } }
extension PrimitiveButtonStyle where Self == BorderedButtonStyle { public static var bordered: Self { .init() } }
extension PrimitiveButtonStyle where Self == PlainButtonStyle { public static var plain: Self { .init() } }
extension PrimitiveButtonStyle where Self == DefaultButtonStyle { public static var automatic: Self { .init() } }
extension PrimitiveButtonStyle where Self == BorderlessButtonStyle { public static var borderless: Self { .init() } }

/// A button's toolkit view: a control around the label's views; pressing it runs the action.
final class ButtonControl: UIControl {
    var action: () -> Void = {}
    var prominent = false
    /// Presses so far, so a list row can tell its button's tap from its own.
    static var presses = 0
    convenience init() {
        self.init(frame: .zero)
        addAction(UIAction { [weak self] _ in
            ButtonControl.presses += 1
            self?.action()
        }, for: .touchUpInside)
    }
}

public struct Button<Label: View>: View {
    public typealias Body = Never
    let action: () -> Void
    let label: Label
    public init(action: @escaping () -> Void, @ViewBuilder label: () -> Label) {
        self.action = action
        self.label = label()
    }
}

extension Button where Label == Text {
    public init(_ title: LocalizedStringKey, action: @escaping () -> Void) {
        self.init(action: action) { Text(title) }
    }
    @_disfavoredOverload
    public init<S: StringProtocol>(_ title: S, action: @escaping () -> Void) {
        self.init(action: action) { Text(title) }
    }
}

extension Button: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .button
        let control = (node.platform as? ButtonControl) ?? ButtonControl()
        node.platform = control
        control.action = action
        control.isEnabled = !env.disabled
        let prominent = env.buttonStyle == .borderedProminent
        control.prominent = prominent
        control.backgroundColor = prominent ? (env.disabled ? .systemFill : control.tintColor) : nil
        control.layer.cornerRadius = prominent ? 8 : 0
        var inner = env
        inner.inButton = true
        if prominent { inner.foreground = Color(ui: env.disabled ? .tertiaryLabel : .white) }
        else if env.buttonStyle != .plain && env.foreground == nil {
            inner.foreground = env.disabled ? Color(ui: .tertiaryLabel) : .accentColor
        }
        Graph.update(label, node.child(0, Label.self), inner)
        node.trim(1)
        control.isAccessibilityElement = true
        control.accessibilityTraits = env.disabled ? [.button, .notEnabled] : .button
        control.accessibilityLabel = node.allNodes().compactMap { ($0.platform as? UILabel)?.text ?? ($0.platform as? UIImageView)?.accessibilityLabel }.joined(separator: ", ")
    }
}

// --- stacks ----------------------------------------------------------------------------------------

public enum HorizontalAlignment: Sendable { case leading, center, trailing }
public enum VerticalAlignment: Sendable { case top, center, bottom }
public struct Alignment: Sendable {
    public static let center = Alignment()
    public static let leading = Alignment()
    public static let trailing = Alignment()
    public static let top = Alignment()
    public static let bottom = Alignment()
    public static let topLeading = Alignment()
}

public struct VStack<Content: View>: View {
    public typealias Body = Never
    let alignment: HorizontalAlignment
    let spacing: CGFloat?
    let content: Content
    public init(alignment: HorizontalAlignment = .center, spacing: CGFloat? = nil, @ViewBuilder content: () -> Content) {
        self.alignment = alignment
        self.spacing = spacing
        self.content = content()
    }
}

public struct HStack<Content: View>: View {
    public typealias Body = Never
    let alignment: VerticalAlignment
    let spacing: CGFloat?
    let content: Content
    public init(alignment: VerticalAlignment = .center, spacing: CGFloat? = nil, @ViewBuilder content: () -> Content) {
        self.alignment = alignment
        self.spacing = spacing
        self.content = content()
    }
}

public struct ZStack<Content: View>: View {
    public typealias Body = Never
    let content: Content
    public init(alignment: Alignment = .center, @ViewBuilder content: () -> Content) { self.content = content() }
}

extension VStack: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .stack(vertical: true, alignment: alignment == .leading ? -1 : alignment == .trailing ? 1 : 0, spacing: spacing)
        Graph.update(content, node.child(0, Content.self), env)
        node.trim(1)
    }
}

extension HStack: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .stack(vertical: false, alignment: alignment == .top ? -1 : alignment == .bottom ? 1 : 0, spacing: spacing)
        Graph.update(content, node.child(0, Content.self), env)
        node.trim(1)
    }
}

extension ZStack: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .zstack
        Graph.update(content, node.child(0, Content.self), env)
        node.trim(1)
    }
}

public struct Spacer: View {
    public typealias Body = Never
    let minLength: CGFloat?
    public init(minLength: CGFloat? = nil) { self.minLength = minLength }
}

extension Spacer: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) { node.layout = .spacer(minLength); node.trim(0) }
}

extension Color: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .frame(width: nil, height: nil, maxWidth: .infinity, maxHeight: .infinity)
        let v = node.platform ?? UIView()
        node.platform = v
        v.backgroundColor = ui ?? v.tintColor
        node.trim(0)
    }
}
