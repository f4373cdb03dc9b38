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

final class TileCell: UICollectionViewCell {
    let badge = UILabel()
    override init(frame: CGRect) {
        super.init(frame: frame)
        badge.text = "made through init(frame:)"
        contentView.addSubview(badge)
    }
    required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }
}

final class TileSource: UICollectionViewDataSource {
    func collectionView(_ collectionView: UICollectionView, numberOfItemsInSection section: Int) -> Int { 7 }
    func collectionView(_ collectionView: UICollectionView, cellForItemAt indexPath: IndexPath) -> UICollectionViewCell {
        collectionView.dequeueReusableCell(withReuseIdentifier: "Tile", for: indexPath)
    }
}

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

/// A hand event holding one finger record per entry (index, point, touching), made through the
/// platform's digitizer functions, looked up by name as runtime tools do.
func handEvent(_ fingers: [(index: UInt32, x: Double, y: Double, touching: Bool)]) -> UnsafeMutableRawPointer? {
    typealias Hand = @convention(c) (UnsafeRawPointer?, UInt64, UInt32, UInt32, UInt32, UInt32, UInt32, Double, Double,
                                     Double, Double, Double, UInt8, UInt8, UInt32) -> UnsafeMutableRawPointer?
    typealias Finger = @convention(c) (UnsafeRawPointer?, UInt64, UInt32, UInt32, UInt32, Double, Double, Double, Double,
                                       Double, Double, Double, Double, Double, Double, UInt8, UInt8, UInt32) -> UnsafeMutableRawPointer?
    typealias Append = @convention(c) (UnsafeMutableRawPointer?, UnsafeMutableRawPointer?, UInt32) -> Void
    let hand = unsafeBitCast(dlsym(nil, "IOHIDEventCreateDigitizerEvent"), to: Hand.self)
    let finger = unsafeBitCast(dlsym(nil, "IOHIDEventCreateDigitizerFingerEventWithQuality"), to: Finger.self)
    let append = unsafeBitCast(dlsym(nil, "IOHIDEventAppendEvent"), to: Append.self)
    let parent = hand(nil, 1, 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0)
    for f in fingers {
        let t: UInt8 = f.touching ? 1 : 0
        append(parent, finger(nil, 1, f.index, f.index + 2, 3, f.x, f.y, 0, 0, 0, 5, 5, 1, 1, 1, t, t, 0), 0)
    }
    return parent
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
        for (c, short, long): (AnyClass, String, String) in cases {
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
        for (text, expected): (String, AnyClass?) in found {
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

    func testMemberTablesByPlatformNames() {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let label = UILabel(frame: CGRect(x: 10, y: 20, width: 200, height: 30))
        window.addSubview(label)
        let me = { (o: AnyObject) in Unmanaged.passUnretained(o).toOpaque() }
        func text(_ s: String) -> uik_value {
            var v = uik_value(); v.type = Int32(UIK_VALUE_STRING.rawValue)
            return s.withCString { p in v.s = uik_keep_string(p); return v }
        }
        var result = uik_value()
        var arg = text("Hello")
        XCTAssertEqual(uik_perform(me(label), "setText:", &arg, 1, &result), 1)
        XCTAssertEqual(label.text, "Hello")
        XCTAssertEqual(uik_perform(me(label), "text", nil, 0, &result), 1)
        XCTAssertEqual(String(cString: result.s), "Hello")
        XCTAssertEqual(uik_perform(me(label), "superview", nil, 0, &result), 1)
        XCTAssertEqual(result.object, me(window))
        // Inherited from UIView, asked of a subclass; unknown names and wrong arity answer no.
        let cases: [(AnyObject, String, Int32)] = [
            (label, "frame", 1), (label, "_hitTestWithContext:", 1), (label, "noSuchMember", 0),
            (PlainController(), "presentViewController:animated:completion:", 1), (NotAResponder(), "frame", 0),
        ]
        for (object, selector, expected) in cases {
            XCTAssertEqual(uik_responds_to(me(object), selector), expected, selector)
        }
        XCTAssertEqual(uik_perform(me(label), "setText:", nil, 0, &result), 0)
        XCTAssertEqual(uik_perform(me(label), "noSuchMember", nil, 0, &result), 0)
        // Exchanged on a class, two members trade places for it and its subclasses only.
        XCTAssertEqual(uik_exchange_members(metadata(UILabel.self), "text", "accessibilityIdentifier"), 1)
        label.accessibilityIdentifier = "ident"
        XCTAssertEqual(uik_perform(me(label), "text", nil, 0, &result), 1)
        XCTAssertEqual(String(cString: result.s), "ident")
        XCTAssertEqual(uik_exchange_members(metadata(UILabel.self), "text", "accessibilityIdentifier"), 1)
        XCTAssertEqual(uik_exchange_members(metadata(UILabel.self), "text", "noSuchMember"), 0)
        var names = [UnsafePointer<CChar>?](repeating: nil, count: 64)
        let count = uik_member_names(metadata(UILabel.self), &names, names.count)
        XCTAssertTrue(names.prefix(count).compactMap { $0.map { String(cString: $0) } }.contains("setText:"))
    }

    func testInjectedTouchPressesAButton() {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let button = UIButton(type: .system)
        button.frame = CGRect(x: 100, y: 200, width: 120, height: 44)
        var taps = 0
        button.addAction(UIAction { _ in taps += 1 }, for: .touchUpInside)
        window.addSubview(button)
        window.makeKeyAndVisible()
        window.windowLevel = UIWindowLevel(5_000_000)
        uik_inject_touch(Int32(UIK_PHASE_BEGAN.rawValue), 150, 220)
        uik_inject_touch(Int32(UIK_PHASE_ENDED.rawValue), 150, 220)
        XCTAssertEqual(taps, 1)

        // The same through digitizer records, as runtime tools build them by name.
        for touching in [true, false] {
            let event = handEvent([(1, 150, 220, touching)])
            var records = [uik_hid_record](repeating: uik_hid_record(), count: 4)
            XCTAssertEqual(uik_hid_records(event, &records, 4), 2)
            XCTAssertEqual(records[1].kind, UInt32(UIK_HID_FINGER))
            XCTAssertEqual(uik_deliver_hid_event(event, window._node), 1)
        }
        XCTAssertEqual(taps, 2)
        window.isHidden = true
    }

    func testTwoFingersReachPinchAndRotationRecognizers() {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let pinchArea = UIView(frame: CGRect(x: 0, y: 0, width: 390, height: 400))
        let turnArea = UIView(frame: CGRect(x: 0, y: 400, width: 390, height: 444))
        var states: [String: [UIGestureRecognizer.State]] = [:]
        let pinch = UIPinchGestureRecognizer { states["pinch", default: []].append($0.state) }
        let rotation = UIRotationGestureRecognizer { states["rotation", default: []].append($0.state) }
        pinchArea.addGestureRecognizer(pinch)
        turnArea.addGestureRecognizer(rotation)
        var touched = 0
        let tap = UITapGestureRecognizer { _ in touched += 1 }
        turnArea.addGestureRecognizer(tap)
        window.addSubview(pinchArea)
        window.addSubview(turnArea)
        window.makeKeyAndVisible()
        window.windowLevel = UIWindowLevel(5_000_000)
        func play(_ steps: [[(Double, Double)]]) {
            for (i, step) in steps.enumerated() {
                XCTAssertEqual(uik_deliver_hid_event(handEvent(step.enumerated().map { (UInt32($0), $1.0, $1.1, true) }), nil), 2)
                if i == steps.count - 1 {
                    XCTAssertEqual(uik_deliver_hid_event(handEvent(step.enumerated().map { (UInt32($0), $1.0, $1.1, false) }), nil), 2)
                }
            }
        }
        // Apart from 100 to 300 points about one centre: three times the scale.
        play((0...10).map { i in
            let half = 50 + 10 * Double(i)
            return [(195 - half, 200), (195 + half, 200)]
        })
        XCTAssertEqual(Double(pinch.scale), 3, accuracy: 0.01)
        XCTAssertEqual(states["pinch"]?.first, .began)
        XCTAssertEqual(states["pinch"]?.last, .ended)
        XCTAssertNil(states["rotation"])
        let pinchCalls = states["pinch"]?.count
        // A quarter turn clockwise at radius 80; the tap on the same view does not fire.
        play((0...12).map { i in
            let a = Double(i) * Double.pi / 24
            return [(195 - 80 * cos(a), 620 - 80 * sin(a)), (195 + 80 * cos(a), 620 + 80 * sin(a))]
        })
        XCTAssertEqual(Double(rotation.rotation), Double.pi / 2, accuracy: 0.01)
        XCTAssertEqual(states["rotation"]?.last, .ended)
        XCTAssertEqual(touched, 0)
        XCTAssertEqual(states["pinch"]?.count, pinchCalls)
        window.isHidden = true
    }

    func testCollectionViewMakesRegisteredCellsAndWrapsRows() {
        let layout = UICollectionViewFlowLayout()
        layout.itemSize = CGSize(width: 100, height: 80)
        layout.minimumInteritemSpacing = 10
        layout.minimumLineSpacing = 10
        let view = UICollectionView(frame: CGRect(x: 0, y: 0, width: 320, height: 600), collectionViewLayout: layout)
        view.register(TileCell.self, forCellWithReuseIdentifier: "Tile")
        let source = TileSource()
        view.dataSource = source
        view.layoutIfNeeded()
        XCTAssertEqual(view.visibleCells.count, 7)
        XCTAssertEqual((view.visibleCells.first as? TileCell)?.badge.text, "made through init(frame:)")
        // Three to a row: 100 + 10 + 100 + 10 + 100 fits 320, a fourth does not.
        XCTAssertEqual(view.cellForItem(at: IndexPath(item: 3, section: 0))?.frame.minY, 90)
        XCTAssertEqual(view.contentSize.height, 80 * 3 + 20)
        XCTAssertNil(uik_instantiate_view(metadata(NotAResponder.self)))
    }

    func testKindTestsByWhatObjectsAnswer() {
        let me = { (o: AnyObject) in UnsafeRawPointer(Unmanaged.passUnretained(o).toOpaque()) }
        let cases: [(AnyObject, Int32, Int32, Int32)] = [
            (UITextField(), 1, 1, 1), (UILabel(), 0, 0, 1), (UIView(), 0, 0, 1), (NotAResponder(), 0, 0, 0),
        ]
        for (object, key, text, identifiable) in cases {
            XCTAssertEqual(uik_is_key_input(me(object)), key, "\(type(of: object))")
            XCTAssertEqual(uik_is_text_input(me(object)), text, "\(type(of: object))")
            XCTAssertEqual(uik_is_identifiable(me(object)), identifiable, "\(type(of: object))")
        }
    }

    func testShownTextRunsAndWordBoxes() {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let plain = UILabel(frame: CGRect(x: 20, y: 100, width: 300, height: 30))
        plain.text = "hello brave world"
        let cut = UILabel(frame: CGRect(x: 20, y: 200, width: 120, height: 30))
        cut.text = "this sentence is much too long to fit"
        window.addSubview(plain)
        window.addSubview(cut)
        window.makeKeyAndVisible()
        var pixels = [UInt8](repeating: 0, count: 390 * 844 * 4)
        XCTAssertEqual(uik_render_into(&pixels, 390, 844, 390 * 4), 1)
        var runs: UnsafePointer<uik_text_run>?
        let count = uik_text_runs(&runs)
        let shown = (0..<count).map { runs![$0] }
        let plainRun = shown.firstIndex { String(cString: $0.text) == "hello brave world" }
        let cutRun = shown.firstIndex { String(cString: $0.text) == cut.text }
        XCTAssertNotNil(plainRun)
        XCTAssertNotNil(cutRun)
        XCTAssertEqual(shown[plainRun!].elided, 0)
        XCTAssertEqual(shown[cutRun!].elided, 1)
        XCTAssertEqual(shown[plainRun!].frame.x, 20)
        var words = [uik_text_word](repeating: uik_text_word(), count: 64)
        let n = uik_text_words(&words, 64)
        let plainWords = words.prefix(n).filter { $0.run == plainRun! }
        XCTAssertEqual(plainWords.map { String(cString: $0.text) }, ["hello", "brave", "world"])
        // Left to right on one line, inside the label.
        XCTAssertTrue(zip(plainWords, plainWords.dropFirst()).allSatisfy { $0.frame.x + $0.frame.width <= $1.frame.x })
        XCTAssertTrue(plainWords.allSatisfy { $0.frame.x >= 20 && $0.frame.x + $0.frame.width <= 320 && $0.frame.y >= 100 })
        // The cut label shows only its first words.
        let cutWords = words.prefix(n).filter { $0.run == cutRun! }.map { String(cString: $0.text) }
        XCTAssertFalse(cutWords.isEmpty)
        XCTAssertFalse(cutWords.contains("fit"), "\(cutWords)")
        window.isHidden = true
    }

    func testEveryPixelIsDrawnWhateverTheBufferHeld() {
        // Callers draw into buffers they have not cleared: two that held different bytes come out alike.
        let cases: [(String, Bool)] = [("an opaque view over the screen", false), ("it clipped by a smaller view", true)]
        for (name, clipped) in cases {
            let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
            let cover = UIView(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
            cover.backgroundColor = .white
            if clipped {
                let clip = UIView(frame: CGRect(x: 0, y: 0, width: 100, height: 100))
                clip.clipsToBounds = true
                clip.addSubview(cover)
                window.addSubview(clip)
            } else {
                window.addSubview(cover)
            }
            window.makeKeyAndVisible()
            var zeros = [UInt8](repeating: 0, count: 390 * 844 * 4), ones = [UInt8](repeating: 0xFF, count: 390 * 844 * 4)
            XCTAssertEqual(uik_render_into(&zeros, 390, 844, 390 * 4), 1)
            XCTAssertEqual(uik_render_into(&ones, 390, 844, 390 * 4), 1)
            let differ = stride(from: 0, to: zeros.count, by: 4).filter { zeros[$0..<$0 + 3] != ones[$0..<$0 + 3] }.count
            XCTAssertEqual(differ, 0, name)
            window.isHidden = true
        }
    }

    func testAccessibilityContainersByPlatformNames() {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let chart = UIView(frame: CGRect(x: 0, y: 100, width: 300, height: 200))
        window.addSubview(chart)
        let bar = UIAccessibilityElement(accessibilityContainer: chart)
        bar.accessibilityLabel = "March"
        bar.accessibilityValue = "12"
        bar.accessibilityTraits = .image
        bar.accessibilityFrameInContainerSpace = CGRect(x: 10, y: 20, width: 30, height: 150)
        chart.accessibilityElements = [bar, "not an object"]
        let me = { (o: AnyObject) in Unmanaged.passUnretained(o).toOpaque() }
        var result = uik_value()
        XCTAssertEqual(uik_perform(me(chart), "accessibilityElementCount", nil, 0, &result), 1)
        XCTAssertEqual(result.i, 2)
        var index = uik_value()
        index.type = Int32(UIK_VALUE_INT.rawValue)
        XCTAssertEqual(uik_perform(me(chart), "accessibilityElementAtIndex:", &index, 1, &result), 1)
        XCTAssertEqual(result.object, me(bar))
        index.i = 5
        XCTAssertEqual(uik_perform(me(chart), "accessibilityElementAtIndex:", &index, 1, &result), 1)
        XCTAssertEqual(result.type, Int32(UIK_VALUE_NONE.rawValue))
        XCTAssertEqual(uik_perform(me(bar), "accessibilityFrame", nil, 0, &result), 1)
        XCTAssertEqual(result.rect.y, 120)
        XCTAssertEqual(result.rect.height, 150)
        XCTAssertEqual(uik_perform(me(bar), "accessibilityContainer", nil, 0, &result), 1)
        XCTAssertEqual(result.object, me(chart))
        XCTAssertEqual(uik_perform(me(bar), "accessibilityTraits", nil, 0, &result), 1)
        XCTAssertEqual(UInt64(result.i), UIAccessibilityTraits.image.rawValue)
        XCTAssertEqual(uik_is_identifiable(UnsafeRawPointer(me(bar))), 1)
        // The list itself: absent reads -1, an entry that is no object reads as none.
        XCTAssertEqual(uik_perform(me(chart), "_accessibilityElementsCount", nil, 0, &result), 1)
        XCTAssertEqual(result.i, 2)
        XCTAssertEqual(uik_perform(me(window), "_accessibilityElementsCount", nil, 0, &result), 1)
        XCTAssertEqual(result.i, -1)
        for (i, object) in [(0, me(bar)), (1, nil)] as [(Int64, UnsafeMutableRawPointer?)] {
            index.i = i
            XCTAssertEqual(uik_perform(me(chart), "_accessibilityElementsEntry:", &index, 1, &result), 1)
            XCTAssertEqual(result.type == Int32(UIK_VALUE_OBJECT.rawValue) ? result.object : nil, object)
        }
        window.isHidden = true

        // A tab bar lists its items, each over its button, titled by the item.
        let tabs = UITabBarController()
        let first = PlainController(), second = PlainController()
        first.tabBarItem = UITabBarItem(title: "Home", image: nil, tag: 0)
        second.tabBarItem = UITabBarItem(title: "Settings", image: nil, tag: 1)
        tabs.viewControllers = [first, second]
        let tabWindow = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        tabWindow.rootViewController = tabs
        tabWindow.makeKeyAndVisible()
        tabWindow.layoutIfNeeded()
        XCTAssertEqual(uik_perform(me(tabs.tabBar), "_accessibilityElementsCount", nil, 0, &result), 1)
        XCTAssertEqual(result.i, 2)
        index.i = 1
        XCTAssertEqual(uik_perform(me(tabs.tabBar), "_accessibilityElementsEntry:", &index, 1, &result), 1)
        XCTAssertEqual(result.object, me(second.tabBarItem))
        XCTAssertEqual(uik_perform(me(second.tabBarItem), "title", nil, 0, &result), 1)
        XCTAssertEqual(String(cString: result.s), "Settings")
        XCTAssertEqual(uik_perform(me(second.tabBarItem), "accessibilityFrame", nil, 0, &result), 1)
        XCTAssertEqual(result.rect.x, 195)
        XCTAssertEqual(result.rect.width, 195)
        XCTAssertEqual(uik_perform(me(second.tabBarItem), "isAccessibilityElement", nil, 0, &result), 1)
        XCTAssertEqual(result.i, 1)
        tabWindow.isHidden = true
    }

    func testShownLinesReadLikeARecogniser() {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let cut = UILabel(frame: CGRect(x: 20, y: 100, width: 120, height: 30))
        cut.text = "Loading everything you asked for"
        // Too narrow for the word: it wraps inside it.
        let narrow = UILabel(frame: CGRect(x: 20, y: 200, width: 60, height: 200))
        narrow.numberOfLines = 0
        narrow.font = .systemFont(ofSize: 24)
        narrow.text = "Continuously"
        window.addSubview(cut)
        window.addSubview(narrow)
        window.makeKeyAndVisible()
        var pixels = [UInt8](repeating: 0, count: 390 * 844 * 4)
        XCTAssertEqual(uik_render_into(&pixels, 390, 844, 390 * 4), 1)
        guard let text = UIKitCore_shownTextRuns() else { return XCTFail("no lines") }
        defer { free(text) }
        let lines = (try? JSONSerialization.jsonObject(with: Data(String(cString: text).utf8))) as? [[String: Any]] ?? []
        func words(_ line: [String: Any]) -> [String] { (line["words"] as? [[String: Any]] ?? []).compactMap { $0["text"] as? String } }
        // The cut line ends in its ellipsis, a box for every character, and boxes from the bottom left.
        guard let elided = lines.first(where: { ($0["text"] as? String)?.hasPrefix("Loading") == true }) else {
            return XCTFail("\(lines)")
        }
        let shown = elided["text"] as? String ?? ""
        XCTAssertTrue(shown.hasSuffix("\u{2026}"), shown)
        XCTAssertEqual((elided["glyphs"] as? [Any])?.count, shown.unicodeScalars.count)
        XCTAssertEqual(words(elided).first, "Loading")
        XCTAssertFalse(words(elided).contains { $0.contains("\u{2026}") })
        let box = ((elided["words"] as? [[String: Any]])?.first?["box"] as? [Double]) ?? []
        XCTAssertEqual(box.count, 4)
        if box.count == 4 {
            XCTAssertEqual(box[0] * 390, 20, accuracy: 1)
            XCTAssertEqual((1 - box[1] - box[3]) * 844, 100, accuracy: 10)
        }
        // The long word shows in pieces, one line each.
        let pieces = lines.flatMap(words).filter { "Continuously".contains($0) }
        XCTAssertGreaterThan(pieces.count, 1, "\(lines)")
        XCTAssertEqual(pieces.joined(), "Continuously")
        window.isHidden = true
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

        // A classic split holds its controllers as children and shows the first; a new list replaces them.
        let master = PlainController(), detail = PlainController(), fresh = PlainController()
        let split = UISplitViewController()
        split.viewControllers = [master, detail]
        window.rootViewController = split
        XCTAssertTrue(master.parent === split)
        XCTAssertTrue(master.splitViewController === split)
        XCTAssertTrue(master.view.window === window)
        split.viewControllers = [fresh, detail]
        XCTAssertNil(master.parent)
        XCTAssertNil(master.view.superview)
        XCTAssertTrue(fresh.parent === split)
        XCTAssertTrue(fresh.view.window === window)
        XCTAssertEqual(split.viewControllers.map(ObjectIdentifier.init), [fresh, detail].map(ObjectIdentifier.init))
        window.isHidden = true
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
