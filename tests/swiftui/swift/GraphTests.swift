// The view graph's rules for state and invalidation, through a hosting view.
import SwiftUI
import UIKitCore
import XCTest

@MainActor var evaluations = 0

/// Writes its own state while its body is being evaluated.
struct SelfInvalidating: View {
    @State var seen = 0
    var body: some View {
        evaluations += 1
        if seen < 3 { seen += 1 }
        return Text("seen \(seen)")
    }
}

struct Counter: View {
    @State var count = 0
    var body: some View {
        Button("Count \(count)") { count += 1 }
    }
}

@Observable
final class Model {
    var name = "first"
}

struct Reader: View {
    let model: Model
    var body: some View { Text(model.name) }
}

struct Holder: View {
    @State var value = 41
    @State var taps = 0
    var body: some View {
        Button("old \(value)") { value += 1; taps += 1 }
    }
}

/// An app's root view: a navigation stack showing a list.
struct ListScreen: View {
    var body: some View {
        NavigationStack { List { Text("row") }.navigationTitle("Rows") }
    }
}

/// What the root shows: this binary's Holder, or the reloaded one.
@MainActor var shown = AnyView(Holder())

struct Shown: View {
    var body: some View { shown }
}

@MainActor
final class GraphTests: XCTestCase {
    func labels(_ v: UIView) -> [String] {
        ((v as? UILabel)?.text.map { [$0] } ?? []) + v.subviews.flatMap(labels)
    }

    /// A struck-through text is drawn with a line through its middle; the text beside it is not.
    func testStrikethroughIsDrawn() {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let host = _UIHostingView(rootView: VStack {
            Text("Call the dentist").strikethrough(true)
            Text("Water the plants").strikethrough(false)
        })
        host.frame = window.bounds
        window.addSubview(host)
        window.makeKeyAndVisible()
        host.layoutIfNeeded()
        var pixels = [UInt8](repeating: 0, count: 390 * 844 * 4)
        XCTAssertEqual(uik_render_into(&pixels, 390, 844, 390 * 4), 1)
        var runs: UnsafePointer<uik_text_run>?
        let shown = (0..<uik_text_runs(&runs)).map { runs![$0] }
        /// The longest run of dark pixels along a row in the middle half of the text's box, over its width.
        func longestDarkRow(_ text: String) -> Double {
            guard let run = shown.first(where: { String(cString: $0.text) == text }) else { return -1 }
            let f = run.frame
            var best = 0
            for y in Int(f.y + f.height * 0.25)...Int(f.y + f.height * 0.75) {
                var length = 0
                for x in Int(f.x)..<Int(f.x + f.width) {
                    let i = (y * 390 + x) * 4
                    let dark = Int(pixels[i]) + Int(pixels[i + 1]) + Int(pixels[i + 2]) < 3 * 100
                    length = dark ? length + 1 : 0
                    best = max(best, length)
                }
            }
            return Double(best) / f.width
        }
        XCTAssertGreaterThan(longestDarkRow("Call the dentist"), 0.9)
        XCTAssertGreaterThan(longestDarkRow("Water the plants"), 0)
        XCTAssertLessThan(longestDarkRow("Water the plants"), 0.5)
        window.isHidden = true
    }

    /// A list on a navigation stack's screen fills it, also after the screen turns.
    func testAListInANavigationStackFillsTheTurnedScreen() {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        window.rootViewController = UIHostingController(rootView: ListScreen())
        window.makeKeyAndVisible()
        func tableFrame() -> CGRect? {
            window.layoutIfNeeded()  // one pass, as the run loop makes before it draws
            guard let table = allViews(window).first(where: { $0 is UITableView }) else { return nil }
            return table.convert(table.bounds, to: window)
        }
        for size in [CGSize(width: 390, height: 844), CGSize(width: 844, height: 390), CGSize(width: 390, height: 844)] {
            window.frame = CGRect(origin: .zero, size: size)
            for v in allViews(window) { v.setNeedsLayout() }
            guard let frame = tableFrame() else { return XCTFail("no list") }
            XCTAssertEqual(frame.minX, 0, "\(size)")
            XCTAssertEqual(frame.width, size.width, "\(size)")
            XCTAssertEqual(frame.maxY, size.height, "\(size)")
        }
        window.isHidden = true
    }

    func testInvalidationDuringEvaluationWaitsForTheNextCommit() {
        evaluations = 0
        let host = _UIHostingView(rootView: SelfInvalidating())
        host.frame = CGRect(x: 0, y: 0, width: 300, height: 300)
        host.layoutIfNeeded()
        XCTAssertEqual(evaluations, 1)
        for expected in 2...4 {
            host.layoutIfNeeded()
            XCTAssertEqual(evaluations, expected)
        }
        host.layoutIfNeeded()
        XCTAssertEqual(evaluations, 4, "settled state evaluates no more")
        XCTAssertEqual(labels(host), ["seen 3"])
    }

    func testStateSurvivesInvalidateEverything() throws {
        let host = _UIHostingView(rootView: Counter())
        host.frame = CGRect(x: 0, y: 0, width: 300, height: 300)
        host.layoutIfNeeded()
        let button = try XCTUnwrap(host.subviews.first as? UIControl)
        button.sendActions(for: .touchUpInside)
        host.layoutIfNeeded()
        XCTAssertEqual(labels(host), ["Count 1"])
        DebugReplaceableView.invalidateEverything()
        host.layoutIfNeeded()
        XCTAssertEqual(labels(host), ["Count 1"])
    }

    func testObservableReadsInvalidateTheReader() {
        let model = Model()
        let host = _UIHostingView(rootView: Reader(model: model))
        host.frame = CGRect(x: 0, y: 0, width: 300, height: 300)
        host.layoutIfNeeded()
        XCTAssertEqual(labels(host), ["first"])
        model.name = "second"
        host.layoutIfNeeded()
        XCTAssertEqual(labels(host), ["second"])
    }

    func allViews(_ v: UIView) -> [UIView] { [v] + v.subviews.flatMap(allViews) }

    func testListRowsSitInHostsNamedByTheRowsTypes() {
        let host = _UIHostingView(rootView: List { Reader(model: Model()).padding(4) })
        host.frame = CGRect(x: 0, y: 0, width: 390, height: 844)
        host.layoutIfNeeded()
        host.layoutIfNeeded()
        let names = allViews(host).map { String(reflecting: type(of: $0)) }.filter { $0.hasPrefix("SwiftUI._UIHostingView<") }
        XCTAssertEqual(names.count, 2, "\(names)")
        XCTAssertTrue(names.contains { $0.contains("Shapes.Reader") }, "\(names)")
        XCTAssertTrue(labels(host).contains("first"))
    }

    /// A reload of Holder keeps its node: a state whose type changed starts fresh, one whose type
    /// stayed keeps its value.
    func testReloadedTypeWithOtherStateTypesStartsFresh() throws {
        let host = _UIHostingView(rootView: Shown())
        host.frame = CGRect(x: 0, y: 0, width: 300, height: 300)
        host.layoutIfNeeded()
        try XCTUnwrap(host.subviews.first as? UIControl).sendActions(for: .touchUpInside)
        host.layoutIfNeeded()
        XCTAssertEqual(labels(host), ["old 42"])

        let here = URL(fileURLWithPath: CommandLine.arguments[0]).deletingLastPathComponent().path
        let library = try XCTUnwrap(dlopen(here + "/libShapesReload.so", RTLD_NOW), String(cString: dlerror()))
        let make = unsafeBitCast(try XCTUnwrap(dlsym(library, "reloadedHolder")), to: (@convention(c) () -> UnsafeMutableRawPointer).self)
        let box = Unmanaged<AnyObject>.fromOpaque(make()).takeRetainedValue()
        shown = try XCTUnwrap(Mirror(reflecting: box).children.first { $0.label == "view" }?.value as? AnyView)
        DebugReplaceableView.invalidateEverything()
        host.layoutIfNeeded()
        XCTAssertEqual(labels(host), ["new fresh 1"])
    }
}
