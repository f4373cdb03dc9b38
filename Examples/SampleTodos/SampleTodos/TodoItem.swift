import Foundation

struct TodoItem: Identifiable, Equatable {
    let id: UUID
    var title: String
    var notes: String
    var isDone: Bool

    init(id: UUID = UUID(), title: String, notes: String = "", isDone: Bool = false) {
        self.id = id
        self.title = title
        self.notes = notes
        self.isDone = isDone
    }

    static let samples: [TodoItem] = [
        TodoItem(title: "Buy oat milk", notes: "The barista kind"),
        TodoItem(title: "Water the plants"),
        TodoItem(title: "Call the dentist", isDone: true),
    ]
}
