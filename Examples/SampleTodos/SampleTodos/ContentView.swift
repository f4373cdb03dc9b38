import SwiftUI

struct ContentView: View {
    @State private var items = TodoItem.samples
    @State private var newTitle = ""
    @State private var hideDone = false

    private var visibleItems: [TodoItem] {
        hideDone ? items.filter { !$0.isDone } : items
    }

    var body: some View {
        NavigationStack {
            List {
                Section {
                    HStack {
                        TextField("New to-do", text: $newTitle)
                            .onSubmit(addItem)
                        Button("Add", action: addItem)
                            .disabled(newTitle.trimmingCharacters(in: .whitespaces).isEmpty)
                    }
                }
                Section {
                    ForEach(visibleItems) { item in
                        NavigationLink(value: item.id) {
                            TodoRow(item: item) { toggle(item.id) }
                        }
                    }
                    .onDelete(perform: delete)
                } footer: {
                    Text(summary)
                }
                Section {
                    Toggle("Hide finished", isOn: $hideDone)
                }
            }
            .navigationTitle("To-dos")
            .navigationDestination(for: UUID.self) { id in
                if let index = items.firstIndex(where: { $0.id == id }) {
                    TodoDetailView(item: $items[index])
                }
            }
        }
    }

    private var summary: String {
        let left = items.filter { !$0.isDone }.count
        return left == 1 ? "1 thing left to do" : "\(left) things left to do"
    }

    private func addItem() {
        let title = newTitle.trimmingCharacters(in: .whitespaces)
        guard !title.isEmpty else { return }
        items.append(TodoItem(title: title))
        newTitle = ""
    }

    private func toggle(_ id: UUID) {
        if let index = items.firstIndex(where: { $0.id == id }) {
            items[index].isDone.toggle()
        }
    }

    private func delete(at offsets: IndexSet) {
        let ids = offsets.map { visibleItems[$0].id }
        items.removeAll { ids.contains($0.id) }
    }
}

#Preview {
    ContentView()
}
