extension PreviewShapeTests {
    nonisolated static let allTests: [(String, (PreviewShapeTests) -> () throws -> Void)] = [
        ("testMacroRegistriesCarryTheirPlaceAndBodies", { t in { try MainActor.assumeIsolated { try t.testMacroRegistriesCarryTheirPlaceAndBodies() } } }),
        ("testHandWrittenRegistries", { t in { try MainActor.assumeIsolated { try t.testHandWrittenRegistries() } } }),
    ]
}

extension GraphTests {
    nonisolated static let allTests: [(String, (GraphTests) -> () throws -> Void)] = [
        ("testInvalidationDuringEvaluationWaitsForTheNextCommit", { t in { MainActor.assumeIsolated { t.testInvalidationDuringEvaluationWaitsForTheNextCommit() } } }),
        ("testObservableReadsInvalidateTheReader", { t in { MainActor.assumeIsolated { t.testObservableReadsInvalidateTheReader() } } }),
        ("testListRowsSitInHostsNamedByTheRowsTypes", { t in { MainActor.assumeIsolated { t.testListRowsSitInHostsNamedByTheRowsTypes() } } }),
        ("testReloadedTypeWithOtherStateTypesStartsFresh", { t in { try MainActor.assumeIsolated { try t.testReloadedTypeWithOtherStateTypesStartsFresh() } } }),
        ("testStateSurvivesInvalidateEverything", { t in { try MainActor.assumeIsolated { try t.testStateSurvivesInvalidateEverything() } } }),
        ("testStrikethroughIsDrawn", { t in { MainActor.assumeIsolated { t.testStrikethroughIsDrawn() } } }),
        ("testAListInANavigationStackFillsTheTurnedScreen", { t in { MainActor.assumeIsolated { t.testAListInANavigationStackFillsTheTurnedScreen() } } }),
    ]
}
