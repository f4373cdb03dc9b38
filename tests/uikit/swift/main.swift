import XCTest

XCTMain([testCase(ToolkitTests.allTests)])
