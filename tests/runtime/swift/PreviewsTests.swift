// The preview catalogue's pure parts: narrowing by a file argument, reading a preview's body, name and
// kind, the controllers made for it, and the JSON text the runtime reads and writes.
import DeveloperToolsSupport
import UIKit
import XCTest

private struct AppRow: PreviewRegistry {
    static var fileID: String { "App/Row.swift" }
    static var line: Int { 1 }
    static var column: Int { 1 }
    static func makePreview() throws -> Preview { Preview("A row") { UIView() } }
}

final class PreviewsTests: XCTestCase {
    static let allTests = [
        ("testFilterByFileArgument", testFilterByFileArgument),
        ("testBodiesNamesAndKinds", testBodiesNamesAndKinds),
        ("testJSONText", testJSONText),
    ]

    func testFilterByFileArgument() {
        MainActor.assumeIsolated {
            let ids = ["App/Row.swift", "Kit/Row.swift", "App/RowDetail.swift", "App/Content.swift"]
            let entries = ids.map { Previews.Entry(type: AppRow.self, fileID: $0, line: 1, image: 0) }
            let cases: [(String?, [String])] = [
                (nil, ids),
                ("", ids),
                ("Row.swift", ["App/Row.swift", "Kit/Row.swift"]),
                ("row.SWIFT", ["App/Row.swift", "Kit/Row.swift"]),
                // A path through a module's folder picks that module's file.
                ("/src/Kit/Row.swift", ["Kit/Row.swift"]),
                ("/src/Other/Row.swift", ["App/Row.swift", "Kit/Row.swift"]),
                // No exact match: the name without ".swift" anywhere in the identifier.
                ("Row", ["App/Row.swift", "Kit/Row.swift", "App/RowDetail.swift"]),
                ("Detail.swift", ["App/RowDetail.swift"]),
                ("nothing", []),
            ]
            for (file, expected) in cases {
                XCTAssertEqual(Previews.filter(entries, file: file).map(\.fileID), expected, file ?? "nil")
            }
            XCTAssertEqual(entries[0].file, "Row.swift")
            XCTAssertEqual(entries[0].module, "App")
            XCTAssertEqual(Previews.Entry(type: AppRow.self, fileID: "//", line: 1, image: 0).module, "")
        }
    }

    func testBodiesNamesAndKinds() {
        MainActor.assumeIsolated {
            let view = Preview("Badge") { UIView() }
            let screen = Preview { UIViewController() }
            let many = Preview(_name: "Both", previews: [view, screen])
            let odd = Preview(_name: nil, makeBody: 42)
            XCTAssertEqual(Previews.name(view), "Badge")
            XCTAssertNil(Previews.name(screen))
            XCTAssertEqual([view, screen, many, odd].map { Previews.kind($0) }, [.view, .viewController, .unknown, .unknown])
            XCTAssertEqual(Previews.Kind(rawValue: "view controller"), .viewController)
            XCTAssertNil(Previews.Kind(rawValue: "uiview"))

            // A view is centred in a plain controller, never larger than it.
            let (made, reason) = Previews.controller(for: view)
            XCTAssertEqual(reason, "")
            XCTAssertEqual(made?.view.subviews.count, 1)
            XCTAssertEqual(made?.view.subviews.first?.translatesAutoresizingMaskIntoConstraints, false)
            XCTAssertTrue(Previews.controller(for: screen).0 != nil)
            XCTAssertEqual(Previews.controller(for: many).1,
                           "this preview isn't a single body (a multi-preview), which Pevra can't show yet")
            XCTAssertEqual(Previews.controller(for: odd).1, "an unknown kind of preview (Int)")
            XCTAssertNil(Previews.child(view, ["dataSource", "missing"]))
        }
    }

    func testJSONText() {
        guard case .array(let items)? = JSONValue.parse(#"[{"metadata":18446744073709551615,"image":2},{"metadata":null}]"#),
              case .object(let first) = items[0] else { return XCTFail("not read") }
        guard case .unsigned(let address) = first[0].1, case .int(let image) = first[1].1 else { return XCTFail("fields") }
        XCTAssertEqual(address, UInt64.max)
        XCTAssertEqual(image, 2)
        XCTAssertNil(JSONValue.parse("[1,"))
        XCTAssertNil(JSONValue.parse("{} x"))
        XCTAssertEqual(JSONValue.object([("t", .string("a\"b\\\n\u{1}é"))]).text, #"{"t":"a\"b\\\n\u0001é"}"#)
    }
}
