// View controllers and the containers built from them: navigation, tabs, presentation.
import UIKitCore

public enum UIModalPresentationStyle: Int, Sendable {
    case fullScreen = 0, pageSheet, formSheet, currentContext, custom, overFullScreen, overCurrentContext, popover, none = -1, automatic = -2
}
public enum UIModalTransitionStyle: Int, Sendable { case coverVertical = 0, flipHorizontal, crossDissolve, partialCurl }
public enum UIStatusBarStyle: Int, Sendable { case `default` = 0, lightContent = 1, darkContent = 3 }

@MainActor
open class UIViewController: UIResponder {
    var _view: UIView?
    weak var _window: UIWindow?
    public private(set) var children: [UIViewController] = []
    public private(set) weak var parent: UIViewController?
    public internal(set) var presentedViewController: UIViewController?
    public internal(set) weak var presentingViewController: UIViewController?
    var _appeared = false
    public let nibName: String?
    public let nibBundle: Bundle?

    public init(nibName: String?, bundle: Bundle?) {
        self.nibName = nibName
        nibBundle = bundle
        super.init()
    }
    public convenience override init() { self.init(nibName: nil, bundle: nil) }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }

    open var view: UIView! {
        get {
            if _view == nil {
                loadView()
                if _view == nil { _view = UIView(frame: UIScreen.main.bounds) }
                _view!._viewController = self
                viewDidLoad()
            }
            return _view
        }
        set {
            _view?._viewController = nil
            _view = newValue
            _view?._viewController = self
        }
    }
    open var viewIfLoaded: UIView? { _view }
    open var isViewLoaded: Bool { _view != nil }
    open func loadView() { view = UIView(frame: UIScreen.main.bounds) }
    open func loadViewIfNeeded() { _ = view }
    open func viewDidLoad() {}
    open func viewWillAppear(_ animated: Bool) {}
    open func viewDidAppear(_ animated: Bool) {}
    open func viewWillDisappear(_ animated: Bool) {}
    open func viewDidDisappear(_ animated: Bool) {}
    open func viewWillLayoutSubviews() {}
    open func viewDidLayoutSubviews() {}
    open func viewWillTransition(to size: CGSize, with coordinator: UIViewControllerTransitionCoordinator) {}
    open func didReceiveMemoryWarning() {}
    open func updateViewConstraints() {}

    open override var next: UIResponder? { _view?.superview ?? presentingViewController ?? parent }

    open var title: String? { didSet { navigationItem.title = title; tabBarItem.title = tabBarItem.title ?? title; _containerDidChange() } }
    public private(set) lazy var navigationItem = UINavigationItem(owner: self)
    open lazy var tabBarItem: UITabBarItem! = UITabBarItem(title: nil, image: nil, tag: 0)
    open var hidesBottomBarWhenPushed = false
    open var modalPresentationStyle: UIModalPresentationStyle = .automatic
    open var modalTransitionStyle: UIModalTransitionStyle = .coverVertical
    open var isModalInPresentation = false
    open var definesPresentationContext = false
    open var preferredContentSize = CGSize.zero
    open var additionalSafeAreaInsets = UIEdgeInsets.zero
    open var overrideUserInterfaceStyle: UIUserInterfaceStyle = .unspecified
    open var supportedInterfaceOrientations: UIInterfaceOrientationMask { .allButUpsideDown }
    open var preferredStatusBarStyle: UIStatusBarStyle { .default }
    open var prefersStatusBarHidden: Bool { false }
    open var traitCollection: UITraitCollection { .current }
    open var isEditing = false
    open func setEditing(_ editing: Bool, animated: Bool) { isEditing = editing }
    open lazy var editButtonItem: UIBarButtonItem = {
        let item = UIBarButtonItem(title: "Edit", style: .plain, target: nil, action: nil)
        item._handler = { [weak self, weak item] in
            guard let self else { return }
            self.setEditing(!self.isEditing, animated: true)
            item?.title = self.isEditing ? "Done" : "Edit"
        }
        return item
    }()

    open var navigationController: UINavigationController? { _nearestAncestor() }
    open var tabBarController: UITabBarController? { _nearestAncestor() }
    open var splitViewController: UISplitViewController? { _nearestAncestor() }
    /// The closest parent (not this controller) of the asked container kind.
    func _nearestAncestor<T: UIViewController>() -> T? {
        var p = parent
        while let c = p {
            if let found = c as? T { return found }
            p = c.parent
        }
        return nil
    }

    open func addChild(_ child: UIViewController) {
        guard child.parent !== self else { return }
        child.removeFromParent()
        child.willMove(toParent: self)
        children.append(child)
        child.parent = self
    }
    open func removeFromParent() {
        guard let p = parent else { return }
        p.children.removeAll { $0 === self }
        parent = nil
        didMove(toParent: nil)
    }
    open func willMove(toParent parent: UIViewController?) {}
    open func didMove(toParent parent: UIViewController?) {}

    func _containerDidChange() {
        var p = parent
        while let c = p { c._childChanged(); p = c.parent }
    }
    func _childChanged() {}

    func _appear() {
        guard !_appeared else { return }
        _appeared = true
        viewWillAppear(false)
        _appearChildren()
        DispatchQueue.main.async { [weak self] in if let self, self._appeared { self.viewDidAppear(false) } }
    }
    func _appearChildren() {}
    func _disappear() {
        guard _appeared else { return }
        _appeared = false
        viewWillDisappear(false)
        viewDidDisappear(false)
    }

    /// The controller whose screen is shown: down through presentations and containers.
    var _shownController: UIViewController {
        if let p = presentedViewController { return p._shownController }
        if let n = self as? UINavigationController, let top = n.topViewController { return top._shownController }
        if let t = self as? UITabBarController, let s = t.selectedViewController { return s._shownController }
        return self
    }

    // --- presentation -----------------------------------------------------------------------------
    var _presentationWindow: UIWindow? {
        _window ?? _view?.window ?? parent?._presentationWindow ?? presentingViewController?._presentationWindow
    }
    open func present(_ vc: UIViewController, animated: Bool, completion: (() -> Void)? = nil) {
        // Presenting goes to the top of the chain, as on the platform.
        var presenter: UIViewController = self
        while let p = presenter.parent { presenter = p }
        while let next = presenter.presentedViewController { presenter = next }
        guard let window = presenter._presentationWindow else {
            print("Attempt to present \(type(of: vc)) on \(type(of: self)) whose view is not in the window hierarchy.")
            return
        }
        presenter.presentedViewController = vc
        vc.presentingViewController = presenter
        let bounds = window.bounds
        let sheet = vc.modalPresentationStyle != .fullScreen && vc.modalPresentationStyle != .overFullScreen
        let host = _PresentationHostView(frame: bounds)
        host._dimmed = sheet
        let top: CGFloat = sheet ? window.safeAreaInsets.top + 10 : 0
        vc.view.frame = CGRect(x: 0, y: top, width: bounds.width, height: bounds.height - top)
        vc.view.autoresizingMask = [.flexibleWidth, .flexibleHeight]
        if sheet {
            vc.view.layer.cornerRadius = 10
            vc.view.clipsToBounds = true
            vc.view._safeAreaOverride = UIEdgeInsets(top: 0, left: 0, bottom: window.safeAreaInsets.bottom, right: 0)
        }
        if vc.view.backgroundColor == nil && vc is UINavigationController { vc.view.backgroundColor = .systemBackground }
        host.addSubview(vc.view)
        window.addSubview(host)
        vc._window = window
        vc._host = host
        vc._appear()
        if let completion { DispatchQueue.main.async { completion() } }
    }
    var _host: UIView?
    var _dismissing = false
    /// True while this controller goes away (its disappearance callbacks run inside the dismissal).
    open var isBeingDismissed: Bool { _dismissing }

    open func dismiss(animated: Bool, completion: (() -> Void)? = nil) {
        // Dismissing a presenter dismisses what it presents; a presented controller dismisses itself.
        let target: UIViewController
        if let p = presentedViewController { target = p }
        else if presentingViewController != nil { target = self }
        else if let p = parent { p.dismiss(animated: animated, completion: completion); return }
        else { completion.map { c in DispatchQueue.main.async { c() } }; return }
        if let inner = target.presentedViewController { inner.dismiss(animated: false) }
        target._dismissing = true
        defer { target._dismissing = false }
        target._disappear()
        target._host?.removeFromSuperview()
        target._host = nil
        target._window = nil
        target.presentingViewController?.presentedViewController = nil
        target.presentingViewController = nil
        if let completion { DispatchQueue.main.async { completion() } }
    }

    open func show(_ vc: UIViewController, sender: Any?) {
        if let nav = navigationController { nav.pushViewController(vc, animated: true) } else { present(vc, animated: true) }
    }
    open func showDetailViewController(_ vc: UIViewController, sender: Any?) {
        if let split = splitViewController { split.showDetailViewController(vc, sender: sender) } else { show(vc, sender: sender) }
    }
}

final class _PresentationHostView: UIView {
    var _dimmed = false { didSet { backgroundColor = _dimmed ? UIColor(white: 0, alpha: 0.2) : nil } }
}

@MainActor
public protocol UIViewControllerTransitionCoordinator: AnyObject {}

@MainActor
public final class UINavigationItem {
    weak var _owner: UIViewController?
    public var title: String? { didSet { _changed() } }
    public var prompt: String?
    public var backButtonTitle: String?
    public var hidesBackButton = false { didSet { _changed() } }
    public var leftBarButtonItem: UIBarButtonItem? {
        get { leftBarButtonItems?.first }
        set { leftBarButtonItems = newValue.map { [$0] } }
    }
    public var rightBarButtonItem: UIBarButtonItem? {
        get { rightBarButtonItems?.first }
        set { rightBarButtonItems = newValue.map { [$0] } }
    }
    public var leftBarButtonItems: [UIBarButtonItem]? { didSet { _changed() } }
    public var rightBarButtonItems: [UIBarButtonItem]? { didSet { _changed() } }
    public var titleView: UIView? { didSet { _changed() } }
    public enum LargeTitleDisplayMode: Int, Sendable { case automatic, always, never, inline }
    public var largeTitleDisplayMode: LargeTitleDisplayMode = .automatic
    public var searchController: AnyObject?
    init(owner: UIViewController) { _owner = owner }
    public init(title: String) { self.title = title }
    func _changed() { _owner?.navigationController?._refreshBar() }
}

@MainActor
open class UIBarItem {
    open var title: String? { didSet { _onChange?() } }
    open var image: UIImage? { didSet { _onChange?() } }
    open var isEnabled = true { didSet { _onChange?() } }
    var _onChange: (() -> Void)?
    open var tag = 0
    open var accessibilityLabel: String?
    open var accessibilityIdentifier: String?
}

@MainActor
open class UIBarButtonItem: UIBarItem {
    public enum Style: Int, Sendable { case plain, bordered, done }
    public enum SystemItem: Int, Sendable {
        case done, cancel, edit, save, add, flexibleSpace, fixedSpace, compose, reply, action, organize, bookmarks, search, refresh, stop, camera, trash, play, pause, rewind, fastForward, undo, redo, close
    }
    open var style: Style = .plain
    open var primaryAction: UIAction?
    open var menu: UIMenu?
    open var customView: UIView?
    open var tintColor: UIColor?
    var _handler: (() -> Void)?
    var _systemItem: SystemItem?

    public override init() { super.init() }
    public convenience init(title: String?, style: Style, target: AnyObject?, action: Never?) {
        self.init()
        self.title = title
        self.style = style
    }
    public convenience init(title: String? = nil, image: UIImage? = nil, primaryAction: UIAction? = nil, menu: UIMenu? = nil) {
        self.init()
        self.title = title ?? primaryAction?.title
        self.image = image ?? primaryAction?.image
        self.primaryAction = primaryAction
        self.menu = menu
    }
    public convenience init(systemItem: SystemItem, primaryAction: UIAction? = nil, menu: UIMenu? = nil) {
        self.init()
        _systemItem = systemItem
        self.primaryAction = primaryAction
        self.menu = menu
        switch systemItem {
        case .add: image = UIImage(systemName: "plus")
        case .done: title = "Done"; style = .done
        case .cancel: title = "Cancel"
        case .edit: title = "Edit"
        case .save: title = "Save"; style = .done
        case .close: image = UIImage(systemName: "xmark")
        case .compose: image = UIImage(systemName: "square.and.pencil")
        case .trash: image = UIImage(systemName: "trash")
        case .search: image = UIImage(systemName: "magnifyingglass")
        default: title = "\(systemItem)"
        }
    }
    public convenience init(barButtonSystemItem: SystemItem, target: AnyObject?, action: Never?) {
        self.init(systemItem: barButtonSystemItem)
    }
    public convenience init(customView: UIView) {
        self.init()
        self.customView = customView
    }
    /// Target and action as a closure: there are no selectors here.
    public convenience init<T: AnyObject>(title: String?, style: Style, target: T, action: @escaping (T) -> () -> Void) {
        self.init()
        self.title = title
        self.style = style
        _handler = { [weak target] in if let target { action(target)() } }
    }
    func _perform() {
        if let primaryAction { primaryAction.handler(primaryAction) }
        _handler?()
    }
}

@MainActor
open class UITabBarItem: UIBarItem {
    /// The tab bar's button that shows this item, while it does.
    weak var _button: UIButton?
    open var selectedImage: UIImage?
    open var badgeValue: String?
    public init(title: String?, image: UIImage?, tag: Int) {
        super.init()
        self.title = title
        self.image = image
        self.tag = tag
    }
    public init(title: String?, image: UIImage?, selectedImage: UIImage?) {
        super.init()
        self.title = title
        self.image = image
        self.selectedImage = selectedImage
    }
    public enum SystemItem: Int, Sendable { case more, favorites, featured, topRated, recents, contacts, history, bookmarks, search, downloads, mostRecent, mostViewed }
    public init(tabBarSystemItem: SystemItem, tag: Int) {
        super.init()
        title = "\(tabBarSystemItem)".capitalized
        self.tag = tag
    }
}
