import SwiftUI

struct ContentView: View {
    @State private var count = 0

    var body: some View {
        VStack(spacing: 16) {
            Image(systemName: "sparkles")
                .font(.system(size: 44))
                .foregroundStyle(.tint)
            Text("{{NAME_LITERAL}}")
                .font(.title)
                .fontWeight(.semibold)
            Text("Edit ContentView.swift and watch it reload here.")
                .foregroundStyle(.secondary)
                .multilineTextAlignment(.center)
            Button("Tapped \(count) times") {
                count += 1
            }
            .buttonStyle(.borderedProminent)
        }
        .padding(32)
    }
}

#Preview {
    ContentView()
}
