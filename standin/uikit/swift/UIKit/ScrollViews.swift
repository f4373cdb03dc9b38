// Scrolling: scroll views and tables.
import UIKitCore

@MainActor
public protocol UIScrollViewDelegate: AnyObject {
    func scrollViewDidScroll(_ scrollView: UIScrollView)
    func scrollViewWillBeginDragging(_ scrollView: UIScrollView)
    func scrollViewDidEndDragging(_ scrollView: UIScrollView, willDecelerate decelerate: Bool)
}
extension UIScrollViewDelegate {
    public func scrollViewDidScroll(_ scrollView: UIScrollView) {}
    public func scrollViewWillBeginDragging(_ scrollView: UIScrollView) {}
    public func scrollViewDidEndDragging(_ scrollView: UIScrollView, willDecelerate decelerate: Bool) {}
}

@MainActor
open class UIScrollView: UIView {
    public enum ContentInsetAdjustmentBehavior: Int, Sendable { case automatic, scrollableAxes, never, always }
    public enum KeyboardDismissMode: Int, Sendable { case none, onDrag, interactive }
    open weak var delegate: UIScrollViewDelegate?
    open var contentSize: CGSize = .zero { didSet { _clamp() } }
    open var contentInset: UIEdgeInsets = .zero { didSet { setNeedsLayout() } }
    open var contentInsetAdjustmentBehavior: ContentInsetAdjustmentBehavior = .automatic
    open var isScrollEnabled = true
    open var alwaysBounceVertical = false
    open var alwaysBounceHorizontal = false
    open var bounces = true
    open var showsVerticalScrollIndicator = true
    open var showsHorizontalScrollIndicator = true
    open var isPagingEnabled = false
    open var keyboardDismissMode: KeyboardDismissMode = .none
    open var refreshControl: UIControl?
    public private(set) var isDragging = false
    public private(set) lazy var contentLayoutGuide: UILayoutGuide = {
        let g = UILayoutGuide(); g._owner = self; g._kind = .content; return g
    }()
    public private(set) lazy var frameLayoutGuide: UILayoutGuide = {
        let g = UILayoutGuide(); g._owner = self; g._kind = .frame; return g
    }()
    let _pan = UIPanGestureRecognizer()
    var _panStart = CGPoint.zero

    override func _didCreate() {
        clipsToBounds = true
        _pan._handlers.append { [weak self] g in self?._panned(g as! UIPanGestureRecognizer) }
        addGestureRecognizer(_pan)
    }
    public var panGestureRecognizer: UIPanGestureRecognizer { _pan }

    open var contentOffset: CGPoint {
        get { bounds.origin }
        set {
            guard newValue != bounds.origin else { return }
            uik_node_set_bounds_origin(_node, newValue.x, newValue.y)
            setNeedsLayout()
            delegate?.scrollViewDidScroll(self)
        }
    }
    open func setContentOffset(_ offset: CGPoint, animated: Bool) { contentOffset = offset }
    open var adjustedContentInset: UIEdgeInsets {
        var i = contentInset
        if contentInsetAdjustmentBehavior != .never {
            let s = safeAreaInsets
            i.top += s.top; i.bottom += s.bottom
        }
        return i
    }
    open func scrollRectToVisible(_ rect: CGRect, animated: Bool) {
        var o = contentOffset
        if rect.maxY > o.y + bounds.height - adjustedContentInset.bottom { o.y = rect.maxY - bounds.height + adjustedContentInset.bottom }
        if rect.minY < o.y + adjustedContentInset.top { o.y = rect.minY - adjustedContentInset.top }
        contentOffset = o
        _clamp()
    }

    var _limits: (CGFloat, CGFloat) {
        let i = adjustedContentInset
        let low = -i.top
        let high = max(low, contentSize.height + i.bottom - bounds.height)
        return (low, high)
    }
    func _clamp() {
        let (low, high) = _limits
        let y = min(max(contentOffset.y, low), high)
        if y != contentOffset.y { contentOffset = CGPoint(x: contentOffset.x, y: y) }
    }
    func _panned(_ g: UIPanGestureRecognizer) {
        guard isScrollEnabled else { return }
        switch g.state {
        case .began:
            isDragging = true
            _panStart = contentOffset
            delegate?.scrollViewWillBeginDragging(self)
        case .changed, .ended:
            let t = g.translation(in: self)
            let (low, high) = _limits
            contentOffset = CGPoint(x: contentOffset.x, y: min(max(_panStart.y - t.y, low), high))
            if g.state == .ended {
                isDragging = false
                delegate?.scrollViewDidEndDragging(self, willDecelerate: false)
            }
        default: break
        }
    }
    /// Where the content starts when nothing has scrolled it: under the top inset.
    var _offsetSet = false
    open override func layoutSubviews() {
        super.layoutSubviews()
        if !_offsetSet, bounds.height > 0 {
            _offsetSet = true
            contentOffset = CGPoint(x: 0, y: -adjustedContentInset.top)
        }
    }
}

// Rows and items of Foundation's index paths, as the platform's UIKit adds them.
extension IndexPath {
    public init(row: Int, section: Int) { self.init(indexes: [section, row]) }
    public init(item: Int, section: Int) { self.init(indexes: [section, item]) }
    public var section: Int {
        get { count > 0 ? self[0] : 0 }
        set { if count > 0 { self[0] = newValue } }
    }
    public var row: Int {
        get { count > 1 ? self[1] : 0 }
        set { if count > 1 { self[1] = newValue } }
    }
    public var item: Int {
        get { row }
        set { row = newValue }
    }
}

@MainActor
public protocol UITableViewDataSource: AnyObject {
    func numberOfSections(in tableView: UITableView) -> Int
    func tableView(_ tableView: UITableView, numberOfRowsInSection section: Int) -> Int
    func tableView(_ tableView: UITableView, cellForRowAt indexPath: IndexPath) -> UITableViewCell
    func tableView(_ tableView: UITableView, titleForHeaderInSection section: Int) -> String?
    func tableView(_ tableView: UITableView, canEditRowAt indexPath: IndexPath) -> Bool
    func tableView(_ tableView: UITableView, commit editingStyle: UITableViewCell.EditingStyle, forRowAt indexPath: IndexPath)
}
extension UITableViewDataSource {
    public func numberOfSections(in tableView: UITableView) -> Int { 1 }
    public func tableView(_ tableView: UITableView, titleForHeaderInSection section: Int) -> String? { nil }
    public func tableView(_ tableView: UITableView, canEditRowAt indexPath: IndexPath) -> Bool { true }
    public func tableView(_ tableView: UITableView, commit editingStyle: UITableViewCell.EditingStyle, forRowAt indexPath: IndexPath) {}
}

@MainActor
public protocol UITableViewDelegate: UIScrollViewDelegate {
    func tableView(_ tableView: UITableView, didSelectRowAt indexPath: IndexPath)
    func tableView(_ tableView: UITableView, heightForRowAt indexPath: IndexPath) -> CGFloat
    func tableView(_ tableView: UITableView, willDisplay cell: UITableViewCell, forRowAt indexPath: IndexPath)
}
extension UITableViewDelegate {
    public func tableView(_ tableView: UITableView, didSelectRowAt indexPath: IndexPath) {}
    public func tableView(_ tableView: UITableView, heightForRowAt indexPath: IndexPath) -> CGFloat { tableView.rowHeight }
    public func tableView(_ tableView: UITableView, willDisplay cell: UITableViewCell, forRowAt indexPath: IndexPath) {}
}

@MainActor
open class UITableViewCell: UIView {
    public enum CellStyle: Int, Sendable { case `default`, value1, value2, subtitle }
    public enum EditingStyle: Int, Sendable { case none, delete, insert }
    public enum AccessoryType: Int, Sendable { case none, disclosureIndicator, detailDisclosureButton, checkmark, detailButton }
    public enum SelectionStyle: Int, Sendable { case none, blue, gray, `default` }

    public let reuseIdentifier: String?
    public let style: CellStyle
    public let contentView = UIView()
    public let textLabel: UILabel? = UILabel()
    public let detailTextLabel: UILabel? = UILabel()
    public let imageView: UIImageView? = UIImageView()
    let _accessory = UILabel()
    let _delete = UIButton(type: .custom)
    open var accessoryType: AccessoryType = .none { didSet { _refreshAccessory() } }
    open var selectionStyle: SelectionStyle = .default
    open var isSelected = false
    open var isHighlighted = false
    var _editing = false
    var _onDelete: (() -> Void)?
    var _reuseStore: String?

    public init(style: CellStyle, reuseIdentifier: String?) {
        self.style = style
        self.reuseIdentifier = reuseIdentifier
        super.init(frame: CGRect(x: 0, y: 0, width: 320, height: 44))
        _setUpCell()
    }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }

    func _setUpCell() {
        backgroundColor = .systemBackground
        addSubview(contentView)
        textLabel!.font = .systemFont(ofSize: 17)
        detailTextLabel!.font = .systemFont(ofSize: style == .subtitle ? 15 : 17)
        detailTextLabel!.textColor = .secondaryLabel
        for v in [imageView!, textLabel!, detailTextLabel!] as [UIView] { contentView.addSubview(v) }
        _accessory.textColor = .tertiaryLabel
        _accessory.font = .systemFont(ofSize: 22, weight: .semibold)
        addSubview(_accessory)
        _delete.setTitle("Delete", for: .normal)
        _delete.backgroundColor = .systemRed
        _delete.isHidden = true
        _delete.addAction(UIAction { [weak self] _ in self?._onDelete?() }, for: .touchUpInside)
        addSubview(_delete)
    }
    func _refreshAccessory() {
        _accessory.text = accessoryType == .disclosureIndicator ? "\u{203A}" : accessoryType == .checkmark ? "\u{2713}" : nil
        _accessory.textColor = accessoryType == .checkmark ? tintColor : .tertiaryLabel
        setNeedsLayout()
    }
    open func prepareForReuse() {}
    open func setSelected(_ selected: Bool, animated: Bool) { isSelected = selected }
    open func setHighlighted(_ highlighted: Bool, animated: Bool) { isHighlighted = highlighted }

    open override func layoutSubviews() {
        let b = bounds
        let deleteWidth: CGFloat = _editing ? 80 : 0
        _delete.isHidden = !_editing
        _delete.frame = CGRect(x: b.width - deleteWidth, y: 0, width: deleteWidth, height: b.height)
        let accessoryWidth: CGFloat = _accessory.text == nil ? 0 : 30
        _accessory.frame = CGRect(x: b.width - deleteWidth - accessoryWidth, y: 0, width: accessoryWidth, height: b.height)
        contentView.frame = CGRect(x: 0, y: 0, width: b.width - deleteWidth - accessoryWidth, height: b.height)
        let c = contentView.bounds
        var x: CGFloat = 20
        if let image = imageView?.image {
            imageView!.frame = CGRect(x: x, y: (c.height - image.size.height) / 2, width: image.size.width, height: image.size.height)
            x += image.size.width + 12
        }
        let text = textLabel!, detail = detailTextLabel!
        let th = text.intrinsicContentSize.height, dh = detail.intrinsicContentSize.height
        if style == .subtitle && detail.text != nil {
            let top = (c.height - th - dh - 2) / 2
            text.frame = CGRect(x: x, y: top, width: c.width - x - 16, height: th)
            detail.frame = CGRect(x: x, y: top + th + 2, width: c.width - x - 16, height: dh)
        } else if style == .value1 && detail.text != nil {
            let dw = detail.intrinsicContentSize.width
            detail.frame = CGRect(x: c.width - dw - 16, y: (c.height - dh) / 2, width: dw, height: dh)
            text.frame = CGRect(x: x, y: (c.height - th) / 2, width: max(0, c.width - x - dw - 24), height: th)
        } else {
            text.frame = CGRect(x: x, y: (c.height - th) / 2, width: max(0, c.width - x - 16), height: th)
        }
        super.layoutSubviews()
    }
    open override func sizeThatFits(_ size: CGSize) -> CGSize { CGSize(width: size.width, height: 44) }
    override var _defaultAccessibilityElement: Bool { false }
}

@MainActor
open class UITableView: UIScrollView {
    public enum Style: Int, Sendable { case plain, grouped, insetGrouped }
    public enum RowAnimation: Int, Sendable { case fade, right, left, top, bottom, none, middle, automatic = 100 }
    public enum ScrollPosition: Int, Sendable { case none, top, middle, bottom }
    public static let automaticDimension: CGFloat = -1

    public let style: Style
    open weak var dataSource: UITableViewDataSource? { didSet { setNeedsLayout() } }
    open weak var tableViewDelegate: UITableViewDelegate?
    open override var delegate: UIScrollViewDelegate? {
        get { tableViewDelegate }
        set { tableViewDelegate = newValue as? UITableViewDelegate; super.delegate = newValue }
    }
    open var rowHeight: CGFloat = 44
    open var estimatedRowHeight: CGFloat = 44
    open var sectionHeaderHeight: CGFloat = 28
    open var separatorStyle = 1
    open var tableHeaderView: UIView?
    open var tableFooterView: UIView?
    open var allowsSelection = true
    public private(set) var indexPathForSelectedRow: IndexPath?
    var _registry: [String: AnyClass] = [:]
    var _reuse: [String: [UITableViewCell]] = [:]
    var _visible: [IndexPath: UITableViewCell] = [:]
    var _headers: [UILabel] = []
    var _separators: [UIView] = []
    var _rowFrames: [(IndexPath, CGRect)] = []
    var _dirty = true

    public init(frame: CGRect, style: Style) {
        self.style = style
        super.init(frame: frame)
        backgroundColor = style == .plain ? .systemBackground : .systemGroupedBackground
        let tap = UITapGestureRecognizer()
        tap.cancelsTouchesInView = false
        tap._handlers.append { [weak self] g in self?._tapped(at: g.location(in: self)) }
        addGestureRecognizer(tap)
    }
    public convenience override init(frame: CGRect) { self.init(frame: frame, style: .plain) }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }

    open func register(_ cellClass: AnyClass?, forCellReuseIdentifier identifier: String) { _registry[identifier] = cellClass }
    open func dequeueReusableCell(withIdentifier identifier: String) -> UITableViewCell? {
        if var pool = _reuse[identifier], let cell = pool.popLast() {
            _reuse[identifier] = pool
            cell.prepareForReuse()
            return cell
        }
        guard let cls = _registry[identifier] else { return nil }
        return UITableView._makeCell(cls, identifier: identifier)
    }
    open func dequeueReusableCell(withIdentifier identifier: String, for indexPath: IndexPath) -> UITableViewCell {
        guard let cell = dequeueReusableCell(withIdentifier: identifier) else {
            fatalError("unable to dequeue a cell with identifier \(identifier) - must register a class for the identifier")
        }
        return cell
    }
    /// A registered cell class made through its init(style:reuseIdentifier:).
    static func _makeCell(_ cls: AnyClass, identifier: String) -> UITableViewCell {
        let metadata = unsafeBitCast(cls, to: UnsafeRawPointer.self)
        guard let p = uik_instantiate_cell(metadata, UITableViewCell.CellStyle.default.rawValue) else {
            return UITableViewCell(style: .default, reuseIdentifier: identifier)
        }
        let cell = Unmanaged<UITableViewCell>.fromOpaque(p).takeRetainedValue()
        cell._reuseIdentifier = identifier
        return cell
    }

    open var isEditing = false {
        didSet { _dirty = true; setNeedsLayout(); for (ip, cell) in _visible { cell._editing = isEditing && (dataSource?.tableView(self, canEditRowAt: ip) ?? false); cell.setNeedsLayout() } }
    }
    open func setEditing(_ editing: Bool, animated: Bool) { isEditing = editing }

    open func reloadData() { _dirty = true; setNeedsLayout() }
    open func insertRows(at paths: [IndexPath], with animation: RowAnimation) { reloadData() }
    open func deleteRows(at paths: [IndexPath], with animation: RowAnimation) { reloadData() }
    open func reloadRows(at paths: [IndexPath], with animation: RowAnimation) { reloadData() }
    open func performBatchUpdates(_ updates: (() -> Void)?, completion: ((Bool) -> Void)? = nil) {
        updates?()
        reloadData()
        if let completion { DispatchQueue.main.async { completion(true) } }
    }
    open func beginUpdates() {}
    open func endUpdates() { reloadData() }
    open func cellForRow(at indexPath: IndexPath) -> UITableViewCell? { _visible[indexPath] }
    open var visibleCells: [UITableViewCell] { _visible.sorted { $0.key < $1.key }.map(\.value) }
    open var indexPathsForVisibleRows: [IndexPath]? { _visible.keys.sorted() }
    open func indexPath(for cell: UITableViewCell) -> IndexPath? { _visible.first { $0.value === cell }?.key }
    open func numberOfRows(inSection section: Int) -> Int { dataSource?.tableView(self, numberOfRowsInSection: section) ?? 0 }
    open var numberOfSections: Int { dataSource.map { $0.numberOfSections(in: self) } ?? 0 }
    open func selectRow(at indexPath: IndexPath?, animated: Bool, scrollPosition: ScrollPosition) { indexPathForSelectedRow = indexPath }
    open func deselectRow(at indexPath: IndexPath, animated: Bool) {
        if indexPathForSelectedRow == indexPath { indexPathForSelectedRow = nil }
        _visible[indexPath]?.setSelected(false, animated: animated)
    }
    open func scrollToRow(at indexPath: IndexPath, at position: ScrollPosition, animated: Bool) {
        if let f = _rowFrames.first(where: { $0.0 == indexPath })?.1 { scrollRectToVisible(f, animated: animated) }
    }
    open func rectForRow(at indexPath: IndexPath) -> CGRect { _rowFrames.first { $0.0 == indexPath }?.1 ?? .zero }

    func _tapped(at point: CGPoint) {
        guard allowsSelection, !isEditing, let hit = _rowFrames.first(where: { $0.1.contains(point) }) else { return }
        indexPathForSelectedRow = hit.0
        tableViewDelegate?.tableView(self, didSelectRowAt: hit.0)
    }

    var _shownFor: (CGRect, Bool)?
    open override func layoutSubviews() {
        super.layoutSubviews()
        // Rows are laid out again only when the data, the size or the scroll position changed.
        let key = (bounds, isEditing)
        if _dirty || _shownFor.map({ $0.0 != key.0 || $0.1 != key.1 }) ?? true {
            _shownFor = key
            _reloadVisible()
        }
        _needsLayout = false
    }

    func _reloadVisible() {
        guard let dataSource else { return }
        // Recycle every cell, then lay out the rows that can be seen.
        for (_, cell) in _visible {
            cell.removeFromSuperview()
            if let id = cell._reuseIdentifier { _reuse[id, default: []].append(cell) }
        }
        _visible = [:]
        for h in _headers { h.removeFromSuperview() }
        for s in _separators { s.removeFromSuperview() }
        _headers = []
        _separators = []
        _rowFrames = []
        let inset: CGFloat = style == .insetGrouped ? 16 : 0
        let width = bounds.width - 2 * inset - safeAreaInsets.left - safeAreaInsets.right
        var y: CGFloat = style == .plain ? 0 : 18
        let sections = dataSource.numberOfSections(in: self)
        let visible = CGRect(x: 0, y: contentOffset.y - 200, width: bounds.width, height: bounds.height + 400)
        for section in 0..<sections {
            if let title = dataSource.tableView(self, titleForHeaderInSection: section) {
                let header = UILabel(frame: CGRect(x: inset + 20, y: y + 6, width: width - 40, height: 18))
                header.text = style == .plain ? title : title.uppercased()
                header.font = .systemFont(ofSize: 13)
                header.textColor = .secondaryLabel
                header.accessibilityTraits = .header
                addSubview(header)
                _headers.append(header)
                y += sectionHeaderHeight + 4
            }
            let rows = dataSource.tableView(self, numberOfRowsInSection: section)
            for row in 0..<rows {
                let ip = IndexPath(row: row, section: section)
                var h = tableViewDelegate?.tableView(self, heightForRowAt: ip) ?? rowHeight
                if h < 0 { h = 44 }
                let frame = CGRect(x: inset + safeAreaInsets.left, y: y, width: width, height: h)
                _rowFrames.append((ip, frame))
                if frame.intersects(visible) {
                    let cell = dataSource.tableView(self, cellForRowAt: ip)
                    cell.frame = frame
                    cell._editing = isEditing && dataSource.tableView(self, canEditRowAt: ip)
                    cell._onDelete = { [weak self] in
                        guard let self else { return }
                        self.dataSource?.tableView(self, commit: .delete, forRowAt: ip)
                    }
                    insertSubview(cell, at: _visible.count)
                    cell.setNeedsLayout()
                    _visible[ip] = cell
                    tableViewDelegate?.tableView(self, willDisplay: cell, forRowAt: ip)
                    if row < rows - 1 {
                        let sep = UIView(frame: CGRect(x: frame.minX + 20, y: frame.maxY - 0.33, width: frame.width - 20, height: 0.33))
                        sep.backgroundColor = .separator
                        addSubview(sep)
                        _separators.append(sep)
                    }
                }
                y += h
            }
            y += style == .plain ? 0 : 18
        }
        contentSize = CGSize(width: bounds.width, height: y)
        _dirty = false
    }
}

extension UITableViewCell {
    var _reuseIdentifier: String? {
        get { _reuseStore ?? reuseIdentifier }
        set { _reuseStore = newValue }
    }
}
