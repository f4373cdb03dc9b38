// Views, builders and apps: the declarations apps write against.
@_exported import UIKit
@_exported import Observation
@_exported import DeveloperToolsSupport

@MainActor @preconcurrency
public protocol View {
    associatedtype Body: View
    @ViewBuilder var body: Body { get }
}

extension Never: View {
    public typealias Body = Never
    public var body: Never { fatalError("Never has no body") }
}

/// Views the graph draws itself; their `body` is never asked for.
@MainActor
protocol PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment)
}

extension View where Body == Never {
    public var body: Never { fatalError("\(Self.self) is drawn by the view graph") }
}

@resultBuilder
public enum ViewBuilder {
    public static func buildBlock() -> EmptyView { EmptyView() }
    public static func buildBlock<Content: View>(_ content: Content) -> Content { content }
    public static func buildBlock<each Content: View>(_ content: repeat each Content) -> TupleView<(repeat each Content)> {
        var elements: [any View] = []
        repeat elements.append(each content)
        return TupleView(value: (repeat each content), elements: elements)
    }
    public static func buildExpression<Content: View>(_ content: Content) -> Content { content }
    public static func buildIf<Content: View>(_ content: Content?) -> Content? { content }
    public static func buildEither<T: View, F: View>(first: T) -> _ConditionalContent<T, F> { _ConditionalContent(.first(first)) }
    public static func buildEither<T: View, F: View>(second: F) -> _ConditionalContent<T, F> { _ConditionalContent(.second(second)) }
    public static func buildLimitedAvailability<Content: View>(_ content: Content) -> AnyView { AnyView(content) }
}

public struct EmptyView: View {
    public typealias Body = Never
    public init() {}
}

public struct TupleView<T>: View {
    public typealias Body = Never
    public var value: T
    /// The elements in order, when the builder made the tuple (saves reflecting it).
    let elements: [any View]?
    public init(_ value: T) { self.value = value; elements = nil }
    init(value: T, elements: [any View]) { self.value = value; self.elements = elements }
}

public struct _ConditionalContent<TrueContent: View, FalseContent: View>: View {
    public typealias Body = Never
    enum Storage { case first(TrueContent), second(FalseContent) }
    let storage: Storage
    init(_ storage: Storage) { self.storage = storage }
}

extension Optional: View where Wrapped: View {
    public typealias Body = Never
}

public struct AnyView: View {
    public typealias Body = Never
    let view: any View
    public init<V: View>(_ view: V) { self.view = (view as? AnyView)?.view ?? view }
    public init<V: View>(erasing view: V) { self.init(view) }
}

public struct Group<Content: View>: View {
    public typealias Body = Never
    let content: Content
    public init(@ViewBuilder content: () -> Content) { self.content = content() }
}

// --- apps ------------------------------------------------------------------------------------------

@MainActor @preconcurrency
public protocol App {
    associatedtype Body: Scene
    @SceneBuilder var body: Body { get }
    init()
}

@MainActor @preconcurrency
public protocol Scene {
    associatedtype Body: Scene
    @SceneBuilder var body: Body { get }
}

extension Never: Scene {}

@resultBuilder
public enum SceneBuilder {
    public static func buildBlock<Content: Scene>(_ content: Content) -> Content { content }
}

public struct WindowGroup<Content: View>: Scene {
    public typealias Body = Never
    public var body: Never { fatalError() }
    let content: () -> Content
    public init(@ViewBuilder content: @escaping () -> Content) { self.content = content }
    public init(_ title: String, @ViewBuilder content: @escaping () -> Content) { self.content = content }
}

/// The scene the running app shows, found through the app's `body`.
@MainActor
protocol RootScene {
    func _makeRootController() -> UIViewController
}

extension WindowGroup: RootScene {
    func _makeRootController() -> UIViewController { UIHostingController(rootView: content()) }
}

extension App {
    /// The entry point `@main` finds: runs the toolkit's application with SwiftUI's own delegate.
    @MainActor public static func main() {
        AppDelegate._makeApp = { Self() }
        AppDelegate.main()
    }
}

/// The application delegate of an app written with `App`; its scene shows the app's first
/// `WindowGroup`.
@MainActor
final class AppDelegate: UIResponder, UIApplicationDelegate {
    static var _makeApp: (() -> any App)?
    var app: (any App)?
    var window: UIWindow?

    override init() { super.init() }

    func application(_ application: UIApplication, didFinishLaunchingWithOptions launchOptions: [UIApplication.LaunchOptionsKey: Any]?) -> Bool {
        app = AppDelegate._makeApp?()
        return true
    }

    func application(_ application: UIApplication, configurationForConnecting connectingSceneSession: UISceneSession,
                     options: UIScene.ConnectionOptions) -> UISceneConfiguration {
        let c = UISceneConfiguration(name: "Default Configuration", sessionRole: connectingSceneSession.role)
        c.delegateClass = SceneDelegate.self
        return c
    }
}

@MainActor
final class SceneDelegate: UIResponder, UIWindowSceneDelegate {
    var window: UIWindow?
    override init() { super.init() }

    func scene(_ scene: UIScene, willConnectTo session: UISceneSession, options connectionOptions: UIScene.ConnectionOptions) {
        guard let windowScene = scene as? UIWindowScene,
              let app = (UIApplication.shared.delegate as? AppDelegate)?.app else { return }
        let window = UIWindow(windowScene: windowScene)
        window.rootViewController = SceneDelegate.rootController(of: app.body)
        window.makeKeyAndVisible()
        self.window = window
    }

    static func rootController(of scene: some Scene) -> UIViewController {
        if let root = scene as? RootScene { return root._makeRootController() }
        return rootController(of: scene.body)
    }
}
