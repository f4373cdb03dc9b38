import ObjectiveC
import XCTest

private final class Owner {}
private final class Watched {
    let gone: () -> Void
    init(_ gone: @escaping () -> Void) { self.gone = gone }
    deinit { gone() }
}

final class AssociatedObjectsTests: XCTestCase {
    private func key(_ name: String) -> UnsafeRawPointer { unsafeBitCast(sel_registerName(name), to: UnsafeRawPointer.self) }

    func testValuesAreKeptPerObjectAndKey() {
        XCTAssertEqual(key("pevra.side.a"), key("pevra.side.a"))
        XCTAssertNotEqual(key("pevra.side.a"), key("pevra.side.b"))
        let one = Owner(), two = Owner()
        objc_setAssociatedObject(one, key("pevra.side.a"), 1, .OBJC_ASSOCIATION_RETAIN_NONATOMIC)
        objc_setAssociatedObject(one, key("pevra.side.b"), "b", .OBJC_ASSOCIATION_RETAIN_NONATOMIC)
        XCTAssertEqual(objc_getAssociatedObject(one, key("pevra.side.a")) as? Int, 1)
        XCTAssertEqual(objc_getAssociatedObject(one, key("pevra.side.b")) as? String, "b")
        XCTAssertNil(objc_getAssociatedObject(two, key("pevra.side.a")))
        objc_setAssociatedObject(one, key("pevra.side.a"), nil, .OBJC_ASSOCIATION_RETAIN_NONATOMIC)
        XCTAssertNil(objc_getAssociatedObject(one, key("pevra.side.a")))
        objc_removeAssociatedObjects(one)
        XCTAssertNil(objc_getAssociatedObject(one, key("pevra.side.b")))
    }

    // A value goes with its object, and a new object at the old one's address starts empty.
    func testValuesGoWithTheirObject() {
        var released = 0
        for _ in 0..<200 {
            let owner = Owner()
            XCTAssertNil(objc_getAssociatedObject(owner, key("pevra.side.w")))
            objc_setAssociatedObject(owner, key("pevra.side.w"), Watched { released += 1 }, .OBJC_ASSOCIATION_RETAIN_NONATOMIC)
        }
        // Dead entries are swept as the table grows, and on the next look at a reused address.
        for _ in 0..<200 { objc_setAssociatedObject(Owner(), key("pevra.side.x"), 0, .OBJC_ASSOCIATION_RETAIN_NONATOMIC) }
        XCTAssertGreaterThan(released, 150)
    }

    // Replacing a value whose deinit reads the table again does not deadlock.
    func testAReleasedValueMayUseTheTable() {
        let owner = Owner()
        objc_setAssociatedObject(owner, key("pevra.side.r"), Watched { _ = objc_getAssociatedObject(owner, self.key("pevra.side.r")) },
                                 .OBJC_ASSOCIATION_RETAIN_NONATOMIC)
        objc_setAssociatedObject(owner, key("pevra.side.r"), 2, .OBJC_ASSOCIATION_RETAIN_NONATOMIC)
        XCTAssertEqual(objc_getAssociatedObject(owner, key("pevra.side.r")) as? Int, 2)
    }

    nonisolated static let allTests: [(String, (AssociatedObjectsTests) -> () throws -> Void)] = [
        ("testValuesAreKeptPerObjectAndKey", testValuesAreKeptPerObjectAndKey),
        ("testValuesGoWithTheirObject", testValuesGoWithTheirObject),
        ("testAReleasedValueMayUseTheTable", testAReleasedValueMayUseTheTable),
    ]
}
