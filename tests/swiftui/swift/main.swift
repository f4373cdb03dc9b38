import XCTest
XCTMain([testCase(PreviewShapeTests.allTests), testCase(GraphTests.allTests)])
