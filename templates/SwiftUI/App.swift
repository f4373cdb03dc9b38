import SwiftUI

@main
struct {{TARGET}}App: App {
    var body: some Scene {
        WindowGroup {
            ContentView()
        }
    }
}
