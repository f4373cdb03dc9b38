// The application, its scenes and windows, and the main entry point.
import UIKitCore

public final class UIScreen {
    @MainActor public static let main = UIScreen()
    public var scale: CGFloat { var s = 0.0; uik_screen(nil, nil, &s); return s }
    public var nativeScale: CGFloat { scale }
    /// Points in the current orientation.
    public var bounds: CGRect {
        var w = 0.0, h = 0.0
        uik_screen(&w, &h, nil)
        let o = uik_orientation()
        return o >= 3 ? CGRect(x: 0, y: 0, width: h, height: w) : CGRect(x: 0, y: 0, width: w, height: h)
    }
    public var nativeBounds: CGRect { var w = 0.0, h = 0.0; uik_screen(&w, &h, nil); return CGRect(x: 0, y: 0, width: w * scale, height: h * scale) }
    public var traitCollection: UITraitCollection { .current }
    /// The device's own insets: the sensor housing and the home indicator.
    var safeAreaInsets: UIEdgeInsets {
        var w = 0.0, h = 0.0
        uik_screen(&w, &h, nil)
        let tall = max(w, h) >= 812
        let top: CGFloat = max(w, h) >= 852 ? 59 : tall ? 47 : 20
        switch uik_orientation() {
        case 3, 4: return tall ? UIEdgeInsets(top: 0, left: top, bottom: 21, right: top) : .zero
        default: return UIEdgeInsets(top: top, left: 0, bottom: tall ? 34 : 0, right: 0)
        }
    }
}

public enum UIInterfaceOrientation: Int, Sendable {
    case unknown = 0, portrait = 1, portraitUpsideDown = 2, landscapeLeft = 4, landscapeRight = 3
    public var isLandscape: Bool { self == .landscapeLeft || self == .landscapeRight }
    public var isPortrait: Bool { self == .portrait || self == .portraitUpsideDown }
}

public struct UIInterfaceOrientationMask: OptionSet, Sendable {
    public let rawValue: UInt
    public init(rawValue: UInt) { self.rawValue = rawValue }
    public static let portrait = UIInterfaceOrientationMask(rawValue: 1 << 1)
    public static let portraitUpsideDown = UIInterfaceOrientationMask(rawValue: 1 << 2)
    public static let landscapeLeft = UIInterfaceOrientationMask(rawValue: 1 << 4)
    public static let landscapeRight = UIInterfaceOrientationMask(rawValue: 1 << 3)
    public static let landscape: UIInterfaceOrientationMask = [.landscapeLeft, .landscapeRight]
    public static let all: UIInterfaceOrientationMask = [.portrait, .portraitUpsideDown, .landscape]
    public static let allButUpsideDown: UIInterfaceOrientationMask = [.portrait, .landscape]
}

public struct UIWindowLevel: RawRepresentable, Comparable, Hashable, Sendable {
    public var rawValue: CGFloat
    public init(rawValue: CGFloat) { self.rawValue = rawValue }
    public init(_ v: CGFloat) { rawValue = v }
    public static let normal = UIWindowLevel(0)
    public static let statusBar = UIWindowLevel(1000)
    public static let alert = UIWindowLevel(2000)
    public static func < (a: UIWindowLevel, b: UIWindowLevel) -> Bool { a.rawValue < b.rawValue }
    public static func + (a: UIWindowLevel, b: CGFloat) -> UIWindowLevel { UIWindowLevel(a.rawValue + b) }
}

@MainActor
open class UIWindow: UIView {
    /// Delivers a touch event; everything the core delivers comes through here.
    open func sendEvent(_ event: UIEvent) { TouchRouter.dispatch(event) }
    public typealias Level = UIWindowLevel
    override class func _kind(of type: AnyClass) -> uik_kind { UIK_KIND_WINDOW }
    public weak var windowScene: UIWindowScene? {
        didSet {
            oldValue?._windows.removeAll { $0 === self }
            windowScene?._windows.append(self)
        }
    }
    override func _didCreate() {
        if frame.size == .zero { frame = UIScreen.main.bounds }
        _safeAreaOverride = UIScreen.main.safeAreaInsets
        uik_node_set_hidden(_node, 1)
        backgroundColor = nil
        UIApplication._allWindows.append(Weak(self))
    }
    public convenience init(windowScene: UIWindowScene) {
        self.init(frame: UIScreen.main.bounds)
        self.windowScene = windowScene
        windowScene._windows.append(self)
    }
    open var windowLevel: UIWindowLevel = .normal { didSet { uik_window_set_level(_node, Double(windowLevel.rawValue)) } }
    open var rootViewController: UIViewController? {
        didSet {
            guard oldValue !== rootViewController else { return }
            oldValue?.view.removeFromSuperview()
            oldValue?._window = nil
            if let vc = rootViewController {
                vc._window = self
                vc.view.frame = bounds
                vc.view.autoresizingMask = [.flexibleWidth, .flexibleHeight]
                insertSubview(vc.view, at: 0)
                if isKeyWindow || !isHidden { vc._appear() }
            }
        }
    }
    public private(set) var isKeyWindow = false
    open func makeKey() {
        for w in UIApplication._allWindows.compactMap(\.value) where w !== self { w.isKeyWindow = false }
        isKeyWindow = true
    }
    open func makeKeyAndVisible() {
        makeKey()
        isHidden = false
    }
    open override var isHidden: Bool {
        get { super.isHidden }
        set {
            let was = super.isHidden
            super.isHidden = newValue
            uik_window_set_visible(_node, newValue ? 0 : 1)
            if was && !newValue { rootViewController?._appear() }
        }
    }
    open override var safeAreaInsets: UIEdgeInsets { _safeAreaOverride ?? .zero }
    public var screen: UIScreen { .main }
    func _screenChanged() {
        frame = UIScreen.main.bounds
        _safeAreaOverride = UIScreen.main.safeAreaInsets
        for v in _allViews() { v.setNeedsLayout() }
    }
}

final class Weak<T: AnyObject> {
    weak var value: T?
    init(_ v: T) { value = v }
}

@MainActor
public protocol UISceneDelegate: AnyObject {
    func scene(_ scene: UIScene, willConnectTo session: UISceneSession, options connectionOptions: UIScene.ConnectionOptions)
    func sceneDidDisconnect(_ scene: UIScene)
    func sceneDidBecomeActive(_ scene: UIScene)
    func sceneWillResignActive(_ scene: UIScene)
    func sceneWillEnterForeground(_ scene: UIScene)
    func sceneDidEnterBackground(_ scene: UIScene)
}

extension UISceneDelegate {
    public func scene(_ scene: UIScene, willConnectTo session: UISceneSession, options connectionOptions: UIScene.ConnectionOptions) {}
    public func sceneDidDisconnect(_ scene: UIScene) {}
    public func sceneDidBecomeActive(_ scene: UIScene) {}
    public func sceneWillResignActive(_ scene: UIScene) {}
    public func sceneWillEnterForeground(_ scene: UIScene) {}
    public func sceneDidEnterBackground(_ scene: UIScene) {}
}

@MainActor
public protocol UIWindowSceneDelegate: UISceneDelegate {
    var window: UIWindow? { get set }
}

extension UIWindowSceneDelegate {
    public var window: UIWindow? { get { nil } set {} }
}

@MainActor
open class UIScene: UIResponder {
    public enum ActivationState: Int, Sendable { case unattached = -1, foregroundActive = 0, foregroundInactive = 1, background = 2 }
    public final class ConnectionOptions {
        public let urlContexts: Set<UIOpenURLContext> = []
        public let shortcutItem: AnyObject? = nil
        public let userActivities: Set<NSUserActivity> = []
        init() {}
    }
    public let session: UISceneSession
    public var delegate: UISceneDelegate?
    public internal(set) var activationState: ActivationState = .unattached
    public var title: String?
    init(session: UISceneSession) {
        self.session = session
        super.init()
    }
}

public final class NSUserActivity: Hashable {
    public let activityType: String
    public var title: String?
    public var userInfo: [AnyHashable: Any]?
    public init(activityType: String) { self.activityType = activityType }
    public static func == (a: NSUserActivity, b: NSUserActivity) -> Bool { a === b }
    public func hash(into h: inout Hasher) { h.combine(ObjectIdentifier(self)) }
}

public final class UIOpenURLContext: Hashable {
    public let url: URL
    init(url: URL) { self.url = url }
    public static func == (a: UIOpenURLContext, b: UIOpenURLContext) -> Bool { a === b }
    public func hash(into h: inout Hasher) { h.combine(ObjectIdentifier(self)) }
}

@MainActor
open class UIWindowScene: UIScene {
    var _windows: [UIWindow] = []
    public var windows: [UIWindow] { _windows }
    public var keyWindow: UIWindow? { _windows.first { $0.isKeyWindow } }
    public var screen: UIScreen { .main }
    public var interfaceOrientation: UIInterfaceOrientation { UIInterfaceOrientation(rawValue: Int(uik_orientation())) ?? .portrait }
    public var traitCollection: UITraitCollection { .current }
}

@MainActor
public final class UISceneSession {
    public struct Role: RawRepresentable, Hashable, Sendable {
        public let rawValue: String
        public init(rawValue: String) { self.rawValue = rawValue }
        public static let windowApplication = Role(rawValue: "UIWindowSceneSessionRoleApplication")
    }
    public let role: Role
    public let persistentIdentifier = UUID().uuidString
    public internal(set) var configuration: UISceneConfiguration
    public weak var scene: UIScene?
    public var userInfo: [String: Any]?
    init(role: Role) {
        self.role = role
        configuration = UISceneConfiguration(name: "Default Configuration", sessionRole: role)
    }
}

@MainActor
open class UISceneConfiguration {
    public let name: String?
    public let role: UISceneSession.Role
    public var delegateClass: AnyClass?
    public var sceneClass: AnyClass?
    public init(name: String?, sessionRole: UISceneSession.Role) {
        self.name = name
        role = sessionRole
    }
}

@MainActor
public protocol UIApplicationDelegate: AnyObject {
    var window: UIWindow? { get set }
    func application(_ application: UIApplication, willFinishLaunchingWithOptions launchOptions: [UIApplication.LaunchOptionsKey: Any]?) -> Bool
    func application(_ application: UIApplication, didFinishLaunchingWithOptions launchOptions: [UIApplication.LaunchOptionsKey: Any]?) -> Bool
    func application(_ application: UIApplication, configurationForConnecting connectingSceneSession: UISceneSession, options: UIScene.ConnectionOptions) -> UISceneConfiguration
    func application(_ application: UIApplication, didDiscardSceneSessions sceneSessions: Set<UISceneSession>)
    func application(_ application: UIApplication, supportedInterfaceOrientationsFor window: UIWindow?) -> UIInterfaceOrientationMask
    func applicationWillTerminate(_ application: UIApplication)
    func applicationDidReceiveMemoryWarning(_ application: UIApplication)
}

extension UIApplicationDelegate {
    public var window: UIWindow? { get { nil } set {} }
    public func application(_ application: UIApplication, willFinishLaunchingWithOptions launchOptions: [UIApplication.LaunchOptionsKey: Any]?) -> Bool { true }
    public func application(_ application: UIApplication, didFinishLaunchingWithOptions launchOptions: [UIApplication.LaunchOptionsKey: Any]?) -> Bool { true }
    public func application(_ application: UIApplication, configurationForConnecting connectingSceneSession: UISceneSession, options: UIScene.ConnectionOptions) -> UISceneConfiguration {
        UISceneConfiguration(name: "Default Configuration", sessionRole: connectingSceneSession.role)
    }
    public func application(_ application: UIApplication, didDiscardSceneSessions sceneSessions: Set<UISceneSession>) {}
    public func application(_ application: UIApplication, supportedInterfaceOrientationsFor window: UIWindow?) -> UIInterfaceOrientationMask { .all }
    public func applicationWillTerminate(_ application: UIApplication) {}
    public func applicationDidReceiveMemoryWarning(_ application: UIApplication) {}

    /// The entry point `@main` finds on an app delegate class.
    public static func main() {
        UIApplication._main(delegateClass: Self.self)
    }
}

extension UISceneSession: Hashable {
    public nonisolated static func == (a: UISceneSession, b: UISceneSession) -> Bool { a === b }
    public nonisolated func hash(into h: inout Hasher) { h.combine(ObjectIdentifier(self)) }
}
extension UIScene: Hashable {
    public nonisolated static func == (a: UIScene, b: UIScene) -> Bool { a === b }
    public nonisolated func hash(into h: inout Hasher) { h.combine(ObjectIdentifier(self)) }
}

@MainActor
open class UIApplication: UIResponder {
    public struct LaunchOptionsKey: RawRepresentable, Hashable, Sendable {
        public let rawValue: String
        public init(rawValue: String) { self.rawValue = rawValue }
        public static let url = LaunchOptionsKey(rawValue: "UIApplicationLaunchOptionsURLKey")
    }
    public struct OpenExternalURLOptionsKey: RawRepresentable, Hashable, Sendable {
        public let rawValue: String
        public init(rawValue: String) { self.rawValue = rawValue }
    }
    public enum State: Int, Sendable { case active, inactive, background }

    public static let shared = UIApplication()
    public var delegate: UIApplicationDelegate?
    public internal(set) var connectedScenes: Set<UIScene> = []
    public internal(set) var openSessions: Set<UISceneSession> = []
    public internal(set) var applicationState: State = .inactive
    public var isIdleTimerDisabled = false
    public var applicationIconBadgeNumber = 0
    static var _allWindows: [Weak<UIWindow>] = []
    public var windows: [UIWindow] { UIApplication._allWindows.compactMap(\.value) }
    public var keyWindow: UIWindow? { windows.first { $0.isKeyWindow } }
    public static let openSettingsURLString = "app-settings:"

    public func open(_ url: URL, options: [OpenExternalURLOptionsKey: Any] = [:], completionHandler: ((Bool) -> Void)? = nil) {
        print("UIApplication: open \(url.absoluteString)")
        completionHandler?(false)
    }
    public func canOpenURL(_ url: URL) -> Bool { false }
    public func registerForRemoteNotifications() {}
    public func beginIgnoringInteractionEvents() {}
    public func endIgnoringInteractionEvents() {}
    public func sendAction(_ action: UIAction) { action.handler(action) }
    public var supportsMultipleScenes: Bool { false }

    /// Makes an instance of an app class through its `init()`.
    static func _instantiate(_ cls: AnyClass) -> AnyObject? {
        let metadata = unsafeBitCast(cls, to: UnsafeRawPointer.self)
        guard let p = uik_instantiate(metadata) else { return nil }
        return Unmanaged<AnyObject>.fromOpaque(p).takeRetainedValue()
    }

    static func _main(delegateClass: AnyClass) {
        setvbuf(stdout, nil, _IOLBF, 0)
        _installCallbacks()
        let app = UIApplication.shared
        guard let delegate = _instantiate(delegateClass) as? UIApplicationDelegate else {
            fatalError("UIApplicationMain: \(delegateClass) could not be made")
        }
        app.delegate = delegate
        _ = delegate.application(app, willFinishLaunchingWithOptions: nil)
        _ = delegate.application(app, didFinishLaunchingWithOptions: nil)
        if delegate.window == nil || delegate.window?.rootViewController == nil {
            app._connectScene()
        } else {
            delegate.window?.makeKeyAndVisible()
        }
        app.applicationState = .active
        uik_run()
    }

    func _connectScene() {
        let session = UISceneSession(role: .windowApplication)
        let options = UIScene.ConnectionOptions()
        let config = delegate?.application(self, configurationForConnecting: session, options: options)
            ?? UISceneConfiguration(name: "Default Configuration", sessionRole: session.role)
        session.configuration = config
        let scene = UIWindowScene(session: session)
        session.scene = scene
        openSessions.insert(session)
        connectedScenes.insert(scene)
        if let cls = config.delegateClass, let d = UIApplication._instantiate(cls) as? UISceneDelegate {
            scene.delegate = d
            d.scene(scene, willConnectTo: session, options: options)
            scene.activationState = .foregroundInactive
            d.sceneWillEnterForeground(scene)
            scene.activationState = .foregroundActive
            d.sceneDidBecomeActive(scene)
        }
    }

    static func _installCallbacks() {
        var callbacks = uik_callbacks()
        callbacks.layout = {
            MainActor.assumeIsolated {
                for w in UIApplication.shared.windows where !w.isHidden {
                    (w as? UIRemoteKeyboardWindow)?._dropTargetOffScreen()
                    w.layoutIfNeeded()
                }
            }
        }
        callbacks.finger_touch = { owner, finger, phase, x, y, timestamp in
            guard let owner else { return }
            MainActor.assumeIsolated {
                let view = Unmanaged<UIView>.fromOpaque(owner).takeUnretainedValue()
                TouchRouter.deliver(view: view, finger: Int(finger), phase: Int(phase), point: CGPoint(x: x, y: y),
                                    timestamp: timestamp)
            }
        }
        callbacks.orientation = { o in
            MainActor.assumeIsolated {
                for w in UIApplication.shared.windows { w._screenChanged() }
            }
        }
        callbacks.accepts_orientation = { o in
            MainActor.assumeIsolated {
                // Device landscape left shows the interface landscape right, and the other way.
                let mask: UIInterfaceOrientationMask = o == 1 ? .portrait : o == 2 ? .portraitUpsideDown
                    : o == 3 ? .landscapeRight : .landscapeLeft
                guard let window = UIApplication.shared.keyWindow, let root = window.rootViewController else { return 1 }
                var supported = root._shownController.supportedInterfaceOrientations
                if let d = UIApplication.shared.delegate { supported.formIntersection(d.application(UIApplication.shared, supportedInterfaceOrientationsFor: window)) }
                return supported.contains(mask) ? 1 : 0
            }
        }
        callbacks.draw = { owner, cairo, rect in
            guard let owner else { return }
            MainActor.assumeIsolated {
                let view = Unmanaged<UIView>.fromOpaque(owner).takeUnretainedValue()
                UIGraphicsContext.current = cairo
                view.draw(CGRect(x: rect.x, y: rect.y, width: rect.width, height: rect.height))
                UIGraphicsContext.current = nil
            }
        }
        callbacks.appearance = {
            MainActor.assumeIsolated {
                for w in UIApplication.shared.windows { w._appearanceChanged() }
            }
        }
        callbacks.memory_warning = {
            MainActor.assumeIsolated { UIApplication.shared._receiveMemoryWarning() }
        }
        callbacks.terminate = {
            MainActor.assumeIsolated {
                if let app = UIApplication.shared.delegate { app.applicationWillTerminate(UIApplication.shared) }
            }
        }
        uik_set_callbacks(&callbacks)
    }
}

enum UIGraphicsContext {
    nonisolated(unsafe) static var current: UnsafeMutableRawPointer?
}

/// Touches from the core: gesture recognizers on the view and its ancestors see them first; a
/// recognized gesture cancels the touch for the view.
@MainActor
enum TouchRouter {
    /// The fingers down, by number; the first one down decides whether the views' touches were cancelled.
    static var touches: [Int: UITouch] = [:]
    static var cancelled = false

    static func deliver(view: UIView, finger: Int = 0, phase: Int, point: CGPoint, timestamp: Double) {
        let t: UITouch
        if phase == 0 || touches[finger] == nil {
            t = UITouch()
            t.view = view
            t.window = view.window
            t.windowPoint = point
            t.previousWindowPoint = point
            t._finger = finger
            if touches.isEmpty { cancelled = false }
            touches[finger] = t
        } else {
            t = touches[finger]!
            t.previousWindowPoint = t.windowPoint
            t.windowPoint = point
        }
        t.timestamp = timestamp
        t.phase = phase == 0 ? .began : phase == 1 ? .moved : phase == 3 ? .ended : .cancelled
        for other in touches.values where other !== t && other.phase != .ended && other.phase != .cancelled {
            other.phase = .stationary
        }
        let event = UIEvent(touches: Set(touches.values), timestamp: timestamp, changed: t)
        if t.phase == .ended || t.phase == .cancelled { touches[finger] = nil }
        // Through the window's `sendEvent:` member, so tools that exchange it see every touch.
        if let window = t.window {
            var argument = MemberTables.value(event)
            var result = uik_value()
            if uik_perform(Unmanaged.passUnretained(window).toOpaque(), "sendEvent:", &argument, 1, &result) != 0 { return }
        }
        dispatch(event)
    }

    /// Delivers an event's changed touch to its view, recognizers first; they see every finger.
    static func dispatch(_ event: UIEvent) {
        guard let t = event._changed ?? event.allTouches?.first, let view = t.view else { return }
        let touches: Set<UITouch> = [t]
        let recognizers = view._ancestorsAndSelf().flatMap { $0.gestureRecognizers ?? [] }.filter { $0.isEnabled }
        var recognized = false
        for g in recognizers {
            g._handle(t, phase: t.phase, event: event)
            if g._recognized && g.cancelsTouchesInView { recognized = true }
        }
        if recognized && !cancelled {
            cancelled = true
            view.touchesCancelled(touches, with: event)
        }
        if !cancelled {
            switch t.phase {
            case .began: view.touchesBegan(touches, with: event)
            case .moved: view.touchesMoved(touches, with: event)
            case .ended: view.touchesEnded(touches, with: event)
            default: view.touchesCancelled(touches, with: event)
            }
        }
        let lifted = t.phase == .ended || t.phase == .cancelled
        if lifted && !(event.allTouches ?? []).contains(where: { $0 !== t && $0.phase != .ended && $0.phase != .cancelled }) {
            for g in recognizers { g._reset() }
        }
    }
}

extension UIApplication {
    public static let didReceiveMemoryWarningNotification = Notification.Name("UIApplicationDidReceiveMemoryWarningNotification")

    /// The platform's order: the delegate, the notification, then every controller on screen.
    func _receiveMemoryWarning() {
        delegate?.applicationDidReceiveMemoryWarning(self)
        NotificationCenter.default.post(name: UIApplication.didReceiveMemoryWarningNotification, object: self)
        func warn(_ controller: UIViewController) {
            controller.didReceiveMemoryWarning()
            for child in controller.children { warn(child) }
            if let presented = controller.presentedViewController, presented.presentingViewController === controller { warn(presented) }
        }
        for window in windows { if let root = window.rootViewController { warn(root) } }
    }
}
