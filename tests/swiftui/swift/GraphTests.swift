// The view graph's rules for state and invalidation, through a hosting view.
import SwiftUI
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
