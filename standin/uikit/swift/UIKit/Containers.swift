// Navigation, tab and split containers.
import UIKitCore

@MainActor
open class UINavigationBar: UIView {
    let _title = UILabel()
    let _back = UIButton(type: .system)
    var _right: [UIButton] = []
    var _left: [UIButton] = []
    open var prefersLargeTitles = false
    open var isTranslucent = true
    open var barTintColor: UIColor?
    override func _didCreate() {
        _title.font = .systemFont(ofSize: 17, weight: .semibold)
        _title.textAlignment = .center
        _title.accessibilityTraits = .header
        addSubview(_title)
        addSubview(_back)
    }
    open override func layoutSubviews() {
        let h = bounds.height
        var left: CGFloat = 8
        if !_back.isHidden {
            let s = _back.intrinsicContentSize
            _back.frame = CGRect(x: left, y: (h - s.height) / 2, width: s.width, height: s.height)
            left += s.width + 8
        }
        for b in _left {
            let s = b.intrinsicContentSize
            b.frame = CGRect(x: left, y: (h - s.height) / 2, width: max(s.width, 44), height: s.height)
            left += max(s.width, 44)
        }
        var right = bounds.width - 8
        for b in _right {
            let s = b.intrinsicContentSize
            let w = max(s.width, 44)
            right -= w
            b.frame = CGRect(x: right, y: (h - s.height) / 2, width: w, height: s.height)
        }
        let inset = max(left, bounds.width - right) + 4
        let t = _title.intrinsicContentSize
        _title.frame = CGRect(x: inset, y: (h - t.height) / 2, width: max(0, bounds.width - 2 * inset), height: t.height)
    }
    func _button(for item: UIBarButtonItem) -> UIButton {
        let b = UIButton(type: .system)
        if let image = item.image { b.setImage(image, for: .normal) } else { b.setTitle(item.title, for: .normal) }
        if item.style == .done { b.titleLabel?.font = .systemFont(ofSize: 17, weight: .semibold) }
        b.accessibilityIdentifier = item.accessibilityIdentifier
        b.accessibilityLabel = item.accessibilityLabel ?? item.title ?? item._systemItem.map { "\($0)".capitalized }
        b.isEnabled = item.isEnabled
        b.addAction(UIAction { [weak item] _ in item?._perform() }, for: .touchUpInside)
        return b
    }
}

@MainActor
open class UINavigationController: UIViewController {
    public private(set) var viewControllers: [UIViewController] = []
    public let navigationBar = UINavigationBar()
    open var isNavigationBarHidden = false { didSet { _layoutContent() } }
    open var isToolbarHidden = true
    open weak var delegate: AnyObject?

    public init(rootViewController: UIViewController) {
        super.init(nibName: nil, bundle: nil)
        _push(rootViewController)
    }
    public override init(nibName: String?, bundle: Bundle?) { super.init(nibName: nibName, bundle: bundle) }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }

    open var topViewController: UIViewController? { viewControllers.last }
    open var visibleViewController: UIViewController? { presentedViewController ?? topViewController }

    open override func loadView() {
        let v = _ContainerView(frame: UIScreen.main.bounds)
        v._layout = { [weak self] in self?._layoutContent() }
        view = v
        view.addSubview(navigationBar)
        navigationBar._back.addAction(UIAction { [weak self] _ in self?.popViewController(animated: true) }, for: .touchUpInside)
        if let top = topViewController { view.insertSubview(top.view, at: 0) }
        _refreshBar()
    }

    func _push(_ vc: UIViewController) {
        addChild(vc)
        viewControllers.append(vc)
        vc.didMove(toParent: self)
    }

    open func pushViewController(_ vc: UIViewController, animated: Bool) {
        let old = topViewController
        _push(vc)
        if isViewLoaded {
            old?._disappear()
            old?.view.removeFromSuperview()
            view.insertSubview(vc.view, belowSubview: navigationBar)
            _refreshBar()
            if _appeared { vc._appear() }
        }
    }
    @discardableResult open func popViewController(animated: Bool) -> UIViewController? {
        guard viewControllers.count > 1 else { return nil }
        let vc = viewControllers.removeLast()
        _swapOut(vc)
        return vc
    }
    @discardableResult open func popToRootViewController(animated: Bool) -> [UIViewController]? {
        guard viewControllers.count > 1 else { return [] }
        let popped = Array(viewControllers.dropFirst())
        viewControllers = [viewControllers[0]]
        for vc in popped.dropLast() { vc.willMove(toParent: nil); vc.removeFromParent() }
        _swapOut(popped.last!)
        return popped
    }
    @discardableResult open func popToViewController(_ target: UIViewController, animated: Bool) -> [UIViewController]? {
        guard let i = viewControllers.firstIndex(where: { $0 === target }), i < viewControllers.count - 1 else { return [] }
        let popped = Array(viewControllers[(i + 1)...])
        viewControllers.removeSubrange((i + 1)...)
        for vc in popped.dropLast() { vc.willMove(toParent: nil); vc.removeFromParent() }
        _swapOut(popped.last!)
        return popped
    }
    func _swapOut(_ vc: UIViewController) {
        vc.willMove(toParent: nil)
        if isViewLoaded {
            vc._disappear()
            vc.view.removeFromSuperview()
            if let top = topViewController {
                view.insertSubview(top.view, belowSubview: navigationBar)
                if _appeared { top._appear() }
            }
            _refreshBar()
        }
        vc.removeFromParent()
    }
    open func setViewControllers(_ vcs: [UIViewController], animated: Bool) {
        for vc in viewControllers where !vcs.contains(where: { $0 === vc }) {
            if isViewLoaded { vc._disappear(); vc.view.removeFromSuperview() }
            vc.removeFromParent()
        }
        viewControllers = []
        for vc in vcs { _push(vc) }
        if isViewLoaded, let top = topViewController {
            view.insertSubview(top.view, belowSubview: navigationBar)
            if _appeared { top._appear() }
            _refreshBar()
        }
    }
    open func setNavigationBarHidden(_ hidden: Bool, animated: Bool) { isNavigationBarHidden = hidden }

    override func _appearChildren() { topViewController?._appear() }
    override func _childChanged() { _refreshBar() }

    func _refreshBar() {
        guard isViewLoaded, let top = topViewController else { return }
        let item = top.navigationItem
        navigationBar._title.text = item.title ?? top.title
        let previous = viewControllers.count > 1 ? viewControllers[viewControllers.count - 2] : nil
        navigationBar._back.isHidden = previous == nil || item.hidesBackButton
        let backTitle = previous?.navigationItem.backButtonTitle ?? previous?.navigationItem.title ?? previous?.title ?? "Back"
        // Accessibility names the button by the text it shows, as the platform does.
        let shown = backTitle.count > 12 ? "Back" : backTitle
        navigationBar._back.setTitle("\u{2039} " + shown, for: .normal)
        navigationBar._back.accessibilityLabel = shown
        navigationBar._back.accessibilityIdentifier = "BackButton"
        for b in navigationBar._right + navigationBar._left { b.removeFromSuperview() }
        navigationBar._right = (item.rightBarButtonItems ?? []).map { navigationBar._button(for: $0) }
        navigationBar._left = (item.leftBarButtonItems ?? []).map { navigationBar._button(for: $0) }
        for b in (item.rightBarButtonItems ?? []) + (item.leftBarButtonItems ?? []) {
            b._onChange = { [weak self] in self?._refreshBar() }
        }
        for b in navigationBar._right + navigationBar._left { navigationBar.addSubview(b) }
        navigationBar.setNeedsLayout()
        _layoutContent()
    }

    func _layoutContent() {
        guard isViewLoaded else { return }
        let bounds = view.bounds
        let top = view.safeAreaInsets.top
        navigationBar.isHidden = isNavigationBarHidden
        navigationBar.frame = CGRect(x: 0, y: top, width: bounds.width, height: 44)
        let barBottom = isNavigationBarHidden ? top : top + 44
        if let vc = topViewController {
            vc.view.frame = bounds
            let s = view.safeAreaInsets
            vc.view._safeAreaOverride = UIEdgeInsets(top: barBottom, left: s.left, bottom: s.bottom, right: s.right)
            vc.view.setNeedsLayout()
        }
    }
}

/// A container's root view: lays out its controller's children when it changes size.
final class _ContainerView: UIView {
    var _layout: (() -> Void)?
    override func layoutSubviews() {
        _layout?()
        super.layoutSubviews()
    }
}

@MainActor
open class UITabBar: UIView {
    var _buttons: [UIButton] = []
    open var items: [UITabBarItem]? 
    open var selectedItem: UITabBarItem?
    open var unselectedItemTintColor: UIColor?
    override func _didCreate() { backgroundColor = .secondarySystemBackground }
    /// Assistive technologies see the items, each over its button; a hidden bar lists none of its own.
    open override var accessibilityElements: [Any]? {
        get { isHidden ? nil : items.map { $0.filter { $0._button?.superview === self } as [Any] } }
        set {}
    }
    open override func layoutSubviews() {
        guard !_buttons.isEmpty else { return }
        let w = bounds.width / CGFloat(_buttons.count)
        for (i, b) in _buttons.enumerated() { b.frame = CGRect(x: CGFloat(i) * w, y: 0, width: w, height: 49) }
    }
}

@MainActor
open class UITabBarController: UIViewController {
    open var viewControllers: [UIViewController]? {
        didSet {
            for vc in oldValue ?? [] where !(viewControllers ?? []).contains(where: { $0 === vc }) { vc.removeFromParent() }
            for vc in viewControllers ?? [] { addChild(vc); vc.didMove(toParent: self) }
            if _selected >= (viewControllers?.count ?? 0) { _selected = 0 }
            _rebuild()
        }
    }
    public let tabBar = UITabBar()
    var _selected = 0
    open weak var delegate: AnyObject?
    open var selectedIndex: Int {
        get { _selected }
        set { guard newValue != _selected, newValue >= 0, newValue < (viewControllers?.count ?? 0) else { return }
              let old = selectedViewController
              _selected = newValue
              _show(old: old) }
    }
    open var selectedViewController: UIViewController? {
        get { viewControllers.flatMap { _selected < $0.count ? $0[_selected] : nil } }
        set { if let v = newValue, let i = viewControllers?.firstIndex(where: { $0 === v }) { selectedIndex = i } }
    }
    open func setViewControllers(_ vcs: [UIViewController]?, animated: Bool) { viewControllers = vcs }

    open override func loadView() {
        let v = _ContainerView(frame: UIScreen.main.bounds)
        v._layout = { [weak self] in self?._layoutContent() }
        view = v
        view.addSubview(tabBar)
        _rebuild()
    }
    override func _appearChildren() { selectedViewController?._appear() }
    override func _childChanged() { _rebuild() }

    func _rebuild() {
        guard isViewLoaded else { return }
        for b in tabBar._buttons { b.removeFromSuperview() }
        tabBar._buttons = (viewControllers ?? []).enumerated().map { i, vc in
            let b = UIButton(type: .system)
            let item = vc.tabBarItem!
            b.setTitle(item.title ?? vc.title, for: .normal)
            b.titleLabel?.font = .systemFont(ofSize: 10, weight: .medium)
            b.accessibilityIdentifier = item.accessibilityIdentifier
            b.isSelected = i == _selected
            b.addAction(UIAction { [weak self] _ in self?.selectedIndex = i }, for: .touchUpInside)
            tabBar.addSubview(b)
            item._button = b
            return b
        }
        tabBar.items = (viewControllers ?? []).map { $0.tabBarItem }
        _show(old: nil)
    }
    func _show(old: UIViewController?) {
        guard isViewLoaded else { return }
        if let old, old !== selectedViewController { old._disappear(); old.view.removeFromSuperview() }
        for (i, b) in tabBar._buttons.enumerated() {
            b.isSelected = i == _selected
            b.setTitleColor(i == _selected ? nil : .systemGray, for: .normal)
            b.accessibilityTraits = i == _selected ? [.button, .selected] : .button
        }
        tabBar.selectedItem = selectedViewController?.tabBarItem
        if let vc = selectedViewController {
            if vc.view.superview !== view { view.insertSubview(vc.view, belowSubview: tabBar) }
            if _appeared { vc._appear() }
        }
        _layoutContent()
    }
    func _layoutContent() {
        guard isViewLoaded else { return }
        let b = view.bounds, s = view.safeAreaInsets
        let hidden = (selectedViewController as? UINavigationController)?.topViewController?.hidesBottomBarWhenPushed ?? false
        tabBar.isHidden = hidden
        let barHeight: CGFloat = hidden ? 0 : 49 + s.bottom
        tabBar.frame = CGRect(x: 0, y: b.height - 49 - s.bottom, width: b.width, height: 49 + s.bottom)
        if let vc = selectedViewController {
            vc.view.frame = b
            vc.view._safeAreaOverride = UIEdgeInsets(top: s.top, left: s.left, bottom: hidden ? s.bottom : barHeight, right: s.right)
            vc.view.setNeedsLayout()
        }
    }
}

@MainActor
open class UISplitViewController: UIViewController {
    public enum Style: Int, Sendable { case unspecified, doubleColumn, tripleColumn }
    public enum Column: Int, Sendable { case primary, supplementary, secondary, compact }
    public let style: Style
    var _columns: [Column: UIViewController] = [:]
    /// The child on screen: for columns, a navigation stack made of the primary column.
    var _shown: UIViewController?
    var _nav: UINavigationController? { _shown as? UINavigationController }
    var _showsDetail = false
    open var preferredDisplayMode = 0
    public init(style: Style) {
        self.style = style
        super.init(nibName: nil, bundle: nil)
    }
    /// The classic split, whose `viewControllers` are its own children.
    public override init(nibName: String?, bundle: Bundle?) {
        style = .unspecified
        super.init(nibName: nibName, bundle: bundle)
    }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }
    open var viewControllers: [UIViewController] {
        get { [Column.primary, .secondary].compactMap { _columns[$0] } }
        set {
            _columns[.primary] = newValue.first
            _columns[.secondary] = newValue.count > 1 ? newValue[1] : nil
            _rebuild()
        }
    }
    open func setViewController(_ vc: UIViewController?, for column: Column) {
        _columns[column] = vc
        _rebuild()
    }
    open func viewController(for column: Column) -> UIViewController? { _columns[column] }
    open func show(_ column: Column) {}
    // On a phone the split collapses: a column split into one navigation stack (primary, then
    // secondary), a classic one shows its primary controller.
    open override func loadView() {
        let v = _ContainerView(frame: UIScreen.main.bounds)
        v._layout = { [weak self] in
            if let self, let shown = self._shown { shown.view.frame = self.view.bounds }
        }
        view = v
        _rebuild()
    }
    func _rebuild() {
        guard isViewLoaded else { return }
        for child in children {
            child.viewIfLoaded?.removeFromSuperview()
            child.removeFromParent()
        }
        _shown = nil
        if style == .unspecified {
            for c in viewControllers { addChild(c) }
            _shown = _showsDetail ? viewControllers.last : viewControllers.first
        } else {
            let stack = [_columns[.compact] ?? _columns[.primary]].compactMap { $0 }
            let flat = stack.flatMap { ($0 as? UINavigationController)?.viewControllers ?? [$0] }
            let nav = UINavigationController(nibName: nil, bundle: nil)
            nav.setViewControllers(flat, animated: false)
            addChild(nav)
            _shown = nav
        }
        if let shown = _shown {
            view.addSubview(shown.view)
            shown.view.frame = view.bounds
        }
        for child in children { child.didMove(toParent: self) }
        if _appeared { _shown?._appear() }
    }
    override func _appearChildren() { _shown?._appear() }
    open override func showDetailViewController(_ vc: UIViewController, sender: Any?) {
        guard style == .unspecified else { _nav?.pushViewController(vc, animated: true); return }
        _showsDetail = true
        viewControllers = [_columns[.primary], vc].compactMap { $0 }
    }
}
