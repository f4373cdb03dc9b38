import XCTest

XCTMain([testCase(ToolkitTests.allTests), testCase(AssociatedObjectsTests.allTests)])
