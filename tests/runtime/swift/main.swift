import XCTest

XCTMain([testCase(PreviewsTests.allTests)])
