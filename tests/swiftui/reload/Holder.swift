// The newer code of GraphTests' Holder, as a reload would load it: the same name, its first
// state now a string.
import SwiftUI

struct Holder: View {
    @State var value = "fresh"
    @State var taps = 0
    var body: some View { Text("new \(value) \(taps)") }
}

@_cdecl("reloadedHolder")
public func reloadedHolder() -> UnsafeMutableRawPointer {
    Unmanaged.passRetained(ViewBox(AnyView(Holder()))).toOpaque()
}

public final class ViewBox {
    public let view: AnyView
    public init(_ view: AnyView) { self.view = view }
}
