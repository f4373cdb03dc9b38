// Layers: the drawing side of a view, kept in the view's toolkit node.
@_exported import CoreGraphics
import UIKitCore

public func CACurrentMediaTime() -> CFTimeInterval {
    var ts = timespec()
    clock_gettime(CLOCK_MONOTONIC, &ts)
    return CFTimeInterval(ts.tv_sec) + CFTimeInterval(ts.tv_nsec) / 1e9
}

public typealias CFTimeInterval = Double

public struct CACornerMask: OptionSet, Sendable {
    public let rawValue: UInt
    public init(rawValue: UInt) { self.rawValue = rawValue }
    public static let layerMinXMinYCorner = CACornerMask(rawValue: 1)
    public static let layerMaxXMinYCorner = CACornerMask(rawValue: 2)
    public static let layerMinXMaxYCorner = CACornerMask(rawValue: 4)
    public static let layerMaxXMaxYCorner = CACornerMask(rawValue: 8)
}

open class CALayer {
    /// The node this layer draws through; nil for a free-standing layer.
    public let _node: OpaquePointer?
    public init(_node: OpaquePointer?) { self._node = _node }
    public init() { _node = nil }

    open var cornerRadius: CGFloat = 0 { didSet { if let n = _node { uik_node_set_corner_radius(n, cornerRadius) } } }
    open var maskedCorners: CACornerMask = [.layerMinXMinYCorner, .layerMaxXMinYCorner, .layerMinXMaxYCorner, .layerMaxXMaxYCorner]
    open var borderWidth: CGFloat = 0 { didSet { applyBorder() } }
    open var borderColor: CGColor? { didSet { applyBorder() } }
    open var masksToBounds: Bool = false { didSet { if let n = _node { uik_node_set_clips(n, masksToBounds ? 1 : 0) } } }
    open var shadowColor: CGColor?
    open var shadowOpacity: Float = 0
    open var shadowRadius: CGFloat = 3
    open var shadowOffset = CGSize(width: 0, height: -3)
    open var opacity: Float {
        get { _node.map { Float(uik_node_alpha($0)) } ?? 1 }
        set { if let n = _node { uik_node_set_alpha(n, Double(newValue)) } }
    }
    open var cornerCurve: String = "circular"
    /// Time scale of the layer's animations; the stand-in shows end states, so it is only kept.
    open var speed: Float = 1

    private func applyBorder() {
        guard let n = _node else { return }
        let c = borderColor?.components ?? [0, 0, 0, 1]
        uik_node_set_border(n, borderWidth, uik_color(r: c[0], g: c[1], b: c[2], a: c.count > 3 ? c[3] : 1))
    }
}

/// Animation objects are accepted and finish at once: the stand-in shows end states.
open class CATransaction {
    public static func begin() {}
    public static func commit() {}
    public static func setDisableActions(_ flag: Bool) {}
    public static func setCompletionBlock(_ block: (() -> Void)?) { block?() }
}
