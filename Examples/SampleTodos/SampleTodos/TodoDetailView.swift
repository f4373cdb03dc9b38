import SwiftUI

struct TodoDetailView: View {
    @Binding var item: TodoItem

    var body: some View {
        Form {
            Section("To-do") {
                TextField("Title", text: $item.title)
                Toggle("Done", isOn: $item.isDone)
            }
            Section("Notes") {
                TextField("Notes", text: $item.notes)
            }
        }
        .navigationTitle(item.title.isEmpty ? "Untitled" : item.title)
    }
}
