// Values: colours, fonts, insets, images and the small enums the views use.
@_exported import Foundation
@_exported import CoreGraphics
@_exported import QuartzCore
import UIKitCore

public struct UIEdgeInsets: Equatable, Sendable {
    public var top: CGFloat, left: CGFloat, bottom: CGFloat, right: CGFloat
    public init(top: CGFloat, left: CGFloat, bottom: CGFloat, right: CGFloat) {
        self.top = top; self.left = left; self.bottom = bottom; self.right = right
    }
    public static let zero = UIEdgeInsets(top: 0, left: 0, bottom: 0, right: 0)
}

public struct NSDirectionalEdgeInsets: Equatable, Sendable {
    public var top: CGFloat, leading: CGFloat, bottom: CGFloat, trailing: CGFloat
    public init(top: CGFloat, leading: CGFloat, bottom: CGFloat, trailing: CGFloat) {
        self.top = top; self.leading = leading; self.bottom = bottom; self.trailing = trailing
    }
    public static let zero = NSDirectionalEdgeInsets(top: 0, leading: 0, bottom: 0, trailing: 0)
}

extension CGRect {
    public func inset(by i: UIEdgeInsets) -> CGRect {
        CGRect(x: minX + i.left, y: minY + i.top, width: max(0, width - i.left - i.right), height: max(0, height - i.top - i.bottom))
    }
}

public enum UIUserInterfaceStyle: Int, Sendable { case unspecified = 0, light = 1, dark = 2 }

public class UITraitCollection {
    public let userInterfaceStyle: UIUserInterfaceStyle
    public init(userInterfaceStyle: UIUserInterfaceStyle) { self.userInterfaceStyle = userInterfaceStyle }
    public static var current: UITraitCollection {
        UITraitCollection(userInterfaceStyle: uik_appearance() == 1 ? .dark : .light)
    }
}

/// A colour with a light and a dark form; the device's appearance picks one when it is drawn.
open class UIColor: @unchecked Sendable, Equatable {
    let light: (CGFloat, CGFloat, CGFloat, CGFloat)
    let dark: (CGFloat, CGFloat, CGFloat, CGFloat)

    public init(red: CGFloat, green: CGFloat, blue: CGFloat, alpha: CGFloat) {
        light = (red, green, blue, alpha)
        dark = light
    }
    public convenience init(white: CGFloat, alpha: CGFloat) { self.init(red: white, green: white, blue: white, alpha: alpha) }
    public convenience init(hue: CGFloat, saturation s: CGFloat, brightness v: CGFloat, alpha: CGFloat) {
        let h = (hue - floor(hue)) * 6, i = Int(h) % 6, f = h - floor(h)
        let p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f))
        let rgb: [(CGFloat, CGFloat, CGFloat)] = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)]
        self.init(red: rgb[i].0, green: rgb[i].1, blue: rgb[i].2, alpha: alpha)
    }
    public init(dynamicProvider: @escaping (UITraitCollection) -> UIColor) {
        let l = dynamicProvider(UITraitCollection(userInterfaceStyle: .light))
        let d = dynamicProvider(UITraitCollection(userInterfaceStyle: .dark))
        light = l.light
        dark = d.dark
    }
    init(light: (CGFloat, CGFloat, CGFloat, CGFloat), dark: (CGFloat, CGFloat, CGFloat, CGFloat)) {
        self.light = light
        self.dark = dark
    }
    convenience init(_ l: UInt32, _ la: CGFloat = 1, dark d: UInt32, _ da: CGFloat = 1) {
        func c(_ v: UInt32, _ a: CGFloat) -> (CGFloat, CGFloat, CGFloat, CGFloat) {
            (CGFloat((v >> 16) & 255) / 255, CGFloat((v >> 8) & 255) / 255, CGFloat(v & 255) / 255, a)
        }
        self.init(light: c(l, la), dark: c(d, da))
    }

    var resolved: (CGFloat, CGFloat, CGFloat, CGFloat) { uik_appearance() == 1 ? dark : light }
    var core: uik_color { let c = resolved; return uik_color(r: c.0, g: c.1, b: c.2, a: c.3) }

    public func withAlphaComponent(_ alpha: CGFloat) -> UIColor {
        UIColor(light: (light.0, light.1, light.2, alpha), dark: (dark.0, dark.1, dark.2, alpha))
    }
    public func resolvedColor(with traits: UITraitCollection) -> UIColor {
        let c = traits.userInterfaceStyle == .dark ? dark : light
        return UIColor(red: c.0, green: c.1, blue: c.2, alpha: c.3)
    }
    public func getRed(_ r: UnsafeMutablePointer<CGFloat>?, green g: UnsafeMutablePointer<CGFloat>?,
                       blue b: UnsafeMutablePointer<CGFloat>?, alpha a: UnsafeMutablePointer<CGFloat>?) -> Bool {
        let c = resolved
        r?.pointee = c.0; g?.pointee = c.1; b?.pointee = c.2; a?.pointee = c.3
        return true
    }
    public var cgColor: CGColor { let c = resolved; return CGColor(red: c.0, green: c.1, blue: c.2, alpha: c.3) }
    public convenience init(cgColor: CGColor) {
        let c = cgColor.components ?? [0, 0, 0, 1]
        self.init(red: c[0], green: c[1], blue: c[2], alpha: c.count > 3 ? c[3] : 1)
    }

    public static func == (a: UIColor, b: UIColor) -> Bool { a.light == b.light && a.dark == b.dark }

    public static let black = UIColor(white: 0, alpha: 1)
    public static let white = UIColor(white: 1, alpha: 1)
    public static let clear = UIColor(white: 0, alpha: 0)
    public static let gray = UIColor(white: 0.5, alpha: 1)
    public static let darkGray = UIColor(white: 1.0 / 3, alpha: 1)
    public static let lightGray = UIColor(white: 2.0 / 3, alpha: 1)
    public static let red = UIColor(red: 1, green: 0, blue: 0, alpha: 1)
    public static let green = UIColor(red: 0, green: 1, blue: 0, alpha: 1)
    public static let blue = UIColor(red: 0, green: 0, blue: 1, alpha: 1)
    public static let yellow = UIColor(red: 1, green: 1, blue: 0, alpha: 1)
    public static let orange = UIColor(red: 1, green: 0.5, blue: 0, alpha: 1)
    public static let purple = UIColor(red: 0.5, green: 0, blue: 0.5, alpha: 1)

    public static let systemBackground = UIColor(0xFFFFFF, dark: 0x000000)
    public static let secondarySystemBackground = UIColor(0xF2F2F7, dark: 0x1C1C1E)
    public static let tertiarySystemBackground = UIColor(0xFFFFFF, dark: 0x2C2C2E)
    public static let systemGroupedBackground = UIColor(0xF2F2F7, dark: 0x000000)
    public static let secondarySystemGroupedBackground = UIColor(0xFFFFFF, dark: 0x1C1C1E)
    public static let label = UIColor(0x000000, dark: 0xFFFFFF)
    public static let secondaryLabel = UIColor(0x3C3C43, 0.6, dark: 0xEBEBF5, 0.6)
    public static let tertiaryLabel = UIColor(0x3C3C43, 0.3, dark: 0xEBEBF5, 0.3)
    public static let placeholderText = UIColor(0x3C3C43, 0.3, dark: 0xEBEBF5, 0.3)
    public static let separator = UIColor(0x3C3C43, 0.29, dark: 0x545458, 0.6)
    public static let systemFill = UIColor(0x787880, 0.2, dark: 0x787880, 0.36)
    public static let secondarySystemFill = UIColor(0x787880, 0.16, dark: 0x787880, 0.32)
    public static let systemBlue = UIColor(0x007AFF, dark: 0x0A84FF)
    public static let systemRed = UIColor(0xFF3B30, dark: 0xFF453A)
    public static let systemGreen = UIColor(0x34C759, dark: 0x30D158)
    public static let systemOrange = UIColor(0xFF9500, dark: 0xFF9F0A)
    public static let systemYellow = UIColor(0xFFCC00, dark: 0xFFD60A)
    public static let systemPink = UIColor(0xFF2D55, dark: 0xFF375F)
    public static let systemPurple = UIColor(0xAF52DE, dark: 0xBF5AF2)
    public static let systemTeal = UIColor(0x30B0C7, dark: 0x40C8E0)
    public static let systemIndigo = UIColor(0x5856D6, dark: 0x5E5CE6)
    public static let systemGray = UIColor(0x8E8E93, dark: 0x8E8E93)
    public static let systemGray2 = UIColor(0xAEAEB2, dark: 0x636366)
    public static let systemGray3 = UIColor(0xC7C7CC, dark: 0x48484A)
    public static let systemGray4 = UIColor(0xD1D1D6, dark: 0x3A3A3C)
    public static let systemGray5 = UIColor(0xE5E5EA, dark: 0x2C2C2E)
    public static let systemGray6 = UIColor(0xF2F2F7, dark: 0x1C1C1E)
    public static let tintColor = UIColor.systemBlue
    public static let link = UIColor.systemBlue
}

public class UIFont: @unchecked Sendable, Hashable {
    public struct Weight: Equatable, Sendable {
        public let rawValue: CGFloat
        public init(rawValue: CGFloat) { self.rawValue = rawValue }
        public static let ultraLight = Weight(rawValue: -0.8)
        public static let thin = Weight(rawValue: -0.6)
        public static let light = Weight(rawValue: -0.4)
        public static let regular = Weight(rawValue: 0)
        public static let medium = Weight(rawValue: 0.23)
        public static let semibold = Weight(rawValue: 0.3)
        public static let bold = Weight(rawValue: 0.4)
        public static let heavy = Weight(rawValue: 0.56)
        public static let black = Weight(rawValue: 0.62)
        var css: Int32 {
            let table: [(CGFloat, Int32)] = [(-0.8, 200), (-0.6, 100), (-0.4, 300), (0, 400), (0.23, 500), (0.3, 600), (0.4, 700), (0.56, 800), (0.62, 900)]
            return table.min(by: { abs($0.0 - rawValue) < abs($1.0 - rawValue) })!.1
        }
    }
    public struct TextStyle: Hashable, Sendable {
        public let rawValue: String
        public init(rawValue: String) { self.rawValue = rawValue }
        public static let largeTitle = TextStyle(rawValue: "UICTFontTextStyleTitle0")
        public static let title1 = TextStyle(rawValue: "UICTFontTextStyleTitle1")
        public static let title2 = TextStyle(rawValue: "UICTFontTextStyleTitle2")
        public static let title3 = TextStyle(rawValue: "UICTFontTextStyleTitle3")
        public static let headline = TextStyle(rawValue: "UICTFontTextStyleHeadline")
        public static let body = TextStyle(rawValue: "UICTFontTextStyleBody")
        public static let callout = TextStyle(rawValue: "UICTFontTextStyleCallout")
        public static let subheadline = TextStyle(rawValue: "UICTFontTextStyleSubhead")
        public static let footnote = TextStyle(rawValue: "UICTFontTextStyleFootnote")
        public static let caption1 = TextStyle(rawValue: "UICTFontTextStyleCaption1")
        public static let caption2 = TextStyle(rawValue: "UICTFontTextStyleCaption2")
        var size: CGFloat {
            switch self {
            case .largeTitle: return 34
            case .title1: return 28
            case .title2: return 22
            case .title3: return 20
            case .headline, .body: return 17
            case .callout: return 16
            case .subheadline: return 15
            case .footnote: return 13
            case .caption1: return 12
            case .caption2: return 11
            default: return 17
            }
        }
    }

    public let pointSize: CGFloat
    public let weight: Weight
    public var fontName: String { "Inter" }
    public var familyName: String { "Inter" }
    public var lineHeight: CGFloat { (pointSize * 1.21).rounded(.up) }

    init(size: CGFloat, weight: Weight) {
        pointSize = size
        self.weight = weight
    }
    public convenience init?(name: String, size: CGFloat) { self.init(size: size, weight: .regular) }
    public static func systemFont(ofSize size: CGFloat, weight: Weight = .regular) -> UIFont { UIFont(size: size, weight: weight) }
    public static func boldSystemFont(ofSize size: CGFloat) -> UIFont { UIFont(size: size, weight: .bold) }
    public static func italicSystemFont(ofSize size: CGFloat) -> UIFont { UIFont(size: size, weight: .regular) }
    public static func monospacedSystemFont(ofSize size: CGFloat, weight: Weight) -> UIFont { UIFont(size: size, weight: weight) }
    public static func monospacedDigitSystemFont(ofSize size: CGFloat, weight: Weight) -> UIFont { UIFont(size: size, weight: weight) }
    public static func preferredFont(forTextStyle style: TextStyle) -> UIFont {
        UIFont(size: style.size, weight: style == .headline ? .semibold : .regular)
    }
    public func withSize(_ size: CGFloat) -> UIFont { UIFont(size: size, weight: weight) }
    public static var systemFontSize: CGFloat { 17 }
    public static var labelFontSize: CGFloat { 17 }
    public static func == (a: UIFont, b: UIFont) -> Bool { a.pointSize == b.pointSize && a.weight == b.weight }
    public func hash(into h: inout Hasher) {
        h.combine(pointSize)
        h.combine(weight.rawValue)
    }
}

public class UIImage: @unchecked Sendable {
    public class Configuration: @unchecked Sendable {}
    public final class SymbolConfiguration: Configuration, @unchecked Sendable {
        public let pointSize: CGFloat
        public init(pointSize: CGFloat) { self.pointSize = pointSize }
        public init(pointSize: CGFloat, weight: SymbolWeight) { self.pointSize = pointSize }
        public convenience init(textStyle: UIFont.TextStyle) { self.init(pointSize: textStyle.size) }
        public convenience init(scale: SymbolScale) { self.init(pointSize: scale == .large ? 22 : scale == .small ? 13 : 17) }
        public convenience init(weight: SymbolWeight) { self.init(pointSize: 17) }
    }
    public enum SymbolWeight: Int, Sendable { case unspecified, ultraLight, thin, light, regular, medium, semibold, bold, heavy, black }
    public enum SymbolScale: Int, Sendable { case `default` = -1, unspecified = 0, small = 1, medium = 2, large = 3 }
    public enum RenderingMode: Int, Sendable { case automatic, alwaysOriginal, alwaysTemplate }

    public let symbolName: String?
    public let pointSize: CGFloat
    public let size: CGSize

    init(symbol: String?, pointSize: CGFloat, size: CGSize? = nil) {
        symbolName = symbol
        self.pointSize = pointSize
        self.size = size ?? CGSize(width: (pointSize * 1.2).rounded(), height: (pointSize * 1.2).rounded())
    }
    public convenience init?(systemName: String) { self.init(systemName: systemName, withConfiguration: nil) }
    public convenience init?(systemName: String, withConfiguration configuration: Configuration?) {
        guard uik_symbol_known(systemName) != 0 else { return nil }
        let size = (configuration as? SymbolConfiguration)?.pointSize ?? 17
        self.init(symbol: systemName, pointSize: size)
    }
    /// Asset catalogues are not read here: a named image is an empty picture of a standard size.
    public convenience init?(named name: String) { self.init(symbol: nil, pointSize: 17, size: CGSize(width: 60, height: 60)) }
    public func withConfiguration(_ configuration: Configuration) -> UIImage {
        UIImage(symbol: symbolName, pointSize: (configuration as? SymbolConfiguration)?.pointSize ?? pointSize)
    }
    public func withRenderingMode(_ mode: RenderingMode) -> UIImage { self }
    public func withTintColor(_ color: UIColor) -> UIImage { self }
}

public enum NSTextAlignment: Int, Sendable {
    case left = 0, center = 1, right = 2, justified = 3, natural = 4
    var core: Int32 { Int32(self == .justified ? 0 : rawValue) }
}

public enum NSLineBreakMode: Int, Sendable {
    case byWordWrapping = 0, byCharWrapping, byClipping, byTruncatingHead, byTruncatingTail, byTruncatingMiddle
}

public struct UIAccessibilityTraits: OptionSet, Sendable, Hashable {
    public let rawValue: UInt64
    public init(rawValue: UInt64) { self.rawValue = rawValue }
    public static let none = UIAccessibilityTraits([])
    public static let button = UIAccessibilityTraits(rawValue: 1 << 0)
    public static let link = UIAccessibilityTraits(rawValue: 1 << 1)
    public static let image = UIAccessibilityTraits(rawValue: 1 << 2)
    public static let selected = UIAccessibilityTraits(rawValue: 1 << 3)
    public static let staticText = UIAccessibilityTraits(rawValue: 1 << 6)
    public static let notEnabled = UIAccessibilityTraits(rawValue: 1 << 8)
    public static let adjustable = UIAccessibilityTraits(rawValue: 1 << 12)
    public static let header = UIAccessibilityTraits(rawValue: 1 << 16)
}

/// The accessibility settings, as the device keeps them.
public enum UIAccessibility {
    public static var isReduceMotionEnabled: Bool { uik_accessibility_setting("reduceMotion") != 0 }
    public static var isBoldTextEnabled: Bool { uik_accessibility_setting("boldText") != 0 }
    public static var buttonShapesEnabled: Bool { uik_accessibility_setting("buttonShapes") != 0 }
    public static var isReduceTransparencyEnabled: Bool { uik_accessibility_setting("reduceTransparency") != 0 }
    public static var shouldDifferentiateWithoutColor: Bool { uik_accessibility_setting("differentiateWithoutColor") != 0 }
    public static var isDarkerSystemColorsEnabled: Bool { UIAccessibilityDarkerSystemColorsEnabled() != 0 }
    public static var isVoiceOverRunning: Bool { false }
    public struct Notification: RawRepresentable, Sendable {
        public let rawValue: UInt32
        public init(rawValue: UInt32) { self.rawValue = rawValue }
        public static let screenChanged = Notification(rawValue: 1000)
        public static let layoutChanged = Notification(rawValue: 1001)
        public static let announcement = Notification(rawValue: 1008)
    }
    public static func post(notification: Notification, argument: Any?) {}
}

/// Edges of a rectangle, named by reading direction.
public struct NSDirectionalRectEdge: OptionSet, Sendable {
    public let rawValue: UInt
    public init(rawValue: UInt) { self.rawValue = rawValue }
    public static let top = NSDirectionalRectEdge(rawValue: 1)
    public static let leading = NSDirectionalRectEdge(rawValue: 2)
    public static let bottom = NSDirectionalRectEdge(rawValue: 4)
    public static let trailing = NSDirectionalRectEdge(rawValue: 8)
    public static let all: NSDirectionalRectEdge = [.top, .leading, .bottom, .trailing]
}

// The toolkit's attributes for attributed text and containers (`container.font = ...`).
extension AttributeScopes {
    public struct UIKitAttributes: AttributeScope {
        public let font: FontAttribute
        public let foundation: FoundationAttributes
        public enum FontAttribute: AttributedStringKey {
            public typealias Value = UIFont
            public static let name = "NSFont"
        }
    }
    public var uiKit: UIKitAttributes.Type { UIKitAttributes.self }
}

extension AttributeDynamicLookup {
    public subscript<T: AttributedStringKey>(dynamicMember keyPath: KeyPath<AttributeScopes.UIKitAttributes, T>) -> T {
        self[T.self]
    }
}

/// Changes a button configuration's title attributes.
public struct UIConfigurationTextAttributesTransformer: @unchecked Sendable {
    let transform: (AttributeContainer) -> AttributeContainer
    public init(_ transform: @escaping (AttributeContainer) -> AttributeContainer) { self.transform = transform }
    public func callAsFunction(_ input: AttributeContainer) -> AttributeContainer { transform(input) }
}
