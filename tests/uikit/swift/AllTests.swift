extension ToolkitTests {
    nonisolated static let allTests: [(String, (ToolkitTests) -> () throws -> Void)] = [
        ("testAccessibilitySettingsLiveInTheDeviceSettingsFile", { t in { try MainActor.assumeIsolated { try t.testAccessibilitySettingsLiveInTheDeviceSettingsFile() } } }),
        ("testClassNames", { t in { MainActor.assumeIsolated { t.testClassNames() } } }),
        ("testClassLookupAndKinds", { t in { MainActor.assumeIsolated { t.testClassLookupAndKinds() } } }),
        ("testInstantiateRunsTheClassesOwnInit", { t in { MainActor.assumeIsolated { t.testInstantiateRunsTheClassesOwnInit() } } }),
        ("testLiveObjectsAndWeakHandles", { t in { MainActor.assumeIsolated { t.testLiveObjectsAndWeakHandles() } } }),
        ("testMemberTablesByPlatformNames", { t in { MainActor.assumeIsolated { t.testMemberTablesByPlatformNames() } } }),
        ("testInjectedTouchPressesAButton", { t in { MainActor.assumeIsolated { t.testInjectedTouchPressesAButton() } } }),
        ("testTwoFingersReachPinchAndRotationRecognizers", { t in { MainActor.assumeIsolated { t.testTwoFingersReachPinchAndRotationRecognizers() } } }),
        ("testCollectionViewMakesRegisteredCellsAndWrapsRows", { t in { MainActor.assumeIsolated { t.testCollectionViewMakesRegisteredCellsAndWrapsRows() } } }),
        ("testKindTestsByWhatObjectsAnswer", { t in { MainActor.assumeIsolated { t.testKindTestsByWhatObjectsAnswer() } } }),
        ("testShownTextRunsAndWordBoxes", { t in { MainActor.assumeIsolated { t.testShownTextRunsAndWordBoxes() } } }),
        ("testEveryPixelIsDrawnWhateverTheBufferHeld", { t in { MainActor.assumeIsolated { t.testEveryPixelIsDrawnWhateverTheBufferHeld() } } }),
        ("testAccessibilityContainersByPlatformNames", { t in { MainActor.assumeIsolated { t.testAccessibilityContainersByPlatformNames() } } }),
        ("testShownLinesReadLikeARecogniser", { t in { MainActor.assumeIsolated { t.testShownLinesReadLikeARecogniser() } } }),
        ("testSolver", { t in { MainActor.assumeIsolated { t.testSolver() } } }),
        ("testAutoLayoutCentersAndClampsToMargins", { t in { MainActor.assumeIsolated { t.testAutoLayoutCentersAndClampsToMargins() } } }),
        ("testNavigationAndTabContainers", { t in { MainActor.assumeIsolated { t.testNavigationAndTabContainers() } } }),
        ("testPresentationOrderAndCompletions", { t in { MainActor.assumeIsolated { t.testPresentationOrderAndCompletions() } } }),
        ("testNestedSpinRunsCommonModeAndMainQueueWorkAndDraws", { t in { MainActor.assumeIsolated { t.testNestedSpinRunsCommonModeAndMainQueueWorkAndDraws() } } }),
    ]
}
