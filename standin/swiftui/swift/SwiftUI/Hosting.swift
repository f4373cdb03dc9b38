// Hosting: a toolkit view that owns one view graph, and the controller around it.

/// Every live host, so tools can re-evaluate them all.
@MainActor
enum Hosts {
    static var all: [WeakHost] = []
    static func each(_ body: (GraphHost & AnyObject) -> Void) {
        all.removeAll { $0.host == nil }
        for h in all { if let host = h.host { body(host) } }
    }
}

final class WeakHost {
    weak var host: (GraphHost & AnyObject)?
    init(_ host: GraphHost & AnyObject) { self.host = host }
}

@MainActor
protocol EverythingInvalidating: GraphHost {
    func _invalidateEverything()
}

open class _UIHostingView<Content: View>: UIView, GraphHost, EverythingInvalidating, HostingControllerLink {
    weak var controller: UIViewController?
    var root: Content?
    var rootView: Content {
        get { root! }
        set { root = newValue }
    }
    let graph: ViewNode
    /// A cell's host shows a row of its list's graph; the list's own host evaluates it.
    let attached: Bool
    var needsUpdate = true
    var evaluated = false

    public required init(rootView: Content) {
        root = rootView
        graph = ViewNode(type: Content.self, key: nil)
        attached = false
        super.init(frame: .zero)
        graph.host = self
        backgroundColor = .systemBackground
        Hosts.all.append(WeakHost(self))
    }

    init(attachedTo node: ViewNode) {
        graph = node
        attached = true
        super.init(frame: .zero)
        backgroundColor = nil
    }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }

    /// Evaluates the invalidated parts of the graph in the next commit.
    public func setNeedsUpdate() {
        if attached { graph.root.hostView?.setNeedsUpdate(); return }
        needsUpdate = true
        setNeedsLayout()
    }

    func _invalidateEverything() {
        graph.each { if $0.rerun != nil { $0.dirty = true } }
        evaluated = false
        setNeedsUpdate()
    }

    var content: UIView { self }
    var contentInsets: UIEdgeInsets { safeAreaInsets }

    func updateGraph() {
        guard needsUpdate, !attached else { return }
        needsUpdate = false
        // Changes made while evaluating mark nodes for the next commit, not this one.
        if !evaluated {
            evaluated = true
            Graph.update(rootView, graph, ViewEnvironment())
        } else {
            Graph.commit(graph)
        }
    }

    open override func layoutSubviews() {
        if attached {
            Layout.place(graph, bounds, in: self)
            return
        }
        Layout.pass += 1
        updateGraph()
        // Lists and navigation stacks reach under the bars and the home indicator themselves.
        let fills = Layout.items(graph).count == 1 && Layout.items(graph).allSatisfy {
            if case .stack = $0.role { return true }
            return $0.platform is ListTable
        }
        let area = fills ? bounds : bounds.inset(by: contentInsets)
        let s = Layout.size(graph, area.size)
        let rect = CGRect(x: area.midX - s.width / 2, y: area.midY - s.height / 2, width: s.width, height: s.height)
        Layout.place(graph, rect, in: self)
        if needsUpdate { setNeedsLayout() }
        if let c = controller, let t = graph.firstTitle(enteringStacks: false), c.title != t { c.title = t }
    }

    open override func sizeThatFits(_ size: CGSize) -> CGSize {
        updateGraph()
        return Layout.size(graph, size)
    }
}

open class UIHostingController<Content: View>: UIViewController {
    public var rootView: Content {
        didSet { host?.rootView = rootView; host?._invalidateEverything() }
    }
    var host: _UIHostingView<Content>?

    public init(rootView: Content) {
        self.rootView = rootView
        super.init(nibName: nil, bundle: nil)
    }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }

    open override func loadView() {
        let h = _UIHostingView(rootView: rootView)
        h.frame = UIScreen.main.bounds
        h.controller = self
        host = h
        view = h
    }

    open override func viewDidLoad() {
        super.viewDidLoad()
        if let t = host?.navigationTitle { title = t }
    }

    public var sizingOptions: Int = 0
}

extension _UIHostingView {
    /// The title the content asks for with `navigationTitle`.
    var navigationTitle: String? {
        updateGraph()
        return graph.firstTitle(enteringStacks: false)
    }
}

/// Re-evaluates every hosting view (after new code was loaded into the app).
public final class AppPreviewHost {
    public init() {}
    @MainActor public func invalidateEverything() {
        Hosts.each { ($0 as? EverythingInvalidating)?._invalidateEverything() }
    }
}

public struct DebugReplaceableView {
    @MainActor public static func invalidateEverything() { AppPreviewHost().invalidateEverything() }
}

// --- previews --------------------------------------------------------------------------------------

/// A SwiftUI preview's body, one view held type-erased.
public struct ViewPreviewBody {
    public var body: any View
    public init(body: any View) { self.body = body }
}

extension Preview {
    public init(_ name: String? = nil, @ViewBuilder body: @escaping @MainActor () -> any View) {
        let make: @MainActor () -> ViewPreviewBody = { ViewPreviewBody(body: body()) }
        self.init(_name: name, makeBody: make)
    }
}

@freestanding(declaration)
public macro Preview(_ name: String? = nil, @ViewBuilder body: @escaping @MainActor () -> any View) =
    #externalMacro(module: "PreviewsMacros", type: "PreviewMacro")

public protocol PreviewProvider {
    associatedtype Previews: View
    @MainActor static var previews: Previews { get }
}

/// A host for one row of a list, typed by the row's view so its class names the app's type.
@MainActor
func attachedHost(for node: ViewNode) -> UIView {
    func make<V: View>(_: V.Type) -> UIView { _UIHostingView<V>(attachedTo: node) }
    if let type = node.viewType as? any View.Type { return make(type) }
    return UIView()
}
