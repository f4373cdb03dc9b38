// Modifiers: environment ones pass values down, layout ones wrap their content in a layout node.

public protocol ViewModifier {}

public struct ModifiedContent<Content: View, Modifier: ViewModifier>: View {
    public typealias Body = Never
    let content: Content
    let modifier: Modifier
}

/// What the graph does for a modifier node.
@MainActor
protocol NodeModifier {
    func _apply(_ node: ViewNode, _ env: inout ViewEnvironment)
}

extension ModifiedContent: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        var inner = env
        node.layout = .transparent
        (modifier as? NodeModifier)?._apply(node, &inner)
        Graph.update(content, node.child(0, Content.self), inner)
        node.trim(1)
        (modifier as? AfterModifier)?._after(node)
    }
}

/// Modifiers that act on the toolkit view their content made.
@MainActor
protocol AfterModifier {
    func _after(_ node: ViewNode)
}

struct EnvironmentModifier: ViewModifier, NodeModifier {
    let change: (inout ViewEnvironment) -> Void
    func _apply(_ node: ViewNode, _ env: inout ViewEnvironment) { change(&env) }
}

struct LayoutModifier: ViewModifier, NodeModifier {
    let layout: NodeLayout
    func _apply(_ node: ViewNode, _ env: inout ViewEnvironment) { node.layout = layout }
}

struct TitleModifier: ViewModifier, NodeModifier {
    let title: String
    func _apply(_ node: ViewNode, _ env: inout ViewEnvironment) { node.title = title }
}

struct AccessibilityModifier: ViewModifier, AfterModifier {
    var identifier: String?
    var label: String?
    func _after(_ node: ViewNode) {
        guard let v = node.allNodes().first(where: { $0.platform?.isAccessibilityElement == true })?.platform else { return }
        if let identifier { v.accessibilityIdentifier = identifier }
        if let label { v.accessibilityLabel = label }
    }
}

public struct Edge {
    public struct Set: OptionSet, Sendable {
        public let rawValue: Int
        public init(rawValue: Int) { self.rawValue = rawValue }
        public static let top = Set(rawValue: 1)
        public static let leading = Set(rawValue: 2)
        public static let bottom = Set(rawValue: 4)
        public static let trailing = Set(rawValue: 8)
        public static let horizontal: Set = [.leading, .trailing]
        public static let vertical: Set = [.top, .bottom]
        public static let all: Set = [.top, .leading, .bottom, .trailing]
    }
}

public struct EdgeInsets: Equatable, Sendable {
    public var top, leading, bottom, trailing: CGFloat
    public init(top: CGFloat = 0, leading: CGFloat = 0, bottom: CGFloat = 0, trailing: CGFloat = 0) {
        self.top = top; self.leading = leading; self.bottom = bottom; self.trailing = trailing
    }
}

extension View {
    public func modifier<M: ViewModifier>(_ modifier: M) -> ModifiedContent<Self, M> {
        ModifiedContent(content: self, modifier: modifier)
    }
    func environment(_ change: @escaping (inout ViewEnvironment) -> Void) -> ModifiedContent<Self, EnvironmentModifier> {
        modifier(EnvironmentModifier(change: change))
    }

    public func font(_ font: Font?) -> some View { environment { $0.font = font } }
    public func fontWeight(_ weight: Font.Weight?) -> some View { environment { $0.weight = weight } }
    public func bold(_ active: Bool = true) -> some View { environment { if active { $0.weight = .bold } } }
    public func foregroundStyle<S: ShapeStyle>(_ style: S) -> some View { environment { $0.foreground = style._color } }
    public func foregroundColor(_ color: Color?) -> some View { environment { $0.foreground = color } }
    public func tint(_ color: Color?) -> some View { self }
    public func multilineTextAlignment(_ alignment: TextAlignment) -> some View { environment { $0.textAlignment = alignment } }
    public func disabled(_ disabled: Bool) -> some View { environment { if disabled { $0.disabled = true } } }
    public func onSubmit(_ action: @escaping () -> Void) -> some View { environment { $0.onSubmit = action } }
    public func buttonStyle<S: PrimitiveButtonStyle>(_ style: S) -> some View {
        environment {
            $0.buttonStyle = style is BorderedProminentButtonStyle ? .borderedProminent
                : style is BorderedButtonStyle ? .bordered : style is PlainButtonStyle ? .plain : .automatic
        }
    }

    public func padding(_ length: CGFloat = 16) -> some View {
        modifier(LayoutModifier(layout: .padding(UIEdgeInsets(top: length, left: length, bottom: length, right: length))))
    }
    public func padding(_ edges: Edge.Set, _ length: CGFloat? = nil) -> some View {
        let l = length ?? 16
        return modifier(LayoutModifier(layout: .padding(UIEdgeInsets(
            top: edges.contains(.top) ? l : 0, left: edges.contains(.leading) ? l : 0,
            bottom: edges.contains(.bottom) ? l : 0, right: edges.contains(.trailing) ? l : 0))))
    }
    public func padding(_ insets: EdgeInsets) -> some View {
        modifier(LayoutModifier(layout: .padding(UIEdgeInsets(top: insets.top, left: insets.leading, bottom: insets.bottom, right: insets.trailing))))
    }
    public func frame(width: CGFloat? = nil, height: CGFloat? = nil, alignment: Alignment = .center) -> some View {
        modifier(LayoutModifier(layout: .frame(width: width, height: height, maxWidth: nil, maxHeight: nil)))
    }
    public func frame(minWidth: CGFloat? = nil, idealWidth: CGFloat? = nil, maxWidth: CGFloat? = nil,
                      minHeight: CGFloat? = nil, idealHeight: CGFloat? = nil, maxHeight: CGFloat? = nil,
                      alignment: Alignment = .center) -> some View {
        modifier(LayoutModifier(layout: .frame(width: nil, height: nil, maxWidth: maxWidth, maxHeight: maxHeight)))
    }

    public func navigationTitle(_ title: LocalizedStringKey) -> some View { modifier(TitleModifier(title: title.text)) }
    @_disfavoredOverload
    public func navigationTitle<S: StringProtocol>(_ title: S) -> some View { modifier(TitleModifier(title: String(title))) }

    public func accessibilityIdentifier(_ identifier: String) -> some View { modifier(AccessibilityModifier(identifier: identifier)) }
    public func accessibilityLabel(_ label: LocalizedStringKey) -> some View { modifier(AccessibilityModifier(label: label.text)) }
    @_disfavoredOverload
    public func accessibilityLabel<S: StringProtocol>(_ label: S) -> some View { modifier(AccessibilityModifier(label: String(label))) }
}
