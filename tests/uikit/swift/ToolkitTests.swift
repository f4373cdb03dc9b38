// The toolkit's tables: class names and lookups, instantiation, the layout solver, containers,
// presentation order and the run loop's nested spins.
import Dispatch
import UIKit
import UIKitCore
import XCTest

class PlainController: UIViewController {}
class Outer: UIResponder {
    class Inner: UIResponder {}
}
private class Hidden: UIResponder {}
class Box<T>: UIResponder {}
final class NotAResponder {}

class DelegateLike: UIResponder, UIWindowSceneDelegate {
    var window: UIWindow?
    var marker = "made through init()"
}

func metadata(_ c: AnyClass) -> UnsafeRawPointer { unsafeBitCast(c, to: UnsafeRawPointer.self) }

func className(_ c: AnyClass, qualified: Bool) -> String {
    var buffer = [CChar](repeating: 0, count: 256)
    _ = uik_class_name(metadata(c), qualified ? 1 : 0, &buffer, buffer.count)
    return String(cString: buffer)
}

/// Every wait is bounded; PEVRA_TEST_WAIT (seconds) stretches them on slow machines.
let waitLimit: Double = Double(ProcessInfo.processInfo.environment["PEVRA_TEST_WAIT"] ?? "") ?? 30

/// A setter of the accessibility library, looked up by name as runtime tools do.
func axSetter(_ name: String) -> (Int32) -> Void {
    let library = dlopen("libAccessibility.dylib", RTLD_NOW)
    typealias Setter = @convention(c) (Int32) -> Void
    guard let symbol = dlsym(library, name) else { return { _ in XCTFail("no \(name)") } }
    let f = unsafeBitCast(symbol, to: Setter.self)
    return { f($0) }
}

@MainActor
final class ToolkitTests: XCTestCase {
    func testAccessibilitySettingsLiveInTheDeviceSettingsFile() throws {
        let dir = FileManager.default.temporaryDirectory.appendingPathComponent("ax-\(UUID().uuidString)")
        try FileManager.default.createDirectory(at: dir, withIntermediateDirectories: true)
        defer { try? FileManager.default.removeItem(at: dir) }
        let file = dir.appendingPathComponent("settings.json")
        try #"{"ui": {"appearance": "dark"}}"#.write(to: file, atomically: true, encoding: .utf8)
        setenv("SIMULATOR_SHARED_RESOURCES_DIRECTORY", dir.path, 1)
        defer { unsetenv("SIMULATOR_SHARED_RESOURCES_DIRECTORY") }
        let cases: [(String, (Int32) -> Void, () -> Bool)] = [
            ("reduceMotion", axSetter("_AXSSetReduceMotionEnabled"), { UIAccessibility.isReduceMotionEnabled }),
            ("boldText", axSetter("_AXSSetEnhanceTextLegibilityEnabled"), { UIAccessibility.isBoldTextEnabled }),
            ("buttonShapes", axSetter("_AXSSetButtonShapesEnabled"), { UIAccessibility.buttonShapesEnabled }),
            ("reduceTransparency", axSetter("_AXSSetEnhanceBackgroundContrastEnabled"), { UIAccessibility.isReduceTransparencyEnabled }),
            ("differentiateWithoutColor", axSetter("_AXSSetDifferentiateWithoutColorEnabled"), { UIAccessibility.shouldDifferentiateWithoutColor }),
            ("increaseContrast", axSetter("_AXSSetDarkenSystemColorsEnabled"), { UIAccessibility.isDarkerSystemColorsEnabled }),
        ]
        for (key, set, read) in cases {
            XCTAssertFalse(read(), key)
            set(1)
            XCTAssertTrue(read(), key)
            let saved = try JSONSerialization.jsonObject(with: Data(contentsOf: file)) as? [String: Any]
            XCTAssertEqual((saved?["accessibility"] as? [String: Any])?[key] as? Bool, true, key)
            XCTAssertEqual((saved?["ui"] as? [String: Any])?["appearance"] as? String, "dark", "other settings stay")
            set(0)
            XCTAssertFalse(read(), key)
        }
        _SetUIAnimationDragCoefficient(10)
        XCTAssertEqual(UIAnimationDragCoefficient(), 10)
        _SetUIAnimationDragCoefficient(1)
    }

    func testClassNames() {
        let cases: [(AnyClass, String, String)] = [
            (PlainController.self, "PlainController", "UIKitTests.PlainController"),
            (Outer.Inner.self, "Inner", "UIKitTests.Outer.Inner"),
            (Box<Int>.self, "Box<Int>", "UIKitTests.Box<Swift.Int>"),
            (UIViewController.self, "UIViewController", "UIKit.UIViewController"),
        ]
        for (c, short, long) in cases {
            XCTAssertEqual(className(c, qualified: false), short)
            XCTAssertEqual(className(c, qualified: true), long)
        }
        // A private class keeps its module and name around an anonymous context.
        let hidden = className(Hidden.self, qualified: true)
        XCTAssertTrue(hidden.hasPrefix("UIKitTests.") && hidden.hasSuffix(".Hidden"), hidden)
    }

    func testClassLookupAndKinds() {
        let found: [(String, AnyClass?)] = [
            ("UIKitTests.PlainController", PlainController.self),
            ("UIKitTests.Outer.Inner", Outer.Inner.self),
            ("UIKit.UINavigationController", UINavigationController.self),
            ("UIKitTests.NoSuchClass", nil),
            ("NoModule", nil),
            ("UIKitTests.Bad-Name", nil),
            ("", nil),
        ]
        for (text, expected) in found {
            XCTAssertEqual(uik_class_named(text), expected.map(metadata), text)
        }
        XCTAssertEqual(uik_uikit_class("UIView"), metadata(UIView.self))
        XCTAssertEqual(uik_superclass(metadata(PlainController.self)), metadata(UIViewController.self))
        XCTAssertEqual(uik_is_subclass(metadata(PlainController.self), metadata(UIResponder.self)), 1)
        XCTAssertEqual(uik_is_subclass(metadata(UIView.self), metadata(UIViewController.self)), 0)
        let view = UIView()
        XCTAssertEqual(uik_class_of(Unmanaged.passUnretained(view).toOpaque()), metadata(UIView.self))
    }

    func testInstantiateRunsTheClassesOwnInit() {
        let raw = uik_instantiate(metadata(DelegateLike.self))
        XCTAssertNotNil(raw)
        let made = Unmanaged<AnyObject>.fromOpaque(raw!).takeRetainedValue()
        XCTAssertTrue(made is DelegateLike)
        XCTAssertEqual((made as? DelegateLike)?.marker, "made through init()")
        XCTAssertNil(uik_instantiate(metadata(NotAResponder.self)))
        XCTAssertNil(uik_instantiate(nil))
    }

    func testLiveObjectsAndWeakHandles() {
        var weak: OpaquePointer?
        let before = uik_live_object_count()
        do {
            let controller = PlainController()
            XCTAssertEqual(uik_live_object_count(), before + 1)
            weak = uik_weak_create(Unmanaged.passUnretained(controller).toOpaque())
            let loaded = uik_weak_load(weak)
            XCTAssertEqual(loaded, Unmanaged.passUnretained(controller).toOpaque())
            uik_release(loaded)
        }
        XCTAssertEqual(uik_live_object_count(), before)
        XCTAssertNil(uik_weak_load(weak))
        uik_weak_free(weak)
    }

    func testSolver() {
        // (constraints as (terms, constant, relation, priority), expected values)
        typealias C = ([(Int32, Double)], Double, Int32, Double)
        let cases: [(String, Int, [C], [Double])] = [
            ("equalities", 2, [([(0, 1)], -10, 0, 1000), ([(1, 1), (0, -2)], -5, 0, 1000)], [10, 25]),
            ("a required bound beats a preference", 1, [([(0, 1)], -100, 0, 250), ([(0, 1)], -40, -1, 1000)], [40]),
            ("the stronger preference wins", 1, [([(0, 1)], -10, 0, 250), ([(0, 1)], -30, 0, 750)], [30]),
            ("centred between fixed edges", 3,
             [([(0, 1)], 0, 0, 1000), ([(1, 1)], -300, 0, 1000), ([(2, 2), (0, -1), (1, -1)], 0, 0, 1000)], [0, 300, 150]),
            ("width squeezed by a maximum", 2,
             [([(0, 1)], -400, 0, 250), ([(0, 1)], -400, 1, 750), ([(0, 1), (1, 1)], -358, -1, 1000), ([(1, 1)], -16, 1, 1000)],
             [342, 16]),
        ]
        for (label, count, constraints, expected) in cases {
            let s = uik_solver_create()!
            defer { uik_solver_destroy(s) }
            for _ in 0..<count { _ = uik_solver_add_variable(s) }
            for (terms, constant, relation, priority) in constraints {
                var vars = terms.map { $0.0 }, coeffs = terms.map { $0.1 }
                XCTAssertEqual(uik_solver_add_constraint(s, &vars, &coeffs, terms.count, constant, relation, priority), 0, label)
            }
            for (i, value) in expected.enumerated() {
                XCTAssertEqual(uik_solver_value(s, Int32(i)), value, accuracy: 1e-6, label)
            }
        }
        // A required constraint that contradicts another is refused.
        let s = uik_solver_create()!
        defer { uik_solver_destroy(s) }
        _ = uik_solver_add_variable(s)
        var v: [Int32] = [0], one: [Double] = [1]
        XCTAssertEqual(uik_solver_add_constraint(s, &v, &one, 1, -1, 0, 1000), 0)
        XCTAssertEqual(uik_solver_add_constraint(s, &v, &one, 1, -2, 0, 1000), -1)
    }

    func testAutoLayoutCentersAndClampsToMargins() {
        let root = UIView(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let label = UILabel()
        label.text = String(repeating: "wide text ", count: 20)
        label.numberOfLines = 0
        label.translatesAutoresizingMaskIntoConstraints = false
        root.addSubview(label)
        NSLayoutConstraint.activate([
            label.centerXAnchor.constraint(equalTo: root.centerXAnchor),
            label.centerYAnchor.constraint(equalTo: root.centerYAnchor),
            label.leadingAnchor.constraint(greaterThanOrEqualTo: root.layoutMarginsGuide.leadingAnchor),
            label.trailingAnchor.constraint(lessThanOrEqualTo: root.layoutMarginsGuide.trailingAnchor),
        ])
        root.layoutIfNeeded()
        XCTAssertGreaterThanOrEqual(label.frame.minX, 8)
        XCTAssertLessThanOrEqual(label.frame.maxX, 382)
        XCTAssertGreaterThan(label.frame.width, 300)
        XCTAssertEqual(label.frame.midX, 195, accuracy: 0.5)
        XCTAssertEqual(label.frame.midY, 422, accuracy: 0.5)
        XCTAssertGreaterThan(label.frame.height, 40)  // wrapped onto several lines
        XCTAssertFalse(label.hasAmbiguousLayout)
    }

    func testNavigationAndTabContainers() {
        let first = PlainController(), second = PlainController()
        first.title = "First"
        let nav = UINavigationController(rootViewController: first)
        let tabs = UITabBarController()
        tabs.viewControllers = [nav, PlainController()]
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        window.rootViewController = tabs
        window.makeKeyAndVisible()
        nav.pushViewController(second, animated: true)
        XCTAssertTrue(nav.topViewController === second)
        XCTAssertTrue(second.navigationController === nav)
        XCTAssertTrue(second.tabBarController === tabs)
        XCTAssertTrue(second.view.window === window)
        XCTAssertNil(first.view.superview)
        XCTAssertTrue(nav.popViewController(animated: true) === second)
        XCTAssertTrue(first.view.window === window)
        tabs.selectedIndex = 1
        XCTAssertNil(nav.view.superview)
        XCTAssertTrue(tabs.selectedViewController?.view.window === window)
    }

    func testPresentationOrderAndCompletions() {
        let root = PlainController()
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        window.rootViewController = root
        window.makeKeyAndVisible()
        var events: [String] = []
        let a = PlainController(), b = PlainController()
        root.present(a, animated: true) { events.append("a presented") }
        // Presenting from the root again goes on top of what is shown.
        root.present(b, animated: true) { events.append("b presented") }
        XCTAssertTrue(a.presentingViewController === root)
        XCTAssertTrue(b.presentingViewController === a)
        XCTAssertTrue(root.presentedViewController === a)
        root.dismiss(animated: true) { events.append("dismissed") }
        XCTAssertNil(root.presentedViewController)
        XCTAssertNil(a.view.window)
        XCTAssertNil(b.view.window)
        spin { events.count == 3 }
        XCTAssertEqual(events, ["a presented", "b presented", "dismissed"])
    }

    func testNestedSpinRunsCommonModeAndMainQueueWorkAndDraws() {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let label = UILabel(frame: CGRect(x: 20, y: 100, width: 300, height: 40))
        window.addSubview(label)
        window.makeKeyAndVisible()
        _ = uik_render_now()
        final class Flags: @unchecked Sendable { var common = false; var main = false; var framesAtSet: UInt64 = 0 }
        let flags = Flags()
        let context = Unmanaged.passRetained(flags).toOpaque()
        let address = UInt(bitPattern: context)
        DispatchQueue.global().async {
            uik_perform_common({ p in
                let f = Unmanaged<Flags>.fromOpaque(p!).takeRetainedValue()
                f.common = true
            }, UnsafeMutableRawPointer(bitPattern: address))
        }
        DispatchQueue.main.async {
            flags.main = true
            flags.framesAtSet = uik_frames_drawn()
            label.text = "Set during a spin"
        }
        spin { flags.common && flags.main && uik_frames_drawn() > flags.framesAtSet }
        XCTAssertTrue(flags.common)
        XCTAssertTrue(flags.main)
        XCTAssertGreaterThan(uik_frames_drawn(), flags.framesAtSet, "the label reached the screen during the spin")
        XCTAssertEqual(String(cString: uik_node_text(label._node)), "Set during a spin")
    }

    /// Spins the main run loop until done() or the wait limit.
    func spin(_ done: () -> Bool) {
        let end = Date().addingTimeInterval(waitLimit)
        while !done() && Date() < end { _ = uik_spin(0.05, 1) }
    }
}
