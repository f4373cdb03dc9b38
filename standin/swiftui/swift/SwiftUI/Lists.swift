// Lists and forms over a grouped table view, text fields, toggles, and navigation over a
// navigation controller of hosting controllers.

public struct List<SelectionValue: Hashable, Content: View>: View {
    public typealias Body = Never
    let content: Content
}
extension List where SelectionValue == Never {
    public init(@ViewBuilder content: () -> Content) { self.content = content() }
}

public struct Form<Content: View>: View {
    public typealias Body = Never
    let content: Content
    public init(@ViewBuilder content: () -> Content) { self.content = content() }
}

extension List: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) { updateList(content, node, env) }
}
extension Form: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) { updateList(content, node, env) }
}

@MainActor
func updateList<C: View>(_ content: C, _ node: ViewNode, _ env: ViewEnvironment) {
    node.layout = .leaf
    let table = (node.platform as? ListTable) ?? ListTable(frame: .zero, style: .insetGrouped)
    node.platform = table
    var inner = env
    inner.inList = true
    Graph.update(content, node.child(0, C.self), inner)
    node.trim(1)
    table.content = node.children[0]
    table.reload()
}

public struct Section<Parent: View, Content: View, Footer: View>: View {
    public typealias Body = Never
    let header: String?
    let content: Content
    let footer: Footer
}
extension Section where Parent == Text, Footer == EmptyView {
    public init(_ title: LocalizedStringKey, @ViewBuilder content: () -> Content) {
        header = title.text; self.content = content(); footer = EmptyView()
    }
    @_disfavoredOverload
    public init<S: StringProtocol>(_ title: S, @ViewBuilder content: () -> Content) {
        header = String(title); self.content = content(); footer = EmptyView()
    }
}
extension Section where Parent == EmptyView, Footer == EmptyView {
    public init(@ViewBuilder content: () -> Content) { header = nil; self.content = content(); footer = EmptyView() }
}
extension Section where Parent == EmptyView {
    public init(@ViewBuilder content: () -> Content, @ViewBuilder footer: () -> Footer) {
        header = nil; self.content = content(); self.footer = footer()
    }
}
extension Section where Parent == Text {
    public init(_ title: LocalizedStringKey, @ViewBuilder content: () -> Content, @ViewBuilder footer: () -> Footer) {
        header = title.text; self.content = content(); self.footer = footer()
    }
}

extension Section: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .transparent
        node.role = .section(header: header)
        Graph.update(content, node.child(0, Content.self), env)
        var small = env
        small.font = small.font ?? .footnote
        small.foreground = small.foreground ?? .secondary
        Graph.update(footer, node.child(1, Footer.self), small)
        node.trim(2)
    }
}

public struct ForEach<Data: RandomAccessCollection, ID: Hashable, Content: View>: View {
    public typealias Body = Never
    let data: Data
    let id: (Data.Element) -> ID
    let content: (Data.Element) -> Content
    public init(_ data: Data, id: KeyPath<Data.Element, ID>, @ViewBuilder content: @escaping (Data.Element) -> Content) {
        self.data = data
        self.id = { $0[keyPath: id] }
        self.content = content
    }
}
extension ForEach where Data.Element: Identifiable, ID == Data.Element.ID {
    public init(_ data: Data, @ViewBuilder content: @escaping (Data.Element) -> Content) {
        self.data = data
        id = { $0.id }
        self.content = content
    }
}
extension ForEach where Data == Range<Int>, ID == Int {
    public init(_ data: Range<Int>, @ViewBuilder content: @escaping (Int) -> Content) {
        self.data = data
        id = { $0 }
        self.content = content
    }
}

extension ForEach: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .transparent
        node.role = .forEach
        let elements = Array(data)
        let children = node.keyedChildren(elements.map { AnyHashable(id($0)) }, Content.self)
        // In a list, rows are evaluated as they come into view.
        if env.inList {
            let content = self.content
            node.makeRow = { i, child in Graph.update(content(elements[i]), child, env) }
            for (i, child) in children.enumerated() { child.pending = i }
            return
        }
        node.makeRow = nil
        for (i, e) in elements.enumerated() {
            children[i].pending = nil
            Graph.update(content(e), children[i], env)
        }
    }
}

struct DeleteModifier: ViewModifier, NodeModifier {
    let action: (IndexSet) -> Void
    func _apply(_ node: ViewNode, _ env: inout ViewEnvironment) { node.onDelete = action }
}

extension ForEach {
    public func onDelete(perform action: ((IndexSet) -> Void)?) -> some View {
        modifier(DeleteModifier(action: action ?? { _ in }))
    }
}

/// One row of a list: the node drawn in the cell, and what deleting it does.
struct ListRow {
    let node: ViewNode
    var delete: (() -> Void)?
    var footer = false
}

struct ListSection {
    var header: String?
    var rows: [ListRow] = []
}

@MainActor
final class ListTable: UITableView, UITableViewDataSource, UITableViewDelegate {
    var content: ViewNode?
    var sections: [ListSection] = []

    override init(frame: CGRect, style: UITableView.Style) {
        super.init(frame: frame, style: style)
        dataSource = self
        delegate = self
    }
    required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }

    func reload() {
        Layout.pass += 1
        sections = []
        if let content { collect(content, into: &sections, delete: nil) }
        reloadData()
    }

    /// Sections from the content: each `Section` is one, loose rows gather into unnamed ones.
    func collect(_ n: ViewNode, into out: inout [ListSection], delete: ((IndexSet) -> Void)?) {
        if case .section(let header) = n.role {
            var s = ListSection(header: header)
            var rows: [ListSection] = []
            collect(n.children[0], into: &rows, delete: nil)
            s.rows = rows.flatMap(\.rows)
            if n.children.count > 1 && !Layout.items(n.children[1]).isEmpty {
                s.rows.append(ListRow(node: n.children[1], footer: true))
            }
            out.append(s)
            return
        }
        let onDelete = n.onDelete ?? delete
        if case .forEach = n.role {
            // One row per element, whatever its content.
            for (i, c) in n.children.enumerated() {
                let d: (() -> Void)? = onDelete.map { f in { f(IndexSet(integer: i)) } }
                if out.isEmpty || out[out.count - 1].header != nil { out.append(ListSection()) }
                out[out.count - 1].rows.append(ListRow(node: c, delete: d))
            }
            return
        }
        if case .transparent = n.layout {
            for c in n.children { collect(c, into: &out, delete: onDelete) }
            return
        }
        addRows(n, into: &out, delete: nil)
    }

    func addRows(_ n: ViewNode, into out: inout [ListSection], delete: (() -> Void)?) {
        for item in Layout.items(n) {
            if out.isEmpty || out[out.count - 1].header != nil { out.append(ListSection()) }
            out[out.count - 1].rows.append(ListRow(node: item, delete: delete))
        }
    }

    override func sizeThatFits(_ size: CGSize) -> CGSize { size }

    var rowWidth: CGFloat { max(0, bounds.width - 32 - 40) }

    func tableView(_ tableView: UITableView, numberOfRowsInSection section: Int) -> Int { sections[section].rows.count }
    func tableView(_ tableView: UITableView, titleForHeaderInSection section: Int) -> String? { sections[section].header }
    func tableView(_ tableView: UITableView, canEditRowAt indexPath: IndexPath) -> Bool { row(indexPath).delete != nil }
    func tableView(_ tableView: UITableView, commit editingStyle: UITableViewCell.EditingStyle, forRowAt indexPath: IndexPath) {
        row(indexPath).delete?()
    }

    func row(_ ip: IndexPath) -> ListRow { sections[ip.section].rows[ip.row] }

    func isLink(_ n: ViewNode) -> Bool { if case .link = n.role { return true }; return false }

    /// Where the rows asked for so far end: heights are asked in order, from the top.
    var cursor: CGFloat = 0

    func numberOfSections(in tableView: UITableView) -> Int {
        cursor = 0
        return sections.count
    }

    /// Evaluates a row that was waiting to come into view.
    func evaluate(_ r: ListRow) {
        guard let index = r.node.pending, let make = r.node.parent?.makeRow else { return }
        r.node.pending = nil
        make(index, r.node)
        Layout.pass += 1
    }

    func tableView(_ tableView: UITableView, heightForRowAt indexPath: IndexPath) -> CGFloat {
        let r = row(indexPath)
        let near = cursor < contentOffset.y + bounds.height + 400 && cursor > contentOffset.y - 600
        if near { evaluate(r) }
        let h: CGFloat
        if r.node.pending != nil {
            h = r.node.lastHeight ?? 44
        } else {
            let s = Layout.size(r.node, CGSize(width: rowWidth - (isLink(r.node) ? 20 : 0), height: Layout.unbounded))
            h = r.footer ? s.height + 12 : max(44, s.height + 22)
            r.node.lastHeight = h
        }
        cursor += h
        return h
    }

    func tableView(_ tableView: UITableView, cellForRowAt indexPath: IndexPath) -> UITableViewCell {
        let r = row(indexPath)
        evaluate(r)
        let cell = (dequeueReusableCell(withIdentifier: RowCell.identifier) as? RowCell)
            ?? RowCell(style: .default, reuseIdentifier: RowCell.identifier)
        cell.row = r
        cell.backgroundColor = r.footer ? .clear : .systemBackground
        cell.accessoryType = isLink(r.node) ? .disclosureIndicator : .none
        cell.width = rowWidth - (isLink(r.node) ? 20 : 0)
        cell.setNeedsLayout()
        return cell
    }

    func tableView(_ tableView: UITableView, didSelectRowAt indexPath: IndexPath) {
        let r = row(indexPath)
        guard case .link(let value, _) = r.node.role else { return }
        if let cell = cellForRow(at: indexPath) as? RowCell, cell.dragged { return }
        // A button inside the row handles its own tap: the row follows only when none did.
        let presses = ButtonControl.presses, swipes = RowCell.swipes
        DispatchQueue.main.async {
            MainActor.assumeIsolated {
                guard ButtonControl.presses == presses, RowCell.swipes == swipes else { return }
                NavigationStackState.of(r.node)?.push(value, from: r.node)
            }
        }
    }
}

/// A list cell showing one row's views; swiping a deletable row left shows its Delete button.
final class RowCell: UITableViewCell {
    var row: ListRow?
    var width: CGFloat = 0
    var host: UIView?
    weak var hostNode: ViewNode?
    /// Swipes so far: a swipe is no tap on the row.
    static var swipes = 0
    /// The touch on this row moved: no tap.
    var dragged = false
    let deleteButton = UIButton(type: .custom)

    override init(style: UITableViewCell.CellStyle, reuseIdentifier: String?) {
        super.init(style: style, reuseIdentifier: reuseIdentifier)
        deleteButton.setTitle("Delete", for: .normal)
        deleteButton.backgroundColor = .systemRed
        deleteButton.isHidden = true
        deleteButton.addAction(UIAction { [weak self] _ in self?.row?.delete?() }, for: .touchUpInside)
        addSubview(deleteButton)
        let swipe = UIPanGestureRecognizer()
        swipe.cancelsTouchesInView = false
        swipe.addTarget(self, action: RowCell.swiped)
        addGestureRecognizer(swipe)
    }
    static let identifier = "SwiftUI.row"

    override func prepareForReuse() {
        super.prepareForReuse()
        deleteButton.isHidden = true
        dragged = false
    }
    required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }

    override func touchesBegan(_ touches: Set<UITouch>, with event: UIEvent?) {
        dragged = false
        super.touchesBegan(touches, with: event)
    }

    func swiped(_ g: UIGestureRecognizer) {
        guard let pan = g as? UIPanGestureRecognizer, row?.delete != nil else { return }
        let dx = pan.translation(in: self).x
        dragged = abs(dx) > 10
        guard g.state == .ended else { return }
        RowCell.swipes += 1
        if dx < -30 { deleteButton.isHidden = false; setNeedsLayout() }
        else if dx > 30 { deleteButton.isHidden = true; setNeedsLayout() }
    }

    override func layoutSubviews() {
        super.layoutSubviews()
        guard let row else { return }
        let b = bounds
        let s = Layout.size(row.node, CGSize(width: width, height: Layout.unbounded))
        if hostNode !== row.node {
            host?.removeFromSuperview()
            host = nil
        }
        let host = self.host ?? attachedHost(for: row.node)
        if host.superview !== contentView { contentView.addSubview(host); self.host = host; hostNode = row.node }
        host.frame = CGRect(x: 20, y: (b.height - s.height) / 2, width: min(s.width, width), height: s.height)
        host.setNeedsLayout()
        deleteButton.frame = CGRect(x: b.width - 80, y: 0, width: 80, height: b.height)
        if subviews.last !== deleteButton { bringSubviewToFront(deleteButton) }
    }
}

// --- text fields and toggles -----------------------------------------------------------------------

/// What a text field and a toggle are made of: the title they show and the value they edit.
struct Titled<Value> {
    let title: String
    let value: Binding<Value>
    init(_ title: LocalizedStringKey, _ value: Binding<Value>) { self.title = title.text; self.value = value }
    init<S: StringProtocol>(_ title: S, _ value: Binding<Value>) { self.title = String(title); self.value = value }
}

public struct TextField<Label: View>: View {
    public typealias Body = Never
    let titled: Titled<String>
    var title: String { titled.title }
    var text: Binding<String> { titled.value }
}
extension TextField where Label == Text {
    public init(_ title: LocalizedStringKey, text: Binding<String>) { titled = Titled(title, text) }
    @_disfavoredOverload
    public init<S: StringProtocol>(_ title: S, text: Binding<String>) { titled = Titled(title, text) }
}

final class FieldView: UITextField {
    var binding: Binding<String>?
    var submit: (() -> Void)?
    convenience init() {
        self.init(frame: .zero)
        addAction(UIAction { [weak self] _ in
            guard let self else { return }
            self.binding?.wrappedValue = self.text ?? ""
        }, for: .editingChanged)
        addAction(UIAction { [weak self] _ in self?.submit?() }, for: .editingDidEndOnExit)
    }
    override func sizeThatFits(_ size: CGSize) -> CGSize {
        CGSize(width: size.width < Layout.unbounded / 2 ? size.width : 200, height: 22)
    }
}

extension TextField: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .leaf
        node.trim(0)
        let field = (node.platform as? FieldView) ?? FieldView()
        node.platform = field
        field.binding = text
        field.submit = env.onSubmit
        field.placeholder = title
        if field.text != text.wrappedValue { field.text = text.wrappedValue }
        if !env.inList { field.borderStyle = .roundedRect }
    }
}

public struct Toggle<Label: View>: View {
    public typealias Body = Never
    let titled: Titled<Bool>
    var title: String { titled.title }
    var isOn: Binding<Bool> { titled.value }
}
extension Toggle where Label == Text {
    public init(_ title: LocalizedStringKey, isOn: Binding<Bool>) { titled = Titled(title, isOn) }
    @_disfavoredOverload
    public init<S: StringProtocol>(_ title: S, isOn: Binding<Bool>) { titled = Titled(title, isOn) }
}

/// A toggle's row: its title and a switch at the trailing edge.
final class ToggleView: UIView {
    let label = UILabel()
    let toggle = UISwitch()
    var binding: Binding<Bool>?
    convenience init() {
        self.init(frame: .zero)
        label.isAccessibilityElement = false
        addSubview(label)
        addSubview(toggle)
        toggle.addAction(UIAction { [weak self] _ in
            guard let self else { return }
            self.binding?.wrappedValue = self.toggle.isOn
        }, for: .valueChanged)
    }
    override func sizeThatFits(_ size: CGSize) -> CGSize {
        CGSize(width: size.width < Layout.unbounded / 2 ? size.width : 300, height: 31)
    }
    override func layoutSubviews() {
        let b = bounds
        let s = toggle.sizeThatFits(b.size)
        let sw = CGSize(width: s.width > 0 ? s.width : 51, height: s.height > 0 ? s.height : 31)
        toggle.frame = CGRect(x: b.width - sw.width, y: (b.height - sw.height) / 2, width: sw.width, height: sw.height)
        let l = label.sizeThatFits(CGSize(width: b.width - sw.width - 8, height: b.height))
        label.frame = CGRect(x: 0, y: (b.height - l.height) / 2, width: b.width - sw.width - 8, height: l.height)
    }
}

extension Toggle: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .leaf
        node.trim(0)
        let v = (node.platform as? ToggleView) ?? ToggleView()
        node.platform = v
        v.binding = isOn
        v.label.text = title
        v.toggle.accessibilityLabel = title
        if v.toggle.isOn != isOn.wrappedValue { v.toggle.isOn = isOn.wrappedValue }
        v.toggle.isEnabled = !env.disabled
    }
}

// --- navigation ------------------------------------------------------------------------------------

/// A navigation stack's controllers and the destinations its content registered.
@MainActor
final class NavigationStackState {
    let navigation: UINavigationController
    let root = NodeViewController()
    var destinations: [ObjectIdentifier: (Any) -> AnyView] = [:]
    var pushed: [(value: AnyHashable, controller: UIHostingController<AnyView>)] = []
    weak var node: ViewNode?

    init() { navigation = UINavigationController(rootViewController: root) }

    static func of(_ node: ViewNode) -> NavigationStackState? {
        var n: ViewNode? = node
        while let c = n {
            if case .stack(let s) = c.role { return s }
            n = c.parent
        }
        // A pushed screen's graph belongs to the stack that pushed it.
        return node.root.pushedBy
    }

    func push(_ value: AnyHashable, from: ViewNode) {
        guard let make = destinations[ObjectIdentifier(type(of: value.base))] else { return }
        let vc = UIHostingController(rootView: make(value.base))
        vc.loadViewIfNeeded()
        vc.host?.graph.pushedBy = self
        pushed.append((value, vc))
        navigation.pushViewController(vc, animated: true)
    }

    /// After the stack's content was evaluated: pushed screens show the new state.
    func refresh() {
        pushed.removeAll { p in !navigation.viewControllers.contains { $0 === p.controller } }
        for p in pushed {
            if let make = destinations[ObjectIdentifier(type(of: p.value.base))] { p.controller.rootView = make(p.value.base) }
        }
    }
}

/// The stack's first screen: lays out the stack's content node.
final class NodeViewController: UIViewController {
    var content: ViewNode?
    override func loadView() { view = NodeView() }
    func update() {
        (view as? NodeView)?.content = content
        view.setNeedsLayout()
        let t = content?.firstTitle(enteringStacks: false)
        if title != t { title = t }
    }
}

final class NodeView: UIView {
    var content: ViewNode?
    override func layoutSubviews() {
        guard let content else { return }
        // A list fills the screen below the bar, reaching under the home indicator itself (its rows
        // keep clear of it), as at the root.
        let items = Layout.items(content)
        if items.count == 1, items[0].platform is ListTable {
            Layout.place(content, bounds.inset(by: UIEdgeInsets(top: safeAreaInsets.top, left: 0, bottom: 0, right: 0)), in: self)
            return
        }
        let area = bounds.inset(by: safeAreaInsets)
        let s = Layout.size(content, area.size)
        Layout.place(content, CGRect(x: area.midX - s.width / 2, y: area.midY - s.height / 2, width: s.width, height: s.height), in: self)
    }
}

public struct NavigationStack<Root: View>: View {
    public typealias Body = Never
    let root: Root
    public init(@ViewBuilder root: () -> Root) { self.root = root() }
}

extension NavigationStack: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .leaf
        let state: NavigationStackState
        if case .stack(let s) = node.role { state = s } else { state = NavigationStackState(); node.role = .stack(state) }
        state.node = node
        node.platform = state.navigation.view
        if state.navigation.parent == nil, let host = node.hostView as? HostingControllerLink, let vc = host.controller {
            vc.addChild(state.navigation)
            state.navigation.didMove(toParent: vc)
        }
        Graph.update(root, node.child(0, Root.self), env)
        node.trim(1)
        state.root.content = node.children[0]
        state.root.update()
        state.refresh()
    }
}

@MainActor
protocol HostingControllerLink: AnyObject {
    var controller: UIViewController? { get }
}

public struct NavigationLink<Label: View, Destination: View>: View {
    public typealias Body = Never
    let value: AnyHashable?
    let label: Label
}
extension NavigationLink where Destination == Never {
    public init<P: Hashable>(value: P?, @ViewBuilder label: () -> Label) {
        self.value = value.map(AnyHashable.init)
        self.label = label()
    }
}

extension NavigationLink: PrimitiveView {
    func _update(_ node: ViewNode, _ env: ViewEnvironment) {
        node.layout = .zstack
        if let value { node.role = .link(value, type(of: value.base)) }
        Graph.update(label, node.child(0, Label.self), env)
        node.trim(1)
    }
}

struct DestinationModifier<D: Hashable>: ViewModifier, NodeModifier {
    let make: (D) -> AnyView
    func _apply(_ node: ViewNode, _ env: inout ViewEnvironment) {
        let make = self.make
        var n: ViewNode? = node.parent
        while let c = n {
            if case .stack(let s) = c.role {
                s.destinations[ObjectIdentifier(D.self)] = { make($0 as! D) }
                return
            }
            n = c.parent
        }
    }
}

extension View {
    public func navigationDestination<D: Hashable, C: View>(for data: D.Type, @ViewBuilder destination: @escaping (D) -> C) -> some View {
        modifier(DestinationModifier<D>(make: { AnyView(destination($0)) }))
    }
}
