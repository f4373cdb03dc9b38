import SwiftUI

@main
struct SampleTodosApp: App {
    var body: some Scene {
        WindowGroup {
            ContentView()
        }
    }
}
