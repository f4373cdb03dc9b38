// What tools read of `#Preview`: the registry types among the binary's conformances, their static
// location, and each Preview's stored-property path to its body.
import Foundation
import SwiftUI
import XCTest

#Preview {
    Text("plain")
}

#Preview("Named") {
    Text("named")
}

#Preview("Controller") {
    UIViewController()
}

#Preview("A view") {
    UIView()
}

/// Registries written by hand: one that throws, one with several previews.
struct ThrowingRegistry: PreviewRegistry {
    static let fileID = "Shapes/Hand.swift"
    static let line = 1
    static let column = 1
    static func makePreview() throws -> Preview { throw PreviewError("no body") }
}

struct MultiRegistry: PreviewRegistry {
    static let fileID = "Shapes/Hand.swift"
    static let line = 2
    static let column = 1
    static func makePreview() throws -> Preview {
        Preview(_name: "Both", previews: [Preview { Text("a") }, Preview { Text("b") }])
    }
}

/// The registry types the macro made in this binary, found by their symbols.
func macroRegistries() -> [any PreviewRegistry.Type] {
    let nm = Process()
    nm.executableURL = URL(fileURLWithPath: "/opt/swift/usr/bin/llvm-nm")
    if !FileManager.default.fileExists(atPath: nm.executableURL!.path) { nm.executableURL = URL(fileURLWithPath: "/usr/bin/nm") }
    nm.arguments = [CommandLine.arguments[0]]
    let pipe = Pipe()
    nm.standardOutput = pipe
    try? nm.run()
    let out = String(decoding: pipe.fileHandleForReading.readDataToEndOfFile(), as: UTF8.self)
    nm.waitUntilExit()
    var found: [any PreviewRegistry.Type] = []
    for line in out.split(separator: "\n") {
        guard let symbol = line.split(separator: " ").last, symbol.hasSuffix("PreviewRegistryfMu_VMn") else { continue }
        let mangled = String(symbol.dropFirst(2).dropLast(2))
        if let t = _typeByName(mangled) as? any PreviewRegistry.Type { found.append(t) }
    }
    return found.sorted { $0.line < $1.line }
}

func child(_ value: Any, _ path: [String]) -> Any? {
    var v = value
    for name in path {
        guard let next = Mirror(reflecting: v).children.first(where: { $0.label == name }) else { return nil }
        v = next.value
    }
    return v
}

let bodyPath = ["dataSource", "preview", "structure", "singlePreview", "makeBody"]

@MainActor
final class PreviewShapeTests: XCTestCase {
    func testMacroRegistriesCarryTheirPlaceAndBodies() throws {
        let registries = macroRegistries()
        XCTAssertEqual(registries.map { $0.line }, [7, 11, 15, 19])
        XCTAssertTrue(registries.allSatisfy { $0.fileID == "Shapes/MacroShapes.swift" })
        XCTAssertEqual(registries.map { $0.column }, [1, 1, 1, 1])

        let previews = try registries.map { try $0.makePreview() }
        XCTAssertEqual(previews.map(\.displayName), [nil, "Named", "Controller", "A view"])
        let bodies = previews.map { child($0, bodyPath) }
        XCTAssertTrue(bodies.allSatisfy { $0 != nil })
        XCTAssertTrue("\(type(of: bodies[0]!))".contains("ViewPreviewBody"))
        XCTAssertNotNil(bodies[2] as? @MainActor () -> UIViewController)
        XCTAssertNotNil(bodies[3] as? @MainActor () -> UIView)

        // A SwiftUI body is a two-word function returning one existential view: 40 bytes.
        XCTAssertEqual(MemoryLayout<ViewPreviewBody>.size, 40)
        let make = try XCTUnwrap(bodies[1] as? @MainActor () -> ViewPreviewBody)
        XCTAssertEqual(MemoryLayout.size(ofValue: make), 16)
        XCTAssertTrue(make().body is Text)
    }

    func testHandWrittenRegistries() throws {
        XCTAssertThrowsError(try ThrowingRegistry.makePreview())
        let multi = try MultiRegistry.makePreview()
        XCTAssertEqual(multi.displayName, "Both")
        XCTAssertNil(child(multi, bodyPath))
    }
}
