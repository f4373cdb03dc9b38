// Page controls, toolbars, search bars, progress, activity and alerts.
import UIKitCore

@MainActor
open class UIPageControl: UIControl {
    let _dots = UILabel()
    open var numberOfPages = 0 { didSet { _refresh() } }
    open var currentPage = 0 { didSet { _refresh() } }
    open var hidesForSinglePage = false { didSet { _refresh() } }
    open var pageIndicatorTintColor: UIColor? { didSet { _refresh() } }
    open var currentPageIndicatorTintColor: UIColor? { didSet { _refresh() } }
    override func _didCreate() {
        _dots.textAlignment = .center
        _dots.font = .systemFont(ofSize: 10)
        addSubview(_dots)
    }
    func _refresh() {
        _dots.text = (0..<max(0, numberOfPages)).map { $0 == currentPage ? "\u{25CF}" : "\u{25CB}" }.joined(separator: " ")
        _dots.textColor = currentPageIndicatorTintColor ?? .label
        isHidden = hidesForSinglePage && numberOfPages <= 1
        _updateAccessibility()
        invalidateIntrinsicContentSize()
    }
    open override var intrinsicContentSize: CGSize { CGSize(width: CGFloat(max(1, numberOfPages)) * 16 + 16, height: 26) }
    open override func layoutSubviews() { _dots.frame = bounds }
    open override func touchesEnded(_ touches: Set<UITouch>, with event: UIEvent?) {
        guard isEnabled, let t = touches.first, numberOfPages > 0 else { return }
        let forward = t.location(in: self).x > bounds.midX
        let page = min(max(currentPage + (forward ? 1 : -1), 0), numberOfPages - 1)
        if page != currentPage { currentPage = page; sendActions(for: .valueChanged) }
    }
    override var _defaultAccessibilityValue: String? { "page \(currentPage + 1) of \(numberOfPages)" }
    override var _defaultAccessibilityTraits: UIAccessibilityTraits { .adjustable }
}

@MainActor
open class UIToolbar: UIView {
    open var items: [UIBarButtonItem]? { didSet { _rebuild() } }
    var _buttons: [UIButton] = []
    override func _didCreate() { backgroundColor = .secondarySystemBackground }
    open func setItems(_ items: [UIBarButtonItem]?, animated: Bool) { self.items = items }
    func _rebuild() {
        for b in _buttons { b.removeFromSuperview() }
        let bar = UINavigationBar()
        _buttons = (items ?? []).filter { $0._systemItem != .flexibleSpace && $0._systemItem != .fixedSpace }.map { bar._button(for: $0) }
        for b in _buttons { addSubview(b) }
        setNeedsLayout()
    }
    open override var intrinsicContentSize: CGSize { CGSize(width: UIView.noIntrinsicMetric, height: 44) }
    open override func layoutSubviews() {
        guard !_buttons.isEmpty else { return }
        let w = bounds.width / CGFloat(_buttons.count)
        for (i, b) in _buttons.enumerated() { b.frame = CGRect(x: CGFloat(i) * w, y: 0, width: w, height: 44) }
    }
}

@MainActor
public protocol UISearchBarDelegate: AnyObject {
    func searchBar(_ searchBar: UISearchBar, textDidChange searchText: String)
    func searchBarSearchButtonClicked(_ searchBar: UISearchBar)
}
extension UISearchBarDelegate {
    public func searchBar(_ searchBar: UISearchBar, textDidChange searchText: String) {}
    public func searchBarSearchButtonClicked(_ searchBar: UISearchBar) {}
}

@MainActor
open class UISearchBar: UIView, UITextFieldDelegate {
    public let searchTextField = UITextField()
    open weak var delegate: UISearchBarDelegate?
    open var text: String? {
        get { searchTextField.text }
        set { searchTextField.text = newValue }
    }
    open var placeholder: String? {
        get { searchTextField.placeholder }
        set { searchTextField.placeholder = newValue }
    }
    override func _didCreate() {
        searchTextField.backgroundColor = .systemFill
        searchTextField.layer.cornerRadius = 10
        searchTextField.placeholder = "Search"
        searchTextField.delegate = self
        searchTextField.addAction(UIAction { [weak self] _ in
            guard let self else { return }
            self.delegate?.searchBar(self, textDidChange: self.searchTextField.text ?? "")
        }, for: .editingChanged)
        addSubview(searchTextField)
    }
    open override var intrinsicContentSize: CGSize { CGSize(width: UIView.noIntrinsicMetric, height: 56) }
    open override func layoutSubviews() { searchTextField.frame = bounds.insetBy(dx: 8, dy: 10) }
    public func textFieldShouldReturn(_ textField: UITextField) -> Bool {
        delegate?.searchBarSearchButtonClicked(self)
        return true
    }
}

@MainActor
open class UIProgressView: UIView {
    let _bar = UIView()
    open var progress: Float = 0 { didSet { setNeedsLayout(); _updateAccessibility() } }
    open var progressTintColor: UIColor? { didSet { _bar.backgroundColor = progressTintColor ?? tintColor } }
    open func setProgress(_ p: Float, animated: Bool) { progress = min(max(p, 0), 1) }
    override func _didCreate() {
        backgroundColor = .systemFill
        layer.cornerRadius = 2
        clipsToBounds = true
        addSubview(_bar)
    }
    open override func tintColorDidChange() { _bar.backgroundColor = progressTintColor ?? tintColor }
    open override var intrinsicContentSize: CGSize { CGSize(width: UIView.noIntrinsicMetric, height: 4) }
    open override func layoutSubviews() {
        _bar.frame = CGRect(x: 0, y: 0, width: bounds.width * CGFloat(min(max(progress, 0), 1)), height: bounds.height)
    }
    override var _defaultAccessibilityElement: Bool { true }
    override var _defaultAccessibilityValue: String? { "\(Int((progress * 100).rounded()))%" }
}

@MainActor
open class UIActivityIndicatorView: UIView {
    public enum Style: Int, Sendable { case medium = 100, large = 101 }
    let _glyph = UILabel()
    open var hidesWhenStopped = true
    public private(set) var isAnimating = false
    open var style: Style = .medium
    open var color: UIColor! = .secondaryLabel { didSet { _glyph.textColor = color } }
    public convenience init(style: Style) {
        self.init(frame: .zero)
        self.style = style
    }
    override func _didCreate() {
        _glyph.text = "\u{25CC}"
        _glyph.textAlignment = .center
        _glyph.textColor = .secondaryLabel
        addSubview(_glyph)
        isHidden = true
    }
    open func startAnimating() { isAnimating = true; isHidden = false }
    open func stopAnimating() { isAnimating = false; if hidesWhenStopped { isHidden = true } }
    open override var intrinsicContentSize: CGSize { style == .large ? CGSize(width: 37, height: 37) : CGSize(width: 20, height: 20) }
    open override func layoutSubviews() { _glyph.frame = bounds }
}

@MainActor
open class UIAlertAction {
    public enum Style: Int, Sendable { case `default`, cancel, destructive }
    public let title: String?
    public let style: Style
    open var isEnabled = true
    let handler: ((UIAlertAction) -> Void)?
    public init(title: String?, style: Style, handler: ((UIAlertAction) -> Void)? = nil) {
        self.title = title
        self.style = style
        self.handler = handler
    }
}

@MainActor
open class UIAlertController: UIViewController {
    public enum Style: Int, Sendable { case actionSheet, alert }
    public private(set) var actions: [UIAlertAction] = []
    public private(set) var textFields: [UITextField]?
    public let preferredStyle: Style
    open var message: String?
    open var preferredAction: UIAlertAction?

    public init(title: String?, message: String?, preferredStyle: Style) {
        self.message = message
        self.preferredStyle = preferredStyle
        super.init(nibName: nil, bundle: nil)
        self.title = title
        modalPresentationStyle = .overFullScreen
    }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }
    open func addAction(_ action: UIAlertAction) { actions.append(action) }
    open func addTextField(configurationHandler: ((UITextField) -> Void)? = nil) {
        let f = UITextField()
        f.borderStyle = .roundedRect
        configurationHandler?(f)
        textFields = (textFields ?? []) + [f]
    }

    open override func loadView() {
        let dim = UIView(frame: UIScreen.main.bounds)
        dim.backgroundColor = UIColor(white: 0, alpha: 0.2)
        let box = UIStackView()
        box.axis = .vertical
        box.spacing = 8
        box.alignment = .fill
        box.isLayoutMarginsRelativeArrangement = true
        box.layoutMargins = UIEdgeInsets(top: 20, left: 16, bottom: 12, right: 16)
        box.backgroundColor = .secondarySystemBackground
        box.layer.cornerRadius = 14
        let titleLabel = UILabel()
        titleLabel.text = title
        titleLabel.font = .systemFont(ofSize: 17, weight: .semibold)
        titleLabel.textAlignment = .center
        titleLabel.numberOfLines = 0
        box.addArrangedSubview(titleLabel)
        if let message {
            let m = UILabel()
            m.text = message
            m.font = .systemFont(ofSize: 13)
            m.textAlignment = .center
            m.numberOfLines = 0
            box.addArrangedSubview(m)
        }
        for f in textFields ?? [] { box.addArrangedSubview(f) }
        for action in actions {
            let b = UIButton(type: .system)
            b.setTitle(action.title, for: .normal)
            if action.style == .destructive { b.setTitleColor(.systemRed, for: .normal) }
            if action.style == .cancel || action === preferredAction { b.titleLabel?.font = .systemFont(ofSize: 17, weight: .semibold) }
            b.isEnabled = action.isEnabled
            b.addAction(UIAction { [weak self] _ in
                self?.presentingViewController?.dismiss(animated: true)
                action.handler?(action)
            }, for: .touchUpInside)
            box.addArrangedSubview(b)
        }
        box.translatesAutoresizingMaskIntoConstraints = false
        dim.addSubview(box)
        NSLayoutConstraint.activate([
            box.centerXAnchor.constraint(equalTo: dim.centerXAnchor),
            box.centerYAnchor.constraint(equalTo: dim.centerYAnchor),
            box.widthAnchor.constraint(equalToConstant: 270),
        ])
        view = dim
    }
}
