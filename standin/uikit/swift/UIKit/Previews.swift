// `#Preview` for view controllers and views, so files that import only UIKit can preview too.
@_exported import DeveloperToolsSupport

extension Preview {
    public init(_ name: String? = nil, body: @escaping @MainActor () -> UIViewController) {
        self.init(_name: name, makeBody: body)
    }
    public init(_ name: String? = nil, body: @escaping @MainActor () -> UIView) {
        self.init(_name: name, makeBody: body)
    }
}

@freestanding(declaration)
public macro Preview(_ name: String? = nil, body: @escaping @MainActor () -> UIViewController) =
    #externalMacro(module: "PreviewsMacros", type: "PreviewMacro")

@freestanding(declaration)
public macro Preview(_ name: String? = nil, body: @escaping @MainActor () -> UIView) =
    #externalMacro(module: "PreviewsMacros", type: "PreviewMacro")
